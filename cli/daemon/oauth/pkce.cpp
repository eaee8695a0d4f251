#include "cli/daemon/oauth/pkce.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/digest.h"
#include "core/unique_fd.h"

namespace oauth {

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left == 1) {
    const unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (left == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> random_token(std::size_t n) {
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno_error("/dev/urandom", errno);
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd.get(), bytes.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno_error("/dev/urandom", errno);
    if (r == 0) return Error("/dev/urandom: unexpected end of file");
    got += static_cast<std::size_t>(r);
  }
  return base64url(bytes);
}

std::string pkce_challenge(std::string_view verifier) { return base64url(digest::sha256(verifier)); }

Result<Pkce> pkce_pair() {
  Result<std::string> verifier = random_token(32);
  if (!verifier) return std::move(verifier).error();
  Pkce pair;
  pair.verifier = std::move(*verifier);
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

}  // namespace oauth
