/*
 * Reduces a prompt to a 64-bit number; the cut comes before normalizing, so text beyond 300
 * characters cannot change the result.
 */
#include "core/memory/fingerprint.h"

#include "core/memory/text.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace memory {

std::uint64_t fingerprint(std::string_view text) {
  const std::string normal = normalize(utf8::prefix(proto::trim(text), 300));
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : normal) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace memory
