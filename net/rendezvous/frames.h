// net/rendezvous/frames.h: the rendezvous protocol both of its ends speak.
// ICE and TURN cannot find an endpoint by its key nor carry an offer to it;
// the rendezvous does only that. After an HTTP/1.1 Upgrade on one TCP
// connection each side sends compact JSON objects, each behind a 4-byte
// big-endian length and at most 16 KiB, tagged by "type":
//   server  {"type":"hello","nonce":hex}                         first frame
//   client  {"type":"register","key":hex,"signature":hex}        ed25519 over sign_text(nonce)
//   server  {"type":"registered","stun":[..],"turn":[..],"username":..,"password":..}
//   either  {"type":"offer"|"answer","to"|"from":key,"id":..,"sdp":..}
//   server  {"type":"unknown","to":key,"id":..}                  nobody registered under "to"
//   either  {"type":"ping"} / {"type":"pong"}
// The server sets "from" to the sender's registered key, whatever the body
// says. No datagram passes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace net::rendezvous {

inline constexpr std::size_t kMaxFrame = 16 * 1024;
inline constexpr std::string_view kUpgrade = "voro-rendezvous/1";

// What is signed to register: the protocol name, a space, the nonce's text.
std::string sign_text(std::string_view nonce);

// Reads one frame within `limit` (zero: no limit). A frame over kMaxFrame
// fails with "frame too large" before its body is read.
Result<nlohmann::ordered_json> read_frame(int fd, std::chrono::milliseconds limit);
// Writes `message` compact as one frame, whole.
Result<void> write_frame(int fd, const nlohmann::ordered_json& message);

// The HTTP/1.1 request and answer that turn the connection over to frames.
std::string upgrade_request(std::string_view host);
inline constexpr std::string_view kUpgradeAnswer =
    "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: voro-rendezvous/1\r\n\r\n";
// Reads an HTTP head up to its empty line (at most 8 KiB) within `limit`.
Result<std::string> read_http_head(int fd, std::chrono::milliseconds limit);

// coturn's use-auth-secret credentials for `key`, valid until `expires`
// (seconds since the epoch): "<expires>:<key>" and the Base64 of its
// HMAC-SHA1 under `secret`.
struct TurnCredentials {
  std::string username;
  std::string password;
};
TurnCredentials turn_credentials(std::string_view secret, std::string_view key, std::uint64_t expires);

// ed25519 over `text` with the 32-byte secret `seed`, as 128 hex digits.
Result<std::string> sign(const std::uint8_t* seed, std::string_view text);
// Whether `signature` (128 hex digits) signs `text` for the key `key_hex`.
bool verify(std::string_view key_hex, std::string_view text, std::string_view signature);

}  // namespace net::rendezvous
