// core/base64.h: base64 in the standard alphabet with padding, and its
// URL-safe form without it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace base64 {

std::string encode(std::string_view bytes);
// The length encode gives for `n` bytes.
constexpr std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }
// encode written at `out`, which has room for encoded_size() characters;
// gives the end of what was written.
char* encode_into(std::string_view bytes, char* out);
// The URL-safe alphabet ("-" and "_" for "+" and "/") without padding:
// 43 characters for 32 bytes.
std::string encode_url(std::string_view bytes);
// The URL-safe form, strictly: every trailing "=" is stripped first; then
// only "A"-"Z", "a"-"z", "0"-"9", "-" and "_", no length that leaves a single
// character over, and no bits set past the last whole byte. The error names
// the first offending position.
Result<std::string> decode_url(std::string_view text);
// Strict: only the standard alphabet, the length a multiple of four, and at
// most two "=" at the end. The error names the first offending position.
Result<std::string> decode(std::string_view text);

}  // namespace base64
