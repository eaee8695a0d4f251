#include "cli/daemon/recording/secret_mask.h"

#include "core/vault/index.h"
#include "core/vault/terminal_mask.h"

namespace vorod {

std::string SecretMask::mask(record::MaskState& state, std::string_view chunk) const {
  return vault::mask_stream(state, *index_, chunk);
}

std::string SecretMask::release(record::MaskState& state) const { return vault::release_tail(state, *index_); }

std::vector<std::pair<std::size_t, std::size_t>> SecretMask::find(std::string_view text) const {
  return vault::find_on_screen(*index_, text);
}

std::string SecretMask::mask_all(std::string_view bytes) const {
  record::MaskState state;
  std::string out = mask(state, bytes);
  return out + release(state);
}

std::shared_ptr<const SecretMask> current_mask() {
  // Each feeding thread keeps the mask of the index it last saw, so that a
  // chunk costs no allocation while the secrets stay the same.
  thread_local std::shared_ptr<const SecretMask> kept;
  std::shared_ptr<const vault::SecretIndex> index = vault::current_index();
  if (index->empty()) return nullptr;
  if (!kept || &kept->index() != index.get()) kept = std::make_shared<const SecretMask>(std::move(index));
  return kept;
}

std::string mask_all(const SecretMask* mask, std::string_view bytes) {
  return mask ? mask->mask_all(bytes) : std::string(bytes);
}

}  // namespace vorod
