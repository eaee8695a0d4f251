/*
 * Fills the daemon's in-memory secrets at start from vault.json and the stored entries, then
 * rebuilds the index. One project that fails is noted and skipped, so the others still load.
 */
#include "cli/daemon/vault/startup.h"

#include <mutex>
#include <string>

#include "cli/daemon/runtime/log.h"
#include "core/procs.h"
#include "core/vault/index.h"
#include "core/vault/state.h"
#include "core/vault/store.h"

namespace vorod {

void load_vault_state() {
  // Set before the reload at the end, so that the first reload is reported as well.
  vault::set_reload_listener([](const std::string& line) { log(line); });
  std::lock_guard lock(vault::vault_mutex());
  vault::Notes notes;
  const vault::VaultList list = vault::load_list(vault::list_path(), vault::secrets_dir(), notes);
  vault::VaultState& state = vault::vault_state();
  std::size_t loaded = 0;
  for (const auto& [folder, names] : list.projects) {
    const std::string shown = text::lossy_utf8(folder.native());
    Result<vault::Map> map = vault::load(vault::secrets_dir(), "vault." + vault::project_key(folder), &notes);
    if (!map) {
      notes.push_back("could not read the vault of " + shown + ": " + map.error().text());
      continue;
    }
    // Goes by the listed names: a value stored without being listed stays out.
    for (const std::string& name : names) {
      auto found = map->find(name);
      if (found == map->end()) {
        notes.push_back("secret " + name + " of " + shown + " has no stored value");
        continue;
      }
      // Creates the project only with its first value found, so projects without one are not
      // counted below.
      state.projects[folder][name] = found->second;
      ++loaded;
    }
  }
  for (const std::string& line : notes) log(line);
  log(std::to_string(loaded) + " project secrets of " + std::to_string(state.projects.size()) + " projects loaded");
  vault::reload(state);
}

}  // namespace vorod
