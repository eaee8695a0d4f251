/*
 * Makes the random nonces and the hashes two sides compare. new_nonce draws the bytes, commitment
 * binds one nonce to an endpoint, and short_code hashes both nonces and has code_of_digest shorten
 * the digest. Apart from new_nonce the results depend on the arguments alone, so both sides must
 * pass identical bytes.
 */
#include "core/cloud/approval.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/digest.h"

namespace approval {

Result<std::string> new_nonce() {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error("/dev/urandom", errno);
  unsigned char bytes[32];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = ::read(fd, bytes + have, sizeof bytes - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is built before the close, which may overwrite errno.
      Error e = n < 0 ? errno_error("/dev/urandom", errno) : Error("/dev/urandom: unexpected end of file");
      ::close(fd);
      return e;
    }
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

std::string commitment(std::string_view endpoint, std::string_view nonce) {
  std::string text(kCommitLabel);
  text += '\n';
  text += endpoint;
  text += '\n';
  text += nonce;
  return digest::sha256_hex(text);
}

std::string code_of_digest(std::string_view digest) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < digest.size(); ++i) {
    value = (value << 8) | static_cast<unsigned char>(digest[i]);
  }
  // Bytes 00 0f 42 41 are 1000001, which leaves 1 and prints as "000 001": seven characters and
  // the terminator fill `out`.
  value %= 1000000;
  char out[8];
  std::snprintf(out, sizeof out, "%03u %03u", value / 1000, value % 1000);
  return out;
}

std::string short_code(std::string_view endpoint, std::string_view approver, std::string_view client_nonce,
                       std::string_view approver_nonce) {
  std::string text(kCodeLabel);
  // The order counts: swapping the two nonces gives another digest.
  for (std::string_view part : {endpoint, approver, client_nonce, approver_nonce}) {
    text += '\n';
    text += part;
  }
  return code_of_digest(digest::sha256(text));
}

bool is_nonce(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace approval
