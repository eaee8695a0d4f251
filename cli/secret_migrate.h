// cli/secret_migrate.h: `voro secret migrate`, the report of what the
// one-time move of the Keychain's secrets into the secrets folder would do.
// It probes without dialogs, takes no value out of the Keychain, changes
// nothing and never talks to the daemon.
#pragma once

#include <string>
#include <vector>

#include "core/central/keychain_migration.h"
#include "core/result.h"

namespace secret_migrate {

// The dry run for the home folder in use (and the development home when the
// default home is in use).
Result<keychain_migration::MigrationReport> dry_run();
// The five lists as lines, with the closing sentence; no final line break.
std::string report(const keychain_migration::MigrationReport& result);
// The targets' display texts joined with ", "; "none" for none.
std::string names(const std::vector<keychain_migration::MigrationTarget>& targets);

}  // namespace secret_migrate
