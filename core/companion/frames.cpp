/*
 * Reads and writes length-prefixed frames over a stream descriptor. read_frame takes the five-byte
 * head, checks it, then fills the payload; both steps go through read_exactly, which hides short
 * receives. On the way out, the send methods all end in write_frame, which builds the frame in one
 * buffer and holds the writer's lock until its last byte is out. Binary frames first pass through
 * pack_with_header.
 */
#include "core/companion/frames.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace companion {
namespace {

// Three outcomes, because a stream that ends between frames is normal while one that ends inside a
// frame is an error.
enum class Got { All, Nothing, Part };

// One receive, as the frames come on a stream socket; a descriptor that is
// not a socket (a pipe in a test) is read instead.
ssize_t receive(int fd, std::uint8_t* out, std::size_t size) {
  const ssize_t n = ::recv(fd, out, size, 0);
  if (n < 0 && errno == ENOTSOCK) return ::read(fd, out, size);
  return n;
}

// Reads exactly `size` bytes, however many receives they take; Nothing when
// the stream ended before the first, Part when it ended after it.
Result<Got> read_exactly(int fd, std::uint8_t* out, std::size_t size) {
  // With a `size` of 0 the loop never runs and the result is All without touching `fd`, which is
  // how an empty payload reads.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = receive(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::strerror(errno)).with_code(errno);
    if (n == 0) return done == 0 ? Got::Nothing : Got::Part;
    done += static_cast<std::size_t>(n);
  }
  return Got::All;
}

// The casts keep the low eight bits of each shift: 65538 becomes 00 01 00 02.
std::array<std::uint8_t, 4> big_endian(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}

}  // namespace

Result<std::optional<Frame>> read_frame(int fd) {
  std::array<std::uint8_t, 5> head{};
  Result<Got> got = read_exactly(fd, head.data(), head.size());
  if (!got) return std::move(got).error();
  if (*got == Got::Nothing) return std::optional<Frame>();
  if (*got == Got::Part) return Error("unexpected end of file").with_code(kUnexpectedEnd);
  // Each byte is widened to unsigned 32 bits before its shift, so a first byte of 0x80 or more
  // does not reach the sign bit of an int.
  const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                               (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  // The length first: a huge frame of an unknown kind is said to be huge.
  if (length > kMaxPayload) {
    return Error("frame too large: " + std::to_string(length) + " bytes").with_code(kInvalidFrame);
  }
  if (head[4] > 1) return Error("unknown frame type: " + std::to_string(head[4])).with_code(kInvalidFrame);
  // The buffer is allocated only after the length check, so a head can ask for 16 MiB at most.
  Frame frame{head[4], std::vector<std::uint8_t>(length)};
  got = read_exactly(fd, frame.payload.data(), length);
  if (!got) return std::move(got).error();
  // A stream that ends before the payload's first byte is cut as well.
  if (*got != Got::All) return Error("failed to fill whole buffer").with_code(kUnexpectedEnd);
  return std::optional<Frame>(std::move(frame));
}

Status SharedWriter::write_frame(std::uint8_t kind, std::span<const std::string_view> parts) {
  std::size_t length = 0;
  for (std::string_view p : parts) length += p.size();
  // Checked on the full size_t sum, before the cast to 32 bits below could cut it.
  if (length > kMaxPayload) return Error("frame too large: " + std::to_string(length) + " bytes");
  std::string buffer;
  buffer.reserve(5 + length);
  for (std::uint8_t b : big_endian(static_cast<std::uint32_t>(length))) buffer.push_back(static_cast<char>(b));
  buffer.push_back(static_cast<char>(kind));
  for (std::string_view p : parts) buffer.append(p);
  // Taken only once the buffer is complete, so threads wait for each other's writes and not for
  // the copying.
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t done = 0;
  bool socket = true;
  while (done < buffer.size()) {
    // A phone that hung up is an error here, never SIGPIPE.
    ssize_t n = socket ? ::send(fd_.get(), buffer.data() + done, buffer.size() - done, MSG_NOSIGNAL) : -1;
    // The first failed send on a descriptor that is no socket clears the flag, and the same round
    // goes on to write(); later rounds skip send.
    if (n < 0 && errno == ENOTSOCK) socket = false;
    if (!socket) n = ::write(fd_.get(), buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Part of the frame may already be out at this point, so the peer can be left in the middle of
    // it.
    if (n < 0) return Error(std::strerror(errno));
    if (n == 0) return Error("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::shared_ptr<SharedWriter>> SharedWriter::open(int fd) {
  // The duplicate refers to the same open socket but is closed separately, so the writer may
  // outlive the caller's `fd`. The minimum of 3 keeps it off the standard streams.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return Error(std::strerror(errno));
  return std::make_shared<SharedWriter>(UniqueFd(copy));
}

bool SharedWriter::send(std::uint8_t kind, std::span<const std::uint8_t> bytes) {
  const std::string_view parts[] = {std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
  return static_cast<bool>(write_frame(kind, parts));
}

bool SharedWriter::send_text(std::string_view text) {
  const std::string_view parts[] = {text};
  return static_cast<bool>(write_frame(0, parts));
}

bool SharedWriter::send_binary(std::string_view header, std::span<const std::uint8_t> bytes) {
  return static_cast<bool>(send_with_bytes(*this, header, bytes));
}

void SharedWriter::shutdown() {
  // The same lock as write_frame's, so this waits for a frame being written. The shutdown acts on
  // the socket itself, so it also reaches readers on the original descriptor; the duplicate stays
  // open until the writer is destroyed.
  std::lock_guard<std::mutex> lock(mu_);
  (void)::shutdown(fd_.get(), SHUT_RDWR);
}

// A header of "{}" with three body bytes gives 00 00 00 02, the two characters and the three
// bytes, nine in all.
std::vector<std::uint8_t> pack_with_header(std::string_view header, std::span<const std::uint8_t> body) {
  const std::array<std::uint8_t, 4> size = big_endian(static_cast<std::uint32_t>(header.size()));
  std::vector<std::uint8_t> out;
  out.reserve(size.size() + header.size() + body.size());
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Status send_with_bytes(SharedWriter& writer, std::string_view header, std::span<const std::uint8_t> bytes) {
  // The length prefix and the header count towards kMaxPayload too, so the room left for `bytes`
  // is smaller by 4 plus the header's size. `payload` must live until write_frame returns, since
  // `parts` only points into it.
  const std::vector<std::uint8_t> payload = pack_with_header(header, bytes);
  const std::string_view parts[] = {std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())};
  return writer.write_frame(1, parts);
}

}  // namespace companion
