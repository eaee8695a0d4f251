/*
 * Keeps the automation history, the project registry and the daily agent starts in memory, and
 * writes the history to disk. A change is marked as due under the mutex, and save later takes a
 * snapshot there and writes it with the mutex released. load, save, flush and take_daily_slot lock
 * the mutex themselves; it is not recursive, so calling them with it held would deadlock. The
 * lookup, registration and firing functions expect the caller to hold it.
 */
#include "cli/daemon/automations/state.h"

#include <algorithm>
#include <utility>

#include "cli/daemon/project_events/consume.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/times.h"
#include "core/versioned.h"

namespace automations {
namespace {

// Stored in this form whatever the language, as earlier files hold it.
constexpr std::string_view kCutShort = "interrompida: o Voro reiniciou no meio";

}  // namespace

AutomationState& daemon_state() {
  // Allocated once and never destroyed, so a detached thread can still use it while the process
  // ends.
  static AutomationState* state = new AutomationState(paths::automations_path());
  return *state;
}

void load(AutomationState& state, std::uint64_t now) {
  auto [loaded, error] = automation::load_saved(state.file.path());
  if (error) vorod::log(*error + "; automations without history");
  if (std::optional<std::string> note = versioned::take_left_out_note()) vorod::log(*note);
  std::size_t cut = 0;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    state.saved = std::move(loaded.saved);
    for (const std::filesystem::path& key : state.saved.projects) state.registry.try_emplace(key);
    for (automation::Firing& f : state.saved.firings) {
      // A firing still Running in the file belonged to the previous process, so nothing is left to
      // finish it.
      if (!f.outcome.is<automation::Outcome::Running>()) continue;
      f.outcome = automation::Outcome::Failed{std::string(kCutShort)};
      ++cut;
    }
    state.firings.assign(std::move(state.saved.firings));
    // Firings are kept in the log alone while the daemon runs, and a moved-from vector has no
    // promised content, hence the explicit clear.
    state.saved.firings.clear();
    if (cut > 0 || loaded.fresh) state.save_now = true;
  }
  if (cut > 0) vorod::log(std::to_string(cut) + " automation firing(s) cut short by the restart");
  save(state, now);
}

void save(AutomationState& state, std::uint64_t now) {
  automation::Saved snapshot;
  std::uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    // The age stops at 0 when the clock goes back, instead of wrapping to a huge number. With
    // dirty_since at 100000, a tick at 129999 returns and one at 130000 writes.
    bool waited = state.dirty && (now > state.dirty_since ? now - state.dirty_since : 0) >= kSaveDelayMs;
    if (!state.save_now && !waited) return;
    // Cleared under the same lock as the copy: a change that arrives during the write sets its
    // flag again and is not lost.
    state.save_now = false;
    state.dirty = false;
    snapshot = state.saved;
    snapshot.firings = state.firings.flat();
    serial = ++state.serial;
  }
  Status written = state.file.write(snapshot, serial);
  bool was_failing = false;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    // The previous value reveals a change of state: two failures and then a success log one line
    // for the first failure and one for the success.
    was_failing = std::exchange(state.save_failing, !written);
    // A failed write stays due: the next tick tries again.
    if (!written) state.save_now = true;
  }
  if (!written && !was_failing) vorod::log("automations not saved: " + written.error().text());
  if (written && was_failing) vorod::log("automations saved again");
}

void flush(AutomationState& state) {
  {
    std::lock_guard<std::mutex> lock(state.mu);
    // Turns a delayed change into one due now, so save skips the 30 s wait; with nothing pending
    // it writes nothing.
    if (state.dirty) state.save_now = true;
  }
  save(state, times::now_ms());
}

std::filesystem::path find_project_key(const AutomationState& state, const std::filesystem::path& folder) {
  if (auto it = state.folders.find(folder); it != state.folders.end()) return it->second;
  return vorod::project_events::main_project(folder);
}

std::filesystem::path project_key(AutomationState& state, const std::filesystem::path& folder) {
  if (auto it = state.folders.find(folder); it != state.folders.end()) return it->second;
  std::filesystem::path key = vorod::project_events::main_project(folder);
  state.folders.emplace(folder, key);
  return key;
}

bool ensure_project(AutomationState& state, const std::filesystem::path& key) {
  if (state.registry.contains(key)) return false;
  auto& projects = state.saved.projects;
  // Compared with same_path, so another spelling of a listed folder is not added to the file
  // again.
  if (std::none_of(projects.begin(), projects.end(),
                   [&](const std::filesystem::path& p) { return paths::same_path(p, key); })) {
    projects.push_back(key);
    state.save_now = true;
  }
  state.registry.try_emplace(key);
  return true;
}

void record_firing(AutomationState& state, automation::Firing firing) {
  append_firing(state, std::move(firing));
  trim_firings(state);
}

void append_firing(AutomationState& state, automation::Firing firing) {
  state.firings.append(std::move(firing));
  state.save_now = true;
}

void trim_firings(AutomationState& state) { state.firings.trim_all(kFiringsPerRule); }

automation::Firing* find_firing(AutomationState& state, std::string_view id) { return state.firings.find(id); }

std::optional<automation::Rule> find_rule(const AutomationState& state, const std::filesystem::path& key,
                                          std::string_view rule) {
  for (const auto& [project, entry] : state.registry) {
    if (!paths::same_path(project, key)) continue;
    for (const automation::Rule& r : entry.rules) {
      // Being a copy, the rule stays usable after the mutex is released, whatever a reload does to
      // the registry.
      if (r.id == rule) return r;
    }
  }
  return std::nullopt;
}

Status take_daily_slot(AutomationState& state, const std::filesystem::path& key, std::uint64_t now) {
  std::lock_guard<std::mutex> lock(state.mu);
  auto& started = state.saved.started;
  // The day is a sliding 24 hours, not a calendar date: a start at time 0 stops counting at
  // 86400000.
  std::erase_if(started, [now](const automation::Started& s) { return (now > s.second ? now - s.second : 0) >= kDayMs; });
  std::size_t count = std::count_if(started.begin(), started.end(),
                                    [&](const automation::Started& s) { return paths::same_path(s.first, key); });
  if (count >= kDailyAgents) {
    return Error(i18n::translate("automations have already started %{n} agents today in this project",
                                 {{"n", std::to_string(kDailyAgents)}}));
  }
  // Counting and adding share one lock, so two simultaneous starts cannot both take the twentieth
  // slot.
  started.emplace_back(key, now);
  state.save_now = true;
  return {};
}

}  // namespace automations
