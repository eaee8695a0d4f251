/*
 * Makes the random and derived values of a sign-in from the system's random source. pkce_pair
 * draws a verifier through random_token and derives its challenge from it.
 */
#include "cli/daemon/oauth/pkce.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/base64.h"
#include "core/digest.h"
#include "core/unique_fd.h"

namespace oauth {

std::string base64url(std::string_view bytes) { return base64::encode_url(bytes); }

Result<std::string> random_token(std::size_t n) {
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno_error("/dev/urandom", errno);
  std::string bytes(n, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it continues from `got`; stopping early would
  // leave zero bytes in the token.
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
  // Hashes the encoded verifier text, not the raw bytes, because the server repeats the hash on
  // the text it receives.
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

}  // namespace oauth
