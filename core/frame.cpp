/*
 * Moves length-prefixed frames over a blocking descriptor. Reading takes the four length bytes
 * first, checks them, then collects exactly that many payload bytes; writing builds the whole
 * frame in memory and pushes it out until nothing is left. Both directions must agree on the byte
 * order and stay aligned, since nothing in the stream marks where a frame begins.
 */
#include "core/frame.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/i18n.h"

namespace frame {
namespace {

// Reads up to `n` bytes into `buf`, retrying interrupted reads; gives how
// many arrived before the end of the stream.
Result<std::size_t> read_full(int fd, std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno_error(i18n::translate("reading a frame"), errno);
    }
    // The end of the stream gives a short count, not an error; the caller decides what it means, a
    // quiet end in the length bytes or a failure in the payload.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace

bool is_invalid_data(const Error& e) { return e.code() == kInvalidData; }

// Only the text of the cause is kept; its own code is replaced by the one is_invalid_data looks
// for.
Error invalid_data(const Error& cause) { return Error(cause.text()).with_code(kInvalidData); }

Result<std::optional<wire::Bytes>> read_frame(int fd) {
  std::uint8_t head[4];
  auto got = read_full(fd, head, sizeof head);
  if (!got) return std::move(got).error();
  if (*got < sizeof head) return std::optional<wire::Bytes>();

  // The most significant byte comes first: 00 00 01 02 gives 258. Widening before the shift keeps
  // the top byte out of the sign bit of an int.
  const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                               (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  if (length > kMaxFrame) return Error("frame too large: " + std::to_string(length)).with_code(kInvalidData);

  // Grow the buffer as the payload arrives rather than trusting the length.
  constexpr std::size_t kStep = 1 << 20;
  wire::Bytes payload;
  while (payload.size() < length) {
    const std::size_t at = payload.size();
    // A payload of 2.5 MiB takes three rounds, of 1, 1 and 0.5 MiB.
    const std::size_t want = std::min<std::size_t>(length - at, kStep);
    payload.resize(at + want);
    auto n = read_full(fd, payload.data() + at, want);
    if (!n) return std::move(n).error();
    if (*n < want) return Error(i18n::translate("the connection ended inside a frame"));
  }
  return std::optional<wire::Bytes>(std::move(payload));
}

// Writes all of `bytes`; send() keeps a closed peer from raising SIGPIPE, and
// write() serves descriptors that are not sockets (pipes in tests).
Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  bool socket = true;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    ssize_t w = socket ? ::send(fd, bytes.data() + done, left, MSG_NOSIGNAL) : ::write(fd, bytes.data() + done, left);
    if (w < 0 && socket && errno == ENOTSOCK) {
      // The failed send took no bytes, so done stands and the same range is retried with write()
      // for the rest of this call.
      socket = false;
      continue;
    }
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno_error(i18n::translate("writing a frame"), errno);
    }
    // Without this, a call that keeps taking nothing would loop forever.
    if (w == 0) return Error(i18n::translate("the connection took no bytes")).context(i18n::translate("writing a frame"));
    done += static_cast<std::size_t>(w);
  }
  return {};
}

Result<wire::Bytes> frame_bytes(std::span<const std::uint8_t> payload) {
  // The length field cannot say more; a wrapped length would desynchronise the stream.
  if (payload.size() > UINT32_MAX) return Error("frame too large: " + std::to_string(payload.size())).with_code(kInvalidData);
  const auto n = static_cast<std::uint32_t>(payload.size());
  wire::Bytes frame;
  frame.reserve(4 + payload.size());
  frame.push_back(static_cast<std::uint8_t>(n >> 24));
  frame.push_back(static_cast<std::uint8_t>(n >> 16));
  frame.push_back(static_cast<std::uint8_t>(n >> 8));
  frame.push_back(static_cast<std::uint8_t>(n));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Result<wire::Bytes> frame_bytes(wire::Bytes&& payload) {
  if (payload.size() > UINT32_MAX) return Error("frame too large: " + std::to_string(payload.size())).with_code(kInvalidData);
  // Taken before the insert below, after which size() would count the four length bytes too.
  const auto n = static_cast<std::uint32_t>(payload.size());
  const std::uint8_t length[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  payload.insert(payload.begin(), length, length + 4);
  return std::move(payload);
}

Status write_frame(int fd, std::span<const std::uint8_t> payload) {
  auto frame = frame_bytes(payload);
  // A refused payload returns before anything reaches the descriptor, so the stream stays aligned.
  if (!frame) return std::move(frame).error();
  return write_all(fd, *frame);
}

}  // namespace frame
