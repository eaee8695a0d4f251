/*
 * Stores, lists and hands out the secrets of project folders. A client message enters at
 * dispatch_vault; a change goes through set_secrets, which checks the request first, lets save do
 * the reading and writing under the vault lock, and only after success tells the clients, bumps
 * the gateway generation and records the event. Readers inside the daemon get copies from the
 * in-memory state under the same lock, while the list for clients is read from vault.json. Values
 * stay out of the log, the event text and vault.json, which carry names alone.
 */
#include "cli/daemon/vault/secrets.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "cli/daemon/gateway/generation.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/runtime/log.h"
#include "core/audit/record.h"
#include "core/i18n.h"
#include "core/procs.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/vault/index.h"
#include "core/vault/state.h"
#include "core/vault/store.h"

namespace vault {
namespace {

using i18n::tr;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The folder's last named component, for sentences; "" for the root.
std::string folder_name(const path& folder) {
  std::string name;
  for (const path& part : folder) {
    // Takes the last usable component: "/home/me/shop/" ends in an empty component because of its
    // slash, which is skipped, so the result is "shop".
    if (part != "/" && !part.empty() && part != ".") name = part.native();
  }
  // A file name may hold bytes that are not valid UTF-8, and this text goes into messages, so it
  // is converted here.
  return text::lossy_utf8(name);
}

std::string join(const std::vector<std::string>& items, std::string_view with) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += with;
    out += item;
  }
  return out;
}

// The first bad pair's sentence, or none when every pair may be stored.
std::optional<std::string> check_pairs(const Pairs& set) {
  for (const auto& [name, value] : set) {
    if (!is_variable_name(name)) {
      return tr("%{name} is not a valid name: use letters, numbers and _, not starting with a number (like STRIPE_KEY)",
                {{"name", name}});
    }
    // Tested after trimming because apply stores the trimmed value: a value of spaces alone would
    // otherwise be saved as an empty secret. Clearing a secret therefore goes through the removal
    // list.
    if (proto::trim(value).empty()) return tr("%{name} has no value", {{"name", name}});
  }
  return std::nullopt;
}

// The request's insertions, then its removals: a name both set and deleted
// ends up deleted.
void apply(Map& map, const Pairs& set, const std::vector<std::string>& remove) {
  // A name given twice keeps its last value. Removing a name that is not there changes nothing.
  for (const auto& [name, value] : set) map[name] = std::string(proto::trim(value));
  for (const std::string& name : remove) map.erase(name);
}

void log_notes(const Notes& notes) {
  for (const std::string& note : notes) vorod::log(note);
}

// vault.json with the folder's names changed. A list that could not be read
// has been set aside by load_list; the names the daemon holds (the request's
// changes already in) are put back, so that saving one project never drops
// the others.
Status update_list(const path& folder, const Pairs& set, const std::vector<std::string>& remove) {
  // Reads the vault state without locking, so the caller must hold the vault lock, as save does.
  Notes notes;
  VaultList list = load_list(list_path(), secrets_dir(), notes);
  log_notes(notes);
  // Adds the held names to what the file lists, for this folder too. A file with A, B and a held
  // A, B, C gives A, B, A, B, C until the sort and unique below.
  for (const auto& [project, values] : vault_state().projects) {
    std::vector<std::string>& names = list.projects[project];
    for (const auto& [name, value] : values) names.push_back(name);
  }
  // Works on a copy taken after the merge above. Removing the names any earlier would let the
  // merge bring back one that is still listed elsewhere.
  std::vector<std::string> names = list.names_of(folder);
  for (const auto& [name, value] : set) names.push_back(name);
  std::erase_if(names, [&](const std::string& name) {
    return std::find(remove.begin(), remove.end(), name) != remove.end();
  });
  for (auto& [project, listed] : list.projects) {
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // A folder without names loses its entry, so the list keeps no empty project for it.
  if (names.empty()) {
    list.projects.erase(folder);
  } else {
    list.projects[folder] = std::move(names);
  }
  return write_list(list_path(), list);
}

// Everything under the vault lock: the entry, the daemon's copy, the index
// and the list. Fails with the request's sentence.
Status save(const path& folder, const std::string& shown, const Pairs& set, const std::vector<std::string>& remove) {
  // Held from the load to the list write, so two requests for one folder cannot both start from
  // the same old map and lose one of the changes.
  std::lock_guard lock(vault_mutex());
  const std::string entry = "vault." + project_key(folder);
  Notes notes;
  Result<Map> loaded = load(secrets_dir(), entry, &notes);
  // Logged before the result is looked at, so the notes are kept even when the load failed.
  log_notes(notes);
  // Stops before anything is written: storing a fresh map over an entry that could not be read
  // would lose the secrets in it.
  if (!loaded) {
    vorod::log("could not read the vault of " + text::lossy_utf8(folder.native()) + ": " + loaded.error().text());
    return Error(tr("Could not read the vault of %{folder}", {{"folder", shown}}));
  }
  Map map = std::move(loaded).value();
  apply(map, set, remove);
  // The entry on disk comes before the daemon's copy, so a failed write leaves the values in
  // memory as they were.
  if (Status stored = store(secrets_dir(), entry, map); !stored) {
    vorod::log("could not save the vault of " + text::lossy_utf8(folder.native()) + ": " + stored.error().text());
    return Error(tr("Could not save the secrets of %{folder}", {{"folder", shown}}));
  }
  VaultState& state = vault_state();
  Map& held = state.projects[folder];
  // Replays the request on the held map instead of copying the loaded one over it. Start-up takes
  // in only names that vault.json lists, and an unlisted value in the entry stays out this way
  // too.
  apply(held, set, remove);
  // The lookup above creates an empty map for a new folder; it is dropped again here. The
  // reference must not be used after this.
  if (held.empty()) state.projects.erase(folder);
  // Runs once the held copy has its final content, since the index is rebuilt from that copy.
  reload(state);
  if (Status listed = update_list(folder, set, remove); !listed) {
    vorod::log("could not save vault.json: " + listed.error().text());
    return Error(tr("Could not save the list of secrets"));
  }
  return {};
}

// Builds a text like "Vault of shop: saved A, B; deleted C" from names alone; the values in the
// pairs must not get in here.
std::string audit_text(const std::string& shown, const Pairs& set, const std::vector<std::string>& remove) {
  std::vector<std::string> parts;
  if (!set.empty()) {
    std::vector<std::string> names;
    for (const auto& [name, value] : set) names.push_back(name);
    parts.push_back(tr("saved %{names}", {{"names", join(names, ", ")}}));
  }
  if (!remove.empty()) parts.push_back(tr("deleted %{names}", {{"names", join(remove, ", ")}}));
  return tr("Vault of %{folder}: %{what}", {{"folder", shown}, {"what", join(parts, "; ")}});
}

}  // namespace

std::vector<ProjectSecrets> list_projects() {
  std::vector<ProjectSecrets> out;
  // The list is a temporary of this call, so its names can be moved out instead of copied.
  for (auto& [project, names] : read_list(list_path()).projects) {
    if (!names.empty()) out.push_back({project, std::move(names)});
  }
  return out;
}

Status set_secrets(vorod::DaemonState& state, const path& folder, const Pairs& set,
                   const std::vector<std::string>& remove, const std::optional<std::string>& login) {
  // Checks every pair before the first change, so one bad name or value refuses the whole request.
  if (std::optional<std::string> bad = check_pairs(set)) return Error(*bad);
  const std::string shown = folder_name(folder);
  // The vault lock is released when save returns, so the broadcast and the steps after it run
  // without it. A failed save skips them all.
  VORO_TRY_STATUS(save(folder, shown, set, remove));
  vorod::broadcast(state, proto::ServerMsg::Secrets{list_projects()}, false);
  (void)gateway::bump_generation();
  audit::Event event;
  event.at = times::now_ms();
  event.kind = audit::Kind::Secret;
  event.project = folder;
  event.what = audit_text(shown, set, remove);
  event.via = "app";
  event.by = login;
  audit::record(std::move(event));
  return {};
}

std::vector<std::string> grants_of(const std::filesystem::path& project) {
  std::vector<std::string> names;
  std::lock_guard lock(vault_mutex());
  auto found = vault_state().projects.find(project);
  if (found == vault_state().projects.end()) return names;
  for (const auto& [name, value] : found->second) names.push_back(name);
  // Sorted here so that callers get the same order whatever order the map has.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> project_values(const std::filesystem::path& project,
                                                  const std::set<std::string>& names) {
  std::map<std::string, std::string> values;
  std::lock_guard lock(vault_mutex());
  auto found = vault_state().projects.find(project);
  if (found == vault_state().projects.end()) return values;
  // A name the vault does not hold is left out of the result, not given an empty value, so the
  // caller can tell the two apart.
  for (const std::string& name : names) {
    auto value = found->second.find(name);
    if (value != found->second.end()) values[name] = value->second;
  }
  return values;
}

}  // namespace vault

namespace vorod {

using proto::ClientMsg;
using proto::ServerMsg;

// An empty optional means the message is not one of the two handled here; a Status means it was
// handled, with or without success.
std::optional<Status> dispatch_vault(const RequestContext& r, const ClientMsg& msg) {
  if (msg.is<ClientMsg::ListSecrets>()) {
    reply(r.reply, ServerMsg::Secrets{vault::list_projects()});
    return Status{};
  }
  if (auto* m = msg.get_if<ClientMsg::SetSecrets>()) {
    std::vector<std::pair<std::string, std::string>> set;
    for (const auto& [name, value] : m->set) set.emplace_back(name, value.text);
    // A successful save sends no direct reply from here: the new list goes out with the broadcast
    // in set_secrets.
    return vault::set_secrets(*r.state, m->project, set, m->delete_, audit::login_name());
  }
  return std::nullopt;
}

}  // namespace vorod
