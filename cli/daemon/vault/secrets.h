// cli/daemon/vault/secrets.h: the user's project secrets as the daemon serves
// them: listing the names, saving and deleting values. A change reaches the
// files, the daemon's copy, the masking index, vault.json, every client, the
// running tool servers and the black box, in that order.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/secrets.h"
#include "core/result.h"

namespace vault {

// The projects of vault.json that have at least one name, in its order.
std::vector<ProjectSecrets> list_projects();

// Saves the `set` pairs (values trimmed) and removes the `remove` names of
// `folder`'s secrets, then tells every client the new list. `login` is the
// user's login name for the black box. Fails with one translated sentence;
// nothing changes when a name or value is bad.
Status set_secrets(vorod::DaemonState& state, const std::filesystem::path& folder,
                   const std::vector<std::pair<std::string, std::string>>& set,
                   const std::vector<std::string>& remove, const std::optional<std::string>& login);

// The names of the vault's secrets for `project`, ascending.
std::vector<std::string> grants_of(const std::filesystem::path& project);
// The values of those of `names` that the vault holds for `project`.
std::map<std::string, std::string> project_values(const std::filesystem::path& project,
                                                  const std::set<std::string>& names);

}  // namespace vault
