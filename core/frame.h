// core/frame.h: length-prefixed frames on the daemon socket. A frame is a
// 4-byte big-endian payload length, then the payload: one message in the
// compact binary encoding (core/wire.h).
//
// All calls block and retry reads and writes interrupted by a signal. Writes
// never raise SIGPIPE: a closed peer is an EPIPE error instead.
//
// Failures marked "invalid data" (code() == kInvalidData) are the peer's
// fault: a frame longer than kMaxFrame or a payload that does not decode. The
// daemon answers those with an Error reply; every other failure ends the
// connection quietly.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>

#include "core/result.h"
#include "core/wire.h"

namespace frame {

// The longest payload a reader accepts (256 MiB). Writers do not check it.
inline constexpr std::uint32_t kMaxFrame = 0x10000000;

// Error::code() of a failure marked invalid data.
inline constexpr int kInvalidData = EBADMSG;

bool is_invalid_data(const Error& e);

// Reads one frame's payload from `fd`. Gives nothing when the peer closed the
// stream before or inside the 4 length bytes. A length past kMaxFrame fails
// with "frame too large: <length>" (invalid data) and nothing more is read;
// the stream's end inside the payload fails with "the connection ended inside
// a frame". The payload buffer grows as bytes arrive, so a peer that only
// announces a large frame gets no large allocation.
Result<std::optional<wire::Bytes>> read_frame(int fd);

// Writes the length of `payload` and the payload as one frame. Only a payload
// the 4-byte length cannot hold is refused (invalid data).
Status write_frame(int fd, std::span<const std::uint8_t> payload);

// The whole frame of `payload` in memory: the 4-byte big-endian length, then
// the payload, in one buffer allocated at its final size. Only a payload the
// length cannot hold is refused (invalid data).
Result<wire::Bytes> frame_bytes(std::span<const std::uint8_t> payload);
// The same, the length put in front of `payload` in its own memory (a large
// message is not copied into a second buffer).
Result<wire::Bytes> frame_bytes(wire::Bytes&& payload);

// Writes every byte of `bytes` (already framed), retrying interrupted and
// partial writes; a closed peer is an EPIPE error, never SIGPIPE.
Status write_all(int fd, std::span<const std::uint8_t> bytes);

// The invalid-data error carrying `cause`'s text.
Error invalid_data(const Error& cause);

// Reads one frame and decodes it as a T (bytes after the value are ignored).
// A decoding failure is invalid data carrying the decoder's text.
template <class T>
Result<std::optional<T>> read_message(int fd) {
  auto payload = read_frame(fd);
  if (!payload) return std::move(payload).error();
  if (!*payload) return std::optional<T>();
  auto msg = wire::decode<T>(**payload);
  if (!msg) return invalid_data(msg.error());
  return std::optional<T>(std::move(*msg));
}

// Encodes `msg` into one frame in memory (frame_bytes), so that a message
// sent to many readers is encoded once. An encoding failure is invalid data.
template <class T>
Result<wire::Bytes> encode_frame(const T& msg) {
  auto payload = wire::encode(msg);
  if (!payload) return invalid_data(payload.error());
  return frame_bytes(std::move(*payload));
}

// Encodes `msg` and writes it as one frame. An encoding failure is invalid
// data and nothing is written.
template <class T>
Status write_message(int fd, const T& msg) {
  auto payload = wire::encode(msg);
  if (!payload) return invalid_data(payload.error());
  return write_frame(fd, *payload);
}

}  // namespace frame
