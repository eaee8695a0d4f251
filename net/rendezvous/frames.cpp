/*
 * Implements the wire format that client and server share: the HTTP upgrade head, the
 * length-prefixed JSON frames and the signatures and TURN credentials that go inside them. Reads
 * go through read_exact and wait_readable, which work against a fixed deadline, so a slow sender
 * cannot stretch a limit by trickling bytes. No state is kept between calls except the position in
 * the socket's stream, so callers must read the HTTP head before the first frame and read from one
 * thread at a time.
 */
#include "net/rendezvous/frames.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "net/records.h"

namespace net::rendezvous {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `fd` to read within what is left until `deadline` (none: no limit).
Result<void> wait_readable(int fd, std::optional<Clock::time_point> deadline) {
  // The time left is worked out anew on each pass, so a signal that interrupts poll does not
  // restart the wait.
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // Must be caught before poll, for which a negative timeout means no limit. Less than a whole
      // millisecond left also counts as timed out.
      if (left <= 0) return Error("timed out");
      timeout = static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return {};
    if (n == 0) return Error("timed out");
    if (errno != EINTR) return errno_error("poll", errno);
  }
}

// Collects pieces until `size` bytes are in; the deadline covers them together, not one by one. A
// size of 0 succeeds without touching the socket.
Result<void> read_exact(int fd, char* out, std::size_t size, std::optional<Clock::time_point> deadline) {
  std::size_t got = 0;
  while (got < size) {
    if (Result<void> ready = wait_readable(fd, deadline); !ready) return ready;
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    // run_client in the server compares against this exact text to keep ordinary disconnects out
    // of the log, so the two must change together.
    if (n == 0) return Error("connection closed");
    if (n < 0) {
      // Readiness from poll is only a hint; finding nothing to read goes back to waiting.
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno_error("read", errno);
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// Zero means no deadline at all, so a caller that counts a limit down must not let it reach zero.
std::optional<Clock::time_point> deadline_of(std::chrono::milliseconds limit) {
  if (limit.count() == 0) return std::nullopt;
  return Clock::now() + limit;
}

// Accepts lowercase digits only, so a byte string has a single valid spelling. "0a" gives 0 * 16 +
// 10 = 10; an odd length or other character gives nullopt, and empty input gives an empty string.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

// Signer and verifier must both build the text here. The protocol name in front keeps the
// signature from passing for one over a bare nonce: for "ab" the text is "voro-rendezvous/1 ab".
std::string sign_text(std::string_view nonce) {
  std::string text(kUpgrade);
  text += ' ';
  text += nonce;
  return text;
}

Result<nlohmann::ordered_json> read_frame(int fd, std::chrono::milliseconds limit) {
  // Fixed once, so the length and the body share the limit.
  const auto deadline = deadline_of(limit);
  std::array<unsigned char, 4> head{};
  if (Result<void> r = read_exact(fd, reinterpret_cast<char*>(head.data()), head.size(), deadline); !r) {
    return std::move(r).error();
  }
  // Bytes 00 00 01 2c give 256 + 44 = 300. Widening before the shift keeps a high first byte out
  // of the sign bit of int.
  const std::size_t size = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) |
                           (std::size_t{head[2]} << 8) | std::size_t{head[3]};
  // Checked before the allocation, since the four bytes can announce almost 4 GiB.
  if (size > kMaxFrame) return Error("frame too large");
  std::string body(size, '\0');
  if (Result<void> r = read_exact(fd, body.data(), size, deadline); !r) return std::move(r).error();
  // With exceptions turned off, bad JSON, including an empty body, comes back as a discarded
  // value.
  nlohmann::ordered_json message = nlohmann::ordered_json::parse(body, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return Error("frame is not a JSON object");
  // Callers compare or convert "type" without checking it again, so this guarantee must stay.
  if (!message.contains("type") || !message["type"].is_string()) return Error("frame without a type");
  return message;
}

Result<void> write_frame(int fd, const nlohmann::ordered_json& message) {
  // Invalid UTF-8 is replaced by U+FFFD; the default handler would throw.
  const std::string body = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (body.size() > kMaxFrame) return Error("frame too large");
  // Length and body go into one buffer so they can leave in one send. Nothing here locks: callers
  // that share a descriptor must hold their own write lock, as Client::send and the server's
  // send_to do.
  std::string frame;
  frame.reserve(4 + body.size());
  frame += static_cast<char>((body.size() >> 24) & 0xff);
  frame += static_cast<char>((body.size() >> 16) & 0xff);
  frame += static_cast<char>((body.size() >> 8) & 0xff);
  frame += static_cast<char>(body.size() & 0xff);
  frame += body;
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE. A short
    // write continues from `sent`.
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("write", errno);
    }
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

std::string upgrade_request(std::string_view host) {
  std::string out = "GET /rendezvous HTTP/1.1\r\nHost: ";
  out += host;
  out += "\r\nConnection: Upgrade\r\nUpgrade: ";
  out += kUpgrade;
  out += "\r\n\r\n";
  return out;
}

Result<std::string> read_http_head(int fd, std::chrono::milliseconds limit) {
  const auto deadline = deadline_of(limit);
  std::string head;
  // Byte by byte: what follows the empty line is the first frame, which
  // must stay in the socket for read_frame.
  while (head.size() < 8192) {
    char c = 0;
    if (Result<void> r = read_exact(fd, &c, 1, deadline); !r) return std::move(r).error();
    head += c;
    // The empty line is kept in the result, so even the last header still ends in "\r\n", which
    // the server's search for the upgrade line depends on.
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
  }
  return Error("HTTP head too large");
}

// The password is a MAC over the username, so whoever holds the secret can check it without stored
// accounts. With `expires` 1000 and key "ab" the username is "1000:ab".
TurnCredentials turn_credentials(std::string_view secret, std::string_view key, std::uint64_t expires) {
  TurnCredentials out;
  out.username = std::to_string(expires) + ":" + std::string(key);
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(out.username.data()), out.username.size(), mac.data(), &size);
  // Only the `size` bytes that HMAC wrote are encoded, not the whole buffer.
  out.password = base64::encode(std::string_view(reinterpret_cast<const char*>(mac.data()), size));
  return out;
}

Result<std::string> sign(const std::uint8_t* seed, std::string_view text) {
  // `seed` must point to 32 readable bytes; the length is fixed here and cannot be checked.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> signature{};
  std::size_t size = signature.size();
  // Ed25519 takes no separate digest, hence the null digest argument and the single one-shot call.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1) {
    return Error("could not sign the rendezvous nonce");
  }
  std::string out;
  append_hex(signature, out);
  return out;
}

bool verify(std::string_view key_hex, std::string_view text, std::string_view signature) {
  const std::optional<std::string> key = from_hex(key_hex);
  const std::optional<std::string> sig = from_hex(signature);
  // The sizes are checked before the raw pointers are used, because the key length below is a
  // fixed 32. Malformed input is simply a failed verification.
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), 32),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // OpenSSL can also return negative values on errors, so only exactly 1 counts as valid.
  return pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

}  // namespace net::rendezvous
