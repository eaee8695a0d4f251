/*
 * Plans and carries out the move of secrets from the Keychain into the vault. plan() builds the
 * list from the index files of the home folder without asking the Keychain, and run() works
 * through that list. run() reads what the vault lacks in one batch, stores each value and reads it
 * back, and only then deletes Keychain entries in a second batch. An error before that point
 * therefore leaves every entry in place. run() does not itself write the marker file is_done()
 * looks for.
 */
#include "core/central/keychain_migration.h"

#include <map>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/central/items.h"
#include "core/vault/store.h"

namespace keychain_migration {
namespace {

namespace fs = std::filesystem;
namespace ro = legacy_keychain::read_outcome;
namespace del = legacy_keychain::delete_outcome;

// The project key here is the same one plan() puts in the Keychain service name, so both sides of
// a move belong to one folder.
std::string store_name(const Path& project) { return "vault." + vault::project_key(project); }

// A vault.json: project folder to secret names; empty when unreadable.
std::map<Path, std::vector<std::string>> read_index(const Path& file) {
  std::map<Path, std::vector<std::string>> out;
  std::optional<std::string> text = central::read_file_bytes(file, 64u << 20, true);
  if (!text) return out;
  // Parsing with exceptions off gives a discarded value for broken JSON, so a damaged index counts
  // as empty instead of throwing.
  const nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return out;
  for (const auto& [folder, names] : value.items()) {
    if (!names.is_array()) continue;
    // Made before the names are looked at, so a folder with an empty array still gets an entry.
    // Names that are not strings are skipped.
    std::vector<std::string>& list = out[Path(folder)];
    for (const auto& n : names) {
      if (n.is_string()) list.push_back(n.get<std::string>());
    }
  }
  return out;
}

// Folders match as written or after lexical cleanup, so "/a/./b" finds "/a/b"; symbolic links are
// not resolved. The search goes on after a folder without the name, since another spelling of it
// may follow.
bool lists(const std::map<Path, std::vector<std::string>>& index, const Path& folder, const std::string& name) {
  for (const auto& [path, names] : index) {
    if (path != folder && path.lexically_normal() != folder.lexically_normal()) continue;
    for (const std::string& n : names) {
      if (n == name) return true;
    }
  }
  return false;
}

Error with_context(std::string context, const Error& cause) { return Error(context + ": " + cause.text()); }

}  // namespace

MigrationTarget MigrationTarget::global(std::string name) {
  MigrationTarget t;
  t.name = std::move(name);
  return t;
}

MigrationTarget MigrationTarget::in_project(Path folder, std::string secret_name) {
  MigrationTarget t;
  t.project = true;
  t.path = std::move(folder);
  t.secret_name = std::move(secret_name);
  return t;
}

std::string MigrationTarget::display() const {
  if (!project) return name;
  return secret_name + " de " + central::file_name_text(path);
}

// Does not follow links, so a dangling link counts as done. Any error in looking, such as a denied
// folder, counts as not done.
bool is_done(const Path& home) {
  std::error_code ec;
  return fs::symlink_status(home / "keychain-migration.json", ec).type() != fs::file_type::not_found && !ec;
}

std::vector<KeychainItem> plan(const Path& home, const std::optional<Path>& other_home, std::string_view cloud_service) {
  std::error_code ec;
  // When this is false no item is marked keep, so every Keychain entry that reaches the vault may
  // be deleted.
  const bool other = other_home && fs::is_directory(*other_home, ec) && !is_done(*other_home);
  const Path other_secrets = other ? *other_home / "secrets" : Path();
  const auto other_index = other ? read_index(*other_home / "vault.json") : std::map<Path, std::vector<std::string>>{};

  std::vector<KeychainItem> items;
  for (const char* name : {"openai", "openrouter", "openrouter-coding"}) {
    items.push_back({std::string(kService), name, MigrationTarget::global(name),
                     other && !vault::secret_file_exists(other_secrets, name)});
  }
  // Adds at most one item; a missing or broken cloud.json adds none. The sid becomes part of a
  // file name, so the prefixed name must be valid first. A sid of "abc" is account "abc" in the
  // Keychain and "cloud.abc" in the vault.
  if (std::optional<std::string> text = central::read_file_bytes(home / "cloud.json", 1u << 20, true)) {
    const nlohmann::json cloud = nlohmann::json::parse(*text, nullptr, false);
    if (!cloud.is_discarded() && cloud.is_object()) {
      auto sid = cloud.find("sid");
      if (sid != cloud.end() && sid->is_string() && vault::is_valid_name("cloud." + sid->get<std::string>())) {
        const std::string s = sid->get<std::string>();
        items.push_back({std::string(cloud_service), s, MigrationTarget::global("cloud." + s), false});
      }
    }
  }
  for (const auto& [folder, names] : read_index(home / "vault.json")) {
    for (const std::string& name : names) {
      bool keep = false;
      // The entry is kept if the other home lists the secret but its store lacks it. A store that
      // cannot be loaded counts the same, so doubt never leads to a deletion.
      if (other && lists(other_index, folder, name)) {
        Result<vault::Map> theirs = vault::load(other_secrets, store_name(folder));
        keep = !theirs || !theirs->count(name);
      }
      items.push_back({std::string(kService) + ".vault." + vault::project_key(folder), name,
                       MigrationTarget::in_project(folder, name), keep});
    }
  }
  return items;
}

// A project store that cannot be loaded gives an error, not false; otherwise run() would take the
// secret for absent and go on to fetch it.
Result<bool> target_present(const MigrationTarget& target, const Path& secrets) {
  if (!target.project) return vault::secret_file_exists(secrets, target.name);
  Result<vault::Map> map = vault::load(secrets, store_name(target.path));
  if (!map) return std::move(map).error();
  return map->count(target.secret_name) != 0;
}

// An error ends the run and drops the report, but values stored by then stay. A later run finds
// them in the vault, lists them under already_here and goes on to delete their Keychain entries.
Result<MigrationReport> run(const Path& secrets, const std::vector<KeychainItem>& items,
                            legacy_keychain::LegacyKeychain& keychain, bool dry_run) {
  MigrationReport report;
  // Pointers into the caller's items, which must not change during the call. moved collects the
  // candidates for deletion, not only what this run stores.
  std::vector<const KeychainItem*> moved, queued;
  for (const KeychainItem& item : items) {
    Result<bool> present = target_present(item.target, secrets);
    if (!present) return with_context("could not read " + item.target.display(), present.error());
    if (*present) {
      report.already_here.push_back(item.target);
      // A secret already in the vault is a candidate too; its value is not compared with the
      // Keychain's.
      moved.push_back(&item);
    } else {
      queued.push_back(&item);
    }
  }
  if (!queued.empty()) {
    std::vector<legacy_keychain::KeychainItem> ask;
    for (const KeychainItem* item : queued) ask.push_back({item->service, item->account});
    Result<std::vector<legacy_keychain::ReadOutcome>> answers = keychain.read(ask, !dry_run);
    if (!answers) return std::move(answers).error();
    // Answers are matched to questions by position, so a different count would pair values with
    // the wrong secrets or index past the end.
    if (answers->size() != queued.size()) {
      return Error("o Keychain respondeu " + std::to_string(answers->size()) + " de " +
                   std::to_string(queued.size()) + " itens");
    }
    for (std::size_t i = 0; i < queued.size(); ++i) {
      const KeychainItem& item = *queued[i];
      const legacy_keychain::ReadOutcome& answer = (*answers)[i];
      if (std::holds_alternative<ro::Missing>(answer)) {
        report.not_in_keychain.push_back(item.target);
      } else if (std::holds_alternative<ro::NeedsUi>(answer)) {
        // Not added to the deletion candidates, so the entry survives; the Failed branch below
        // does likewise.
        report.stays.push_back(item.target);
      } else if (const auto* failed = std::get_if<ro::Failed>(&answer)) {
        report.failures.push_back(item.target.display() + ": " + failed->message);
        report.stays.push_back(item.target);
      } else if (std::holds_alternative<ro::Present>(answer) || dry_run) {
        report.moved.push_back(item.target);
      } else {
        // A dry run never gets here, because the branch above takes whatever answer remains.
        // std::get throws if the answer is not Found.
        const std::string& value = std::get<ro::Found>(answer).value;
        const std::string context = "could not store " + item.target.display();
        // Becomes true only when the value read back from the vault equals the Keychain's, which
        // is the condition for deleting the entry.
        bool same = false;
        if (!item.target.project) {
          // Only an error matters here; the bool inside the result is ignored and the read-back
          // decides.
          Result<bool> written = vault::write_named_file(secrets, item.target.name, value);
          if (!written) return with_context(context, written.error());
          Result<std::optional<std::string>> back = vault::read_named_file(secrets, item.target.name);
          if (!back) return with_context(context, back.error());
          same = *back && **back == value;
        } else {
          const std::string store = store_name(item.target.path);
          Result<vault::Map> map = vault::load(secrets, store);
          if (!map) return with_context(context, map.error());
          // The store is loaded afresh, so a name that appeared since the first check is left
          // alone rather than overwritten.
          if (!map->count(item.target.secret_name)) {
            (*map)[item.target.secret_name] = value;
            if (Status stored = vault::store(secrets, store, *map); !stored) return with_context(context, stored.error());
          }
          Result<vault::Map> again = vault::load(secrets, store);
          if (!again) return with_context(context, again.error());
          auto it = again->find(item.target.secret_name);
          same = it != again->end() && it->second == value;
        }
        if (same) {
          report.moved.push_back(item.target);
          moved.push_back(&item);
        } else {
          // The read-back did not match, so the Keychain entry is not put up for deletion.
          report.already_here.push_back(item.target);
        }
      }
    }
  }
  // Leaves before any deletion, so deleted and left are 0 in a dry run.
  if (dry_run) return report;
  std::vector<legacy_keychain::KeychainItem> to_delete;
  for (const KeychainItem* item : moved) {
    if (!item->keep) to_delete.push_back({item->service, item->account});
  }
  if (!to_delete.empty()) {
    Result<std::vector<legacy_keychain::DeleteOutcome>> deleted = keychain.remove(to_delete);
    if (!deleted) return std::move(deleted).error();
    for (const legacy_keychain::DeleteOutcome& d : *deleted) {
      if (std::holds_alternative<del::Deleted>(d)) {
        ++report.deleted;
      } else if (!std::holds_alternative<del::Missing>(d)) {
        ++report.left;
      }
    }
  }
  return report;
}

}  // namespace keychain_migration
