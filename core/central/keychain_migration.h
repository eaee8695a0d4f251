// core/central/keychain_migration.h: the one-time move of the secrets older
// versions kept in the Keychain (the model providers' keys, the cloud
// session, project secrets) into the home folder's vault, for real or as a
// dry run that reads no value, writes nothing and deletes nothing. The
// Keychain itself is reached only through a legacy_keychain access.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/keychain/legacy_keychain.h"
#include "core/result.h"

namespace keychain_migration {

using Path = std::filesystem::path;

// Where a secret lives in the vault: a secret file of the secrets folder, or
// a name inside a project's store.
struct MigrationTarget {
  bool project = false;
  std::string name;         // the secret file (global targets)
  Path path;                // the project folder (project targets)
  std::string secret_name;  // the name inside the project's store

  static MigrationTarget global(std::string name);
  static MigrationTarget in_project(Path folder, std::string secret_name);
  // The name, or the secret's name, " de " and the project folder's name.
  std::string display() const;
  bool operator==(const MigrationTarget&) const = default;
};

struct KeychainItem {
  std::string service;
  std::string account;
  MigrationTarget target;
  bool keep = false;  // another home folder still needs the Keychain item
};

struct MigrationReport {
  std::vector<MigrationTarget> moved;  // brought over, or would be in a dry run
  std::vector<MigrationTarget> already_here;
  std::vector<MigrationTarget> not_in_keychain;
  std::vector<MigrationTarget> stays;  // would ask for a password, or failed
  std::vector<std::string> failures;   // display, ": " and the message
  std::uint32_t deleted = 0;
  std::uint32_t left = 0;  // the delete left them in place
};

// The Keychain service of the providers' keys.
inline constexpr std::string_view kService = "com.voro.app";

// Whether "keychain-migration.json" exists in `home` (any kind of file).
bool is_done(const Path& home);
// The items to move for `home`; `other_home` counts only when it exists as a
// folder and is not migrated yet.
std::vector<KeychainItem> plan(const Path& home, const std::optional<Path>& other_home, std::string_view cloud_service);
// Whether the vault in `secrets` already holds the target.
Result<bool> target_present(const MigrationTarget& target, const Path& secrets);
// Moves (or with `dry_run` only probes) the items; the report, or the error
// that ended the run.
Result<MigrationReport> run(const Path& secrets, const std::vector<KeychainItem>& items,
                            legacy_keychain::LegacyKeychain& keychain, bool dry_run);

}  // namespace keychain_migration
