/*
 * Plans which Keychain items belong to the home folders, runs the migration over them in its dry
 * form and renders the resulting report as text. dry_run supplies the MigrationReport that
 * report() prints, and names() formats each of its target lists.
 */
#include "cli/secret_migrate.h"

#include "core/i18n.h"
#include "core/keychain/legacy_keychain.h"
#include "core/paths.h"

namespace secret_migrate {

using i18n::tr;

Result<keychain_migration::MigrationReport> dry_run() {
  const std::filesystem::path home = paths::voro_home();
  const std::vector<keychain_migration::KeychainItem> items =
      keychain_migration::plan(home, paths::dev_home(), std::string(keychain_migration::kService) + ".cloud");
  std::unique_ptr<legacy_keychain::LegacyKeychain> keychain = legacy_keychain::for_this_machine();
  // The last argument selects the dry run. The sentences in report(), such as "Would bring" and
  // "nothing changed", hold only for a result made this way.
  return keychain_migration::run(home / "secrets", items, *keychain, true);
}

std::string names(const std::vector<keychain_migration::MigrationTarget>& targets) {
  if (targets.empty()) return tr("none");
  std::string out;
  for (const keychain_migration::MigrationTarget& t : targets) {
    if (!out.empty()) out += ", ";
    out += t.display();
  }
  return out;
}

std::string report(const keychain_migration::MigrationReport& result) {
  std::string out = tr("Would bring from the Keychain: %{names}", {{"names", names(result.moved)}}) + "\n";
  out += tr("Already here: %{names}", {{"names", names(result.already_here)}}) + "\n";
  out += tr("Not in the Keychain: %{names}", {{"names", names(result.not_in_keychain)}}) + "\n";
  out += tr("Would stay in the Keychain (would ask for a password): %{names}", {{"names", names(result.stays)}}) +
         "\n";
  // The four lists above print even when empty, as "none"; failures add one line each and no line
  // at all when there are none.
  for (const std::string& failure : result.failures) out += tr("Failure: %{text}", {{"text", failure}}) + "\n";
  out += tr("No value left the Keychain and nothing changed.");
  return out;
}

}  // namespace secret_migrate
