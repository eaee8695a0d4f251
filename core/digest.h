// core/digest.h: SHA-256 as the black box and the keychain files name and
// chain things (64 lower-case hexadecimal digits), and as raw bytes.
#pragma once

#include <string>
#include <string_view>

namespace digest {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// The same 32 bytes as they are (a PKCE challenge encodes them).
std::string sha256(std::string_view bytes);

}  // namespace digest
