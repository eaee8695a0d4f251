// cli/daemon/cloud/directory/directory.h: this daemon's copy of the cloud
// account's machine directory (never written to disk), shown to the apps as
// AccountMachines, and renaming machines through it. The copy is empty
// until the first refresh after a sign-in and is forgotten at sign-out.
//
// One mutex guards the copy, held only to copy or replace it; cloud calls,
// fleet renames and broadcasts run without it. Refreshes may overlap: the
// last answer wins.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/cloud.h"
#include "core/proto/machines.h"
#include "core/result.h"

namespace directory {

// The cached list, none before the first refresh or after a sign-out.
std::optional<std::vector<account::Machine>> snapshot();
// This machine's network identity (none when its key cannot be read) and
// the cached list in the cloud's order (empty when nothing is cached).
std::pair<std::optional<std::string>, std::vector<account::Machine>> view();
// Broadcasts AccountMachines to the clients that follow events.
void announce(const vorod::StateHandle& daemon);
// Forgets the list; announces the empty one when there was a list.
void clear(const vorod::StateHandle& daemon);
// GET /v1/machines: the cache replaced, the fleet's names taken from it,
// announced. None when signed out (the cache cleared) or on failure (logged,
// the cache kept).
std::optional<std::vector<account::Machine>> refresh(const vorod::StateHandle& daemon);

// Renames this machine (no target) or the fleet machine named `target`:
// through the directory when it lists the key, else a fleet machine locally
// only. The failure is one translated sentence.
Status rename_machine(const vorod::StateHandle& daemon, const std::optional<std::string>& target,
                      const std::string& name);

// The fleet machine's network key by its name: none when no machine has
// that name, an empty optional inside when it has no key.
std::optional<std::optional<std::string>> key_of(const std::string& name);
// Gives each fleet machine whose endpoint is in `pairs` (endpoint, name) that
// name, saving the fleet when one changed; a directory entry that is a
// phone is never a pair.
void apply_names(const std::vector<std::pair<std::string, std::string>>& pairs);
// The fleet's machines as the Machines answer lists them.
std::vector<machines::MachineView> fleet_views();

}  // namespace directory
