// cli/daemon/recording/secret_mask.h: how the sessions hide stored secret values. The
// mask in force wraps the vault's current index (core/vault/index.h): every
// chunk of agent output goes through it before it is parsed, recorded or
// forwarded (each character of a value becomes one "•", even when the value
// is wrapped, cut by a colour sequence or split between reads), the screen
// is masked with it before its text or snapshot is taken, and what a stream
// still holds at its end is released through it. With no secret stored there
// is no mask and nothing is changed.
//
// A mask is immutable and shared: users take the handle and use it without
// any lock.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/daemon/recording/recording.h"

namespace vault {
struct SecretIndex;
}

namespace vorod {

class SecretMask final : public record::StreamMasker {
 public:
  explicit SecretMask(std::shared_ptr<const vault::SecretIndex> index) : index_(std::move(index)) {}

  std::string mask(record::MaskState& state, std::string_view chunk) const override;
  std::string release(record::MaskState& state) const override;
  // The byte ranges [first, second) of stored secret values in a screen's text.
  std::vector<std::pair<std::size_t, std::size_t>> find(std::string_view text) const;
  // `bytes` of a finished stream, masked at once with nothing held back.
  std::string mask_all(std::string_view bytes) const;

  const vault::SecretIndex& index() const { return *index_; }

 private:
  std::shared_ptr<const vault::SecretIndex> index_;
};

// The mask over the vault's current index; none while no secret is stored.
std::shared_ptr<const SecretMask> current_mask();

// `bytes` of a finished stream masked with `mask`; unchanged without one.
std::string mask_all(const SecretMask* mask, std::string_view bytes);

}  // namespace vorod
