/*
 * Keeps the registry of rules files in step with the disk and shows it to clients. reload first
 * registers projects and collects their keys, then visits each key: a changed stamp means a fresh
 * read, and trust is worked out again from the bytes and the approved keys. load_project supplies
 * the session folders and publishes when something changed; publish sends the snapshot
 * project_list builds. reload and project_list take state.mu themselves, so callers must not hold
 * it.
 */
#include "cli/daemon/automations/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

#include "cli/daemon/automations/state.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/automation/rules_file.h"
#include "core/check/trust.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/server_msg.h"
#include "core/versioned.h"

namespace automations {
namespace {

std::filesystem::path rules_file(const std::filesystem::path& key) { return key / ".voro" / "automations.toml"; }

// No stamp means that stat failed or the path is no regular file. The size is part of the stamp,
// so an edit that leaves the time unchanged but alters the length is still noticed.
std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<std::uintmax_t>(st.st_size)};
  // A nanosecond count outside 0 to 999,999,999 zeroes both time fields, which leaves the size
  // alone to tell two versions apart.
  if (stamp.nanos >= 1'000'000'000 || stamp.nanos < 0) stamp.seconds = stamp.nanos = 0;
  return stamp;
}

std::string shown(const std::filesystem::path& p) { return paths::tildify(p); }

// Fills a reset entry from the file: its bytes, and its rules or why not.
void read_rules(ProjectEntry& entry, const std::filesystem::path& file) {
  // The entry must already hold a stamp. Its size is tested before the read, so an oversized file
  // is never loaded on account of a known length.
  if (entry.stamp->size > kMaxRulesFile) {
    entry.error = i18n::translate("%{path} is larger than 256 KiB", {{"path", shown(file)}});
    return;
  }
  Result<std::optional<std::string>> bytes = versioned::read_bytes(file);
  if (!bytes) {
    entry.error = bytes.error().text();
    return;
  }
  entry.text = bytes->value_or("");
  // The file can grow between the stat and the read, so the bytes actually read are measured too.
  // Clearing the text also keeps reload from computing a trust key for it.
  if (entry.text.size() > kMaxRulesFile) {
    entry.text.clear();
    entry.error = i18n::translate("%{path} is larger than 256 KiB", {{"path", shown(file)}});
    return;
  }
  // Only the parser sees the text made valid UTF-8; entry.text keeps the raw bytes, because the
  // trust key is computed over those. It is kept when parsing fails as well.
  Result<std::vector<automation::Rule>> rules = automation::parse_automations(text::lossy_utf8(entry.text));
  if (rules) {
    entry.rules = std::move(*rules);
  } else {
    entry.error = rules.error().text();
  }
}

// A file that parsed drops the saved state of rules it no longer has.
bool prune(AutomationState& state, const std::filesystem::path& key, const std::vector<automation::Rule>& rules) {
  // Two projects may use the same rule id, so state is dropped only when the project matches and
  // no remaining rule has the id.
  auto gone = [&](const std::filesystem::path& project, const std::string& rule) {
    return paths::same_path(project, key) &&
           std::none_of(rules.begin(), rules.end(), [&](const automation::Rule& r) { return r.id == rule; });
  };
  auto& s = state.saved;
  // Entries are only erased below, so comparing totals is enough: 3 paused and 1 resumed make 4,
  // and losing one leaves 3, which reports a change.
  std::size_t before = s.paused.size() + s.resumed.size();
  std::erase_if(s.paused, [&](const automation::Paused& p) { return gone(p.project, p.rule); });
  std::erase_if(s.resumed, [&](const automation::Resumed& r) { return gone(r.project, r.rule); });
  // Kept out of the return expression so that the firings are erased whatever the other comparison
  // gives.
  const bool firings = state.firings.erase_if([&](const automation::Firing& f) { return gone(f.event.project, f.rule); });
  return firings || s.paused.size() + s.resumed.size() != before;
}

}  // namespace

bool has_rules_file(const std::filesystem::path& key) { return stamp_of(rules_file(key)).has_value(); }

bool reload(AutomationState& state, const std::vector<std::filesystem::path>& folders,
            const std::optional<std::filesystem::path>& project) {
  // Read once, before the lock, so that every project of this pass is judged against the same
  // approvals.
  const std::vector<std::string> approved = check::approved_keys();
  bool changed = false;
  std::vector<std::filesystem::path> keys;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    // The |= calls ensure_project for each folder; a short-circuiting || would stop registering
    // after the first new project.
    for (const std::filesystem::path& folder : folders) changed |= ensure_project(state, project_key(state, folder));
    if (project) {
      // A folder a request names is kept only once it has rules: any caller
      // may name any folder, and what it names must not stay behind.
      std::filesystem::path key = find_project_key(state, *project);
      if (state.registry.contains(key) || has_rules_file(key)) {
        key = project_key(state, *project);
        changed |= ensure_project(state, key);
        keys.push_back(key);
      }
    } else {
      for (const auto& [key, entry] : state.registry) keys.push_back(key);
    }
  }
  for (const std::filesystem::path& key : keys) {
    const std::filesystem::path file = rules_file(key);
    std::optional<FileStamp> stamp = stamp_of(file);
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(state.mu);
      auto it = state.registry.find(key);
      // The lock is released between projects, so an entry whose key was collected above may be
      // gone by now.
      if (it == state.registry.end()) continue;
      ProjectEntry& entry = it->second;
      // Both sides are optional, so this also catches a file that appeared or vanished. A project
      // that still has no file compares equal and is left alone.
      if (stamp != entry.stamp) {
        // The reset comes before the read because read_rules can stop early, and rules or errors
        // of the previous version must not survive that.
        entry = ProjectEntry{};
        entry.stamp = stamp;
        std::string status = "no file";
        if (stamp) {
          read_rules(entry, file);
          if (!entry.error) {
            // Pruning waits for a file that parsed: a syntax error or a deleted file yields no
            // rules, and pruning then would wipe the pauses and firings of them all.
            if (prune(state, key, entry.rules)) state.save_now = true;
            status = std::to_string(entry.rules.size()) + " rule(s)";
          } else {
            status = *entry.error;
          }
        }
        lines.push_back("automations of " + shown(key) + " " + status);
        changed = true;
      }
      // Trust is recomputed even when the stamp is unchanged, since the user can approve a key
      // without touching the file. An empty text gets no key and stays untrusted.
      bool trusted = false;
      std::string trust_key;
      if (entry.stamp && !entry.text.empty()) {
        trust_key = check::trust_key(key, entry.text);
        trusted = std::find(approved.begin(), approved.end(), trust_key) != approved.end();
      }
      // A file read afresh that waits says so with its key, for the user to
      // approve; otherwise only a change of trust is logged.
      const bool reread = !lines.empty();
      if (trusted != entry.trusted || (reread && !trusted && !trust_key.empty())) {
        lines.push_back("automations of " + shown(key) + ": " +
                        (trusted ? std::string("approved") : "await approval (" + trust_key + ")"));
        changed |= trusted != entry.trusted;
        entry.trusted = trusted;
      }
    }
    // The lines were gathered under the lock and are written once it is released.
    for (const std::string& line : lines) vorod::log(line);
  }
  return changed;
}

void load_project(vorod::DaemonState& daemon, AutomationState& state,
                  const std::optional<std::filesystem::path>& project) {
  std::vector<std::filesystem::path> folders;
  if (!project) {
    std::set<std::filesystem::path> unique;
    // Several sessions may share a project; the set makes each folder count once. When a project
    // is named, the folders stay empty and reload looks at that one alone.
    for (const vorod::SessionHandle& s : vorod::sessions(daemon)) unique.insert(s->info().project);
    folders.assign(unique.begin(), unique.end());
  }
  if (reload(state, folders, project)) publish(daemon, state);
}

std::vector<automation::ProjectRules> project_list(AutomationState& state) {
  std::vector<automation::ProjectRules> out;
  std::lock_guard<std::mutex> lock(state.mu);
  for (const auto& [key, entry] : state.registry) {
    // Registered projects without a file are left out, while one whose file failed to load is
    // listed with its error and no rules.
    if (!entry.stamp) continue;
    automation::ProjectRules project{key, true, entry.trusted, entry.error, {}};
    // One walk over the pauses for all the rules, and each rule's own
    // firings: the list goes out after every firing, with the lock held.
    std::unordered_map<std::string_view, std::size_t> by_id;
    for (const automation::Rule& rule : entry.rules) {
      // Maps a rule id to its index in project.rules: with rules a and b, a pause of b marks index
      // 1. The views point into entry.rules, which holds still while the lock is held.
      by_id.emplace(rule.id, project.rules.size());
      project.rules.push_back(automation::RuleState{rule, false, std::nullopt, {}});
    }
    for (const automation::Paused& p : state.saved.paused) {
      auto it = by_id.find(p.rule);
      if (it == by_id.end() || !paths::same_path(p.project, key)) continue;
      project.rules[it->second].paused = true;
      project.rules[it->second].paused_itself = p.itself;
    }
    const std::vector<FiringLog::Rules*> stored = state.firings.projects(key);
    for (automation::RuleState& rule : project.rules) {
      for (const FiringLog::Entry* e : FiringLog::of_rule(stored, rule.rule.id)) rule.firings.push_back(e->firing);
    }
    out.push_back(std::move(project));
  }
  return out;
}

void publish(vorod::DaemonState& daemon, AutomationState& state) {
  // project_list has released state.mu by the time it returns, so the broadcast runs without it.
  proto::ServerMsg msg = proto::ServerMsg::Automations{project_list(state)};
  vorod::broadcast_to_kind0(daemon, msg);
}

}  // namespace automations
