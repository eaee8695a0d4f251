// core/logins/seal.h: sealing the browser state that carries cookies (saved
// logins, parked agent browsers) before it reaches the disk.
//
// A sealed file: the marker "VOROLOG1" (8 bytes), a fresh random nonce (12
// bytes), the AES-256-GCM ciphertext of the plaintext and its tag (16 bytes),
// so exactly 36 bytes longer than the plaintext. The key is one per home
// folder: 32 random bytes made on first use and kept, as base64, in the
// secret store entry "browser-logins". The caller's associated data binds a
// file to its place (its project, its login or agent), so a file copied
// elsewhere does not open; it is not stored in the file.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace logins {

// The secret store entry that holds the key.
inline constexpr std::string_view kKeyEntry = "browser-logins";

// The 32 key bytes: read once per process and kept, made (and stored) when
// the secret store has none. Fails with "the system gave no random bytes for
// the key", "the saved logins key is gone", "the saved logins key is not 32
// bytes" or the secret store's error; a failure is tried again next time.
Result<std::string> key();

// `plain` sealed under `associated`. Fails with the key's error, "the system
// gave no random bytes" or "could not encrypt".
Result<std::string> seal(std::string_view associated, std::string_view plain);

// The plaintext of `sealed`. Fails with the key's error, "not a file sealed
// by Voro" (too short, another marker) or "could not open: wrong key or a
// file from elsewhere" (another key, changed bytes, other associated data).
Result<std::string> open(std::string_view associated, std::string_view sealed);

}  // namespace logins
