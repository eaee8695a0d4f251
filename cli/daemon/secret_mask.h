// cli/daemon/secret_mask.h: how the sessions hide stored secret values. The
// secret store gives the daemon one SecretMask for its current secrets
// (DaemonState::secrets); every chunk of agent output is masked with it
// before it is parsed, recorded or forwarded, the screen is masked with it
// before its text or snapshot is taken, and every activity text before it is
// kept. With no mask in force nothing is changed.
//
// A mask is immutable and shared: users copy the handle out under the state's
// secrets lock and use it without any lock.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/daemon/recording.h"

namespace vorod {

class SecretMask : public record::StreamMasker {
 public:
  // The byte ranges [first, second) of stored secret values in `text`.
  virtual std::vector<std::pair<std::size_t, std::size_t>> find(std::string_view text) const = 0;
};

// `text` with every stored secret value masked: the stream masker over the
// whole text, then what it kept back. `mask` none: the text unchanged.
std::string mask_text(const SecretMask* mask, std::string_view text);

}  // namespace vorod
