// core/webpush/encrypt.h: one web push message, encrypted for one phone's
// subscription (RFC 8291, the aes128gcm coding of RFC 8188): a 16-byte salt,
// the record size 4096, the sender's ephemeral P-256 key, then one record of
// AES-128-GCM over the payload and the last-record delimiter 0x02. Only the
// phone can read it; the relays in between see ciphertext.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace push {

// The most payload bytes one message carries: 4096 minus the 86-byte header
// and the delimiter and tag.
inline constexpr std::size_t kMaxPayload = 3993;
// The size of a message for `n` payload bytes.
constexpr std::size_t message_size(std::size_t n) { return 103 + n; }

// base64url without "=" padding.
std::string b64url_encode(std::string_view bytes);
// base64url after every trailing "=" is stripped; "+", "/", any other
// character outside the alphabet, a length that leaves one odd character and
// non-zero bits past the last byte give nothing.
std::optional<std::string> b64url_decode(std::string_view text);

// Whether `p256dh` is base64url of an uncompressed point of P-256.
bool is_phone_key(std::string_view p256dh);

// The message for `payload`, with a fresh salt and ephemeral key pair.
// Nothing when a key does not decode, `p256dh` is not a point of P-256,
// `auth` is not 16 bytes, the payload does not fit one message, or the
// system's random source or the cryptography fails.
std::optional<std::string> encrypt(std::string_view payload, std::string_view p256dh, std::string_view auth);

// The sender's side of one message, given rather than drawn: the 16-byte
// salt and the ephemeral key pair (its 32-byte secret scalar, big-endian,
// and its 65-byte uncompressed public point). `encrypt` draws them and comes
// here; tests give fixed ones to reproduce a known message.
struct SenderKeys {
  std::array<unsigned char, 16> salt{};
  std::array<unsigned char, 32> secret{};
  std::array<unsigned char, 65> public_key{};
};
std::optional<std::string> encrypt_with(std::string_view payload, std::string_view p256dh, std::string_view auth,
                                        const SenderKeys& sender);

}  // namespace push
