// core/companion/frames.h: the frames of the companion link between the
// daemon and the phone app: a 4-byte big-endian payload length (at most
// 16 MiB), one kind byte, then the payload. Kind 0 carries one JSON value as
// text; kind 1 a 4-byte big-endian length of a JSON header text, that text,
// then raw bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace companion {

inline constexpr std::uint32_t kMaxPayload = 16 * 1024 * 1024;

struct Frame {
  std::uint8_t kind = 0;
  std::vector<std::uint8_t> payload;
};

// Error::code() of a stream cut inside a frame, and of a head that is not
// a frame's; an error of the system carries its errno.
inline constexpr int kUnexpectedEnd = 0x6575;  // "eu"
inline constexpr int kInvalidFrame = 0x6964;   // "id"

// The next frame of `fd` (a connected stream socket, read with plain
// receives however the bytes come in); none when the stream ends cleanly
// before a frame's first byte. Fails on a stream cut inside the head
// ("unexpected end of file") or the payload ("failed to fill whole buffer"),
// both kUnexpectedEnd; on a payload over kMaxPayload ("frame too large: N
// bytes", said before the kind is looked at) or a kind other than 0 or 1
// ("unknown frame type: N"), both kInvalidFrame and with the payload left
// unread; or on a failed receive (its errno; an interrupted one is
// repeated). After a failure the stream is not at a frame's start.
Result<std::optional<Frame>> read_frame(int fd);

// The writing side of one connection, shared by the threads that write to
// it: every frame is written whole under its lock, so frames never
// interleave. It owns its descriptor (a duplicate of the connection's).
class SharedWriter {
 public:
  explicit SharedWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  // A writer over a duplicate of `fd` (close-on-exec, numbered 3 or more);
  // the system's error when it cannot be made.
  static Result<std::shared_ptr<SharedWriter>> open(int fd);
  // Writes one frame of `kind` whose payload is the concatenated `parts`;
  // a payload over kMaxPayload is refused whole ("frame too large: N bytes").
  Status write_frame(std::uint8_t kind, std::span<const std::string_view> parts);
  // The same, as whether the whole frame went out (the error is dropped).
  bool send(std::uint8_t kind, std::span<const std::uint8_t> bytes);
  bool send_text(std::string_view json_text);
  bool send_binary(std::string_view header, std::span<const std::uint8_t> bytes);
  // Ends the connection both ways, so its reader sees the end of the stream.
  void shutdown();

 private:
  std::mutex mu_;
  UniqueFd fd_;  // guarded by mu_
};

// The payload of a kind-1 frame: the 4-byte big-endian length of `header`,
// the header, then `body`, in one buffer of exactly that size.
std::vector<std::uint8_t> pack_with_header(std::string_view header, std::span<const std::uint8_t> body);

// A kind-1 frame: `header` (JSON text) and `bytes`, as one write.
Status send_with_bytes(SharedWriter& writer, std::string_view header, std::span<const std::uint8_t> bytes);

}  // namespace companion
