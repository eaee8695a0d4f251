/*
 * Holds the process-wide lock and state as function-local statics, each built on first use.
 */
#include "core/vault/state.h"

namespace vault {

std::mutex& vault_mutex() {
  static std::mutex mu;
  return mu;
}

VaultState& vault_state() {
  static VaultState state;
  return state;
}

}  // namespace vault
