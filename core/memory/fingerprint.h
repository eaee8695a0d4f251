// core/memory/fingerprint.h: the number by which the daemon recognises a
// prompt it typed itself when the agent's hooks report it back. Pure.
#pragma once

#include <cstdint>
#include <string_view>

namespace memory {

// 64-bit FNV-1a of the normalized first 300 characters of the trimmed text:
// case, accents, punctuation and spacing do not count.
std::uint64_t fingerprint(std::string_view text);

}  // namespace memory
