/*
 * Keeps one row per provider with its last known limits, and decides when each is read again.
 * refresh() marks the due rows and starts a detached thread for each; the thread runs the probe
 * and hands the outcome to store_result(), which updates the row, saves the table and broadcasts
 * it. The rows are guarded by one mutex, which is not held while a CLI runs. load() must fill the
 * table before refreshes can do anything, and it also starts the loop that refreshes periodically.
 */
#include "cli/daemon/limits/table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/forecast/log.h"
#include "cli/daemon/limits/probe.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/proto/record.h"
#include "core/times.h"
#include "core/versioned.h"

namespace limits {
namespace {

constexpr std::uint64_t kMinute = 60'000;

// Not recursive: snapshot(), table_copy(), replace_table() and store_result() lock it themselves
// and must not be called while it is held.
std::mutex table_mu;
std::vector<LimitEntry> table;  // guarded by table_mu

std::string login_path(const vorod::DaemonState& state) {
  const auto it = state.login_env.find("PATH");
  return it == state.login_env.end() ? std::string() : it->second;
}

// True when a window reset after the last attempt, so the shown usage is out of date. The next
// attempt moves last_attempt past that reset, so one reset does not keep triggering reads.
bool passed_reset(const LimitEntry& row, std::uint64_t now) {
  return std::any_of(row.limits.windows.begin(), row.limits.windows.end(), [&](const proto::LimitWindow& w) {
    return w.resets_at && *w.resets_at > row.last_attempt && *w.resets_at <= now;
  });
}

// Leaves out providers whose program was not found. It takes no lock, so a caller that passes the
// shared table must hold table_mu.
std::vector<proto::ProviderLimits> installed(const std::vector<LimitEntry>& rows) {
  std::vector<proto::ProviderLimits> out;
  for (const LimitEntry& row : rows)
    if (row.path) out.push_back(row.limits);
  return out;
}

// Call it without table_mu, which snapshot() takes.
void broadcast_snapshot(vorod::DaemonState& state) {
  vorod::broadcast(state, proto::ServerMsg::Limits{snapshot()}, false);
}

// limits.json through its ".json.tmp" sibling, owner-only; failures leave the
// table as the authority and are not reported.
void save(const std::vector<LimitEntry>& rows) {
  const std::filesystem::path target = paths::limits_path();
  std::filesystem::path temp = target;
  temp.replace_extension("json.tmp");
  const std::string text = saved_text(rows);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The close is checked too, since a write error can show up only there. The rename replaces the
  // old file in one step, so after a failed write the earlier limits.json is still whole.
  const bool ok = ::close(fd) == 0 && done == text.size();
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}

// Runs on its own thread and holds no lock during the probe, so a slow CLI does not block those
// who read the table.
void read_worker(const vorod::StateHandle& state, std::filesystem::path cli, proto::AgentKind agent,
                 std::uint64_t max_age) {
  ProbeResult result = probe(agent, cli, state->login_env, max_age);
  store_result(*state, agent, std::move(result));
}

}  // namespace

// 1, 2, 3 and 4 failures give 2, 4, 8 and 16 minutes; from the fifth on the shift gives 32, cut to
// 30. Limiting the shift to 4 also keeps a long run of failures from overflowing it.
std::uint64_t back_off_ms(std::uint32_t failures) {
  if (failures == 0) return 0;
  return std::min<std::uint64_t>(2 * kMinute << std::min<std::uint32_t>(failures - 1, 4), 30 * kMinute);
}

bool due(const LimitEntry& row, RefreshMode mode, bool working, std::uint64_t now) {
  // A row already being read is refused in every mode, so a provider has one probe at a time.
  if (!row.path || row.limits.refreshing) return false;
  const std::uint64_t interval = (working ? 5 : 15) * kMinute;
  const std::uint64_t back_off = back_off_ms(row.failures);
  // A last attempt that lies ahead of the clock, as after the clock was set back, counts as no
  // time elapsed instead of wrapping to a huge number.
  const std::uint64_t elapsed = now > row.last_attempt ? now - row.last_attempt : 0;
  // The least time between two reads: 5 minutes for Antigravity, 1 minute for the others, or the
  // back-off if that is longer.
  const std::uint64_t gap = std::max<std::uint64_t>(row.limits.agent == proto::AgentKind::Antigravity ? 5 * kMinute : kMinute, back_off);
  const bool too_soon = elapsed < gap;
  switch (mode) {
    case RefreshMode::Normal: return !too_soon;
    // Forced skips the gap and the back-off, but not the check for a missing program or a running
    // read.
    case RefreshMode::Forced: return true;
    case RefreshMode::Periodic:
      // Due once the full interval and the back-off are over, or earlier if a window has reset and
      // the gap is kept. For an idle Codex row tried 3 minutes ago with a reset 1 minute ago, 3 is
      // under 15 but the reset makes it due; after two failures the back-off of 4 minutes still
      // holds it back.
      return !(elapsed < std::max(interval, back_off) && (!passed_reset(row, now) || too_soon));
  }
  return false;
}

std::string saved_text(const std::vector<LimitEntry>& rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const LimitEntry& row : rows) {
    // A row without windows has nothing worth showing after a restart; rows_from() gives such a
    // provider a pending row anyway.
    if (row.limits.windows.empty()) continue;
    nlohmann::ordered_json one;
    if (proto::to_json(row.limits, one)) list.push_back(std::move(one));
  }
  return json::dump(list, json::Layout::Indented) + "\n";
}

// Builds exactly one row for each entry of kProviders, in that order, whatever the saved text
// holds. Missing or unreadable text leaves all rows pending.
std::vector<LimitEntry> rows_from(std::optional<std::string_view> saved, std::string_view search_path) {
  std::vector<proto::ProviderLimits> loaded;
  if (saved) {
    if (Result<nlohmann::ordered_json> value = json::parse(*saved); value && value->is_array()) {
      // Items are converted one by one, so a bad one is dropped without losing the others.
      for (const auto& item : *value)
        if (Result<proto::ProviderLimits> one = proto::from_json<proto::ProviderLimits>(item)) loaded.push_back(*one);
    }
  }
  std::vector<LimitEntry> rows;
  for (const Provider& p : kProviders) {
    LimitEntry row;
    row.limits.agent = p.agent;
    row.limits.status = proto::LimitStatus::Pending{};
    const auto it = std::find_if(loaded.begin(), loaded.end(), [&](const proto::ProviderLimits& l) {
      return l.agent == p.agent && !l.windows.empty();
    });
    if (it != loaded.end()) {
      row.limits = *it;
      // Saved values are shown as stale, without a message, until a read succeeds.
      row.limits.status = proto::LimitStatus::Stale{std::nullopt};
      // No read is running at this point, and a true value would make due() refuse the row with
      // nothing left to clear it.
      row.limits.refreshing = false;
    }
    row.path = paths::find_executable(p.program, search_path);
    rows.push_back(std::move(row));
  }
  return rows;
}

void replace_table(std::vector<LimitEntry> rows) {
  std::lock_guard<std::mutex> lock(table_mu);
  table = std::move(rows);
}

std::vector<LimitEntry> table_copy() {
  std::lock_guard<std::mutex> lock(table_mu);
  return table;
}

void load(const vorod::StateHandle& state) {
  std::optional<std::string> saved;
  if (Result<std::optional<std::string>> text = versioned::read_file(paths::limits_path()); text) saved = *text;
  // The table is filled before the loop starts, so its first pass already finds the rows. A file
  // that cannot be read counts as no saved limits.
  replace_table(rows_from(saved, login_path(*state)));
  (void)vorod::start_detached("limits", [state] { refresh_loop(state); });
}

std::vector<proto::ProviderLimits> snapshot() {
  std::lock_guard<std::mutex> lock(table_mu);
  return installed(table);
}

// Returns true when it broadcast the table, false when nothing changed and nothing was due. A true
// result means the reads have been started, not finished; their results follow in broadcasts of
// their own.
bool refresh(const vorod::StateHandle& state, RefreshMode mode) {
  const std::string search_path = login_path(*state);
  std::set<proto::AgentKind> working;
  for (const vorod::SessionHandle& s : vorod::sessions(*state)) {
    const proto::SessionInfo info = s->info();
    if (info.status == proto::Status::Working) working.insert(info.agent.kind);
  }
  // What a worker needs, copied out of the row so that it does not touch the table without the
  // lock.
  struct Job {
    std::filesystem::path cli;
    proto::AgentKind agent;
    std::uint64_t max_age;
  };
  std::vector<Job> jobs;
  bool changed = false;
  const std::uint64_t now = times::now_ms();
  {
    std::lock_guard<std::mutex> lock(table_mu);
    for (LimitEntry& row : table) {
      const char* program = "";
      for (const Provider& p : kProviders)
        if (p.agent == row.limits.agent) program = p.program;
      // Looked up on each pass, so a CLI installed or removed while the daemon runs appears or
      // disappears without a restart.
      std::optional<std::filesystem::path> found = paths::find_executable(program, search_path);
      if (found != row.path) changed = true;
      row.path = std::move(found);
      if (!due(row, mode, working.count(row.limits.agent) > 0, now)) continue;
      // Set together with `refreshing` under the lock, so a second refresh at the same moment does
      // not start the same read. The gap thus counts from the start of a read, successful or not.
      row.last_attempt = now;
      row.limits.refreshing = true;
      // A periodic pass accepts cached usage up to 5 minutes old, one that was asked for only up
      // to 1 minute.
      jobs.push_back({*row.path, row.limits.agent, mode == RefreshMode::Periodic ? 300'000u : 60'000u});
    }
  }
  // Started after the lock is released, because store_result() takes it. A thread that does not
  // start is stored as a failure, which clears `refreshing` again.
  for (Job& job : jobs) {
    Status started = vorod::start_detached("limits-read", [state, job] { read_worker(state, job.cli, job.agent, job.max_age); });
    if (!started)
      store_result(*state, job.agent, ProbeFailure{read_failed_text(), "thread did not start", std::nullopt});
  }
  if (!changed && jobs.empty()) return false;
  broadcast_snapshot(*state);
  return true;
}

// The end of each read, whether from a worker or from a failed thread start. It may be called from
// several threads at once.
void store_result(vorod::DaemonState& state, proto::AgentKind agent, ProbeResult result) {
  // Done before the windows are moved into the row. Only live readings are recorded, not the
  // fallback of a failure.
  if (const auto* reading = std::get_if<LimitReading>(&result)) forecast::record_limits(reading->windows, reading->updated_at);
  {
    std::lock_guard<std::mutex> lock(table_mu);
    const auto row = std::find_if(table.begin(), table.end(), [&](const LimitEntry& r) { return r.limits.agent == agent; });
    if (row == table.end()) return;
    proto::ProviderLimits& l = row->limits;
    l.refreshing = false;
    if (auto* reading = std::get_if<LimitReading>(&result)) {
      row->failures = 0;
      // A reading without a plan keeps the plan known before.
      if (reading->plan) l.plan = std::move(reading->plan);
      l.windows = std::move(reading->windows);
      l.updated_at = reading->updated_at;
      l.status = proto::LimitStatus::Live{};
    } else {
      auto& failure = std::get<ProbeFailure>(result);
      // Lengthens the back-off that due() applies; a successful read sets it back to 0.
      ++row->failures;
      vorod::log("limits of " + std::string(proto::label(agent)) + ": " + failure.detail);
      // The fallback replaces the shown values only when it is strictly newer. If the row is from
      // 10:00, session records from 09:50 are ignored and those from 10:05 are taken.
      if (failure.fallback && (!l.updated_at || failure.fallback->updated_at > *l.updated_at)) {
        if (failure.fallback->plan) l.plan = std::move(failure.fallback->plan);
        l.windows = std::move(failure.fallback->windows);
        l.updated_at = failure.fallback->updated_at;
      }
      // Old values stay visible with the failure's message beside them; only a row with no windows
      // at all becomes unavailable.
      if (!l.windows.empty())
        l.status = proto::LimitStatus::Stale{failure.message};
      else
        l.status = proto::LimitStatus::Unavailable{failure.message};
    }
    // Saved while the lock is held, so two workers do not write the same temporary file at once.
    save(table);
  }
  broadcast_snapshot(state);
}

// Never returns. The sleep comes first, so the first periodic pass is 15 seconds after load();
// due() then decides for each row, which makes 15 seconds the finest step of the periodic timing.
void refresh_loop(const vorod::StateHandle& state) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(15));
    bool shown = false;
    {
      std::lock_guard<std::mutex> lock(state->clients_mu);
      for (const auto& [id, client] : state->clients)
        if (client.kind == 0 || client.kind == 5) shown = true;
    }
    // Without such a client no periodic reads are started. clients_mu is already released here, so
    // the program lookups and the broadcast do not run under it.
    if (shown) refresh(state, RefreshMode::Periodic);
  }
}

}  // namespace limits
