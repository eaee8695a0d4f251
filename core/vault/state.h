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
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/proto/ids.h"
#include "core/vault/store.h"

namespace vault {

// A command the user allowed to run with some secrets, remembered so that
// running it again with the same secrets (or under the same permission rule)
// asks no second question. Kept only while the daemon runs.
struct SecretApproval {
  std::string command;  // trimmed, exactly as allowed
  // The permission rule of the command's request; none when the command
  // holds a substitution, whose text alone says nothing of what it runs.
  std::optional<std::string> rule;
  std::set<std::string> secrets;
};

struct VaultState {
  // The commands the user allowed with secrets, per session (kept and read
  // by the tool gateway).
  std::unordered_map<proto::SessionId, std::vector<SecretApproval>> approvals;
  // Project folder → secret name → value. A project with no secrets has no key.
  std::map<std::filesystem::path, Map> projects;
};

// The process-wide vault lock, and the state it guards.
std::mutex& vault_mutex();
VaultState& vault_state();

}  // namespace vault
