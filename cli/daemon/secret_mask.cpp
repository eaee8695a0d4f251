/*
 * Masks one complete text in a single pass, using a fresh stream state.
 */
#include "cli/daemon/secret_mask.h"

namespace vorod {

std::string mask_text(const SecretMask* mask, std::string_view text) {
  if (!mask) return std::string(text);
  record::MaskState state;
  std::string out = mask->mask(state, text);
  out += state.tail;
  return out;
}

}  // namespace vorod
