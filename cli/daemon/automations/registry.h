// cli/daemon/automations/registry.h: each project's .voro/automations.toml,
// read when it changes, and whether the user approved its exact bytes.
// Rules of a project fire only while the file's trust key
// ("<main repository> sha256:<digest>") is in settings.json's
// "trusted_scripts"; an edit, a copy in a clone or a moved repository gives
// another key and waits. The daemon never writes that list.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/proto/automation.h"

namespace vorod {
struct DaemonState;
}

namespace automations {

struct AutomationState;

inline constexpr std::uintmax_t kMaxRulesFile = 256 * 1024;

// Rereads the rules of `project` (a folder), or of every registered project
// when none, registering the projects of `folders` first. True when a
// project was new or an entry changed, for the caller to publish.
bool reload(AutomationState& state, const std::vector<std::filesystem::path>& folders,
            const std::optional<std::filesystem::path>& project);

// Whether the project `key` has a rules file; only such a project is kept
// for a folder that a request or an event names.
bool has_rules_file(const std::filesystem::path& key);

// reload() over the folders of the live sessions, then publish() on change.
void load_project(vorod::DaemonState& daemon, AutomationState& state,
                  const std::optional<std::filesystem::path>& project);

// Every project with a rules file, as clients see it, in path order.
std::vector<automation::ProjectRules> project_list(AutomationState& state);
// Sends the list to the main app's connections.
void publish(vorod::DaemonState& daemon, AutomationState& state);

}  // namespace automations
