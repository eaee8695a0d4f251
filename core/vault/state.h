// core/vault/state.h: the daemon's copy of every project's secrets, and the
// lock that guards it.
//
// Lock order, everywhere: the vault lock, then the extra-values lock, then the
// index lock (index.h). Whoever changes VaultState holds the vault lock and
// rebuilds the masking index before releasing it.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/proto/ids.h"
#include "core/vault/store.h"

namespace vault {

struct VaultState {
  // The vault-tool command the user last allowed, per session (kept and read
  // by the tool gateway).
  std::unordered_map<proto::SessionId, std::string> approvals;
  // Project folder → secret name → value. A project with no secrets has no key.
  std::map<std::filesystem::path, Map> projects;
};

// The process-wide vault lock, and the state it guards.
std::mutex& vault_mutex();
VaultState& vault_state();

}  // namespace vault
