/*
 * Handles the messages of the `central` thread one by one on a single CentralState and notices
 * when watched files change from outside. A message may cause scans; what they find gathers in the
 * state's unsent changes and goes to every watcher once the message is done. The caller waits no
 * longer than wait_time, hands over a message if one came, then calls check_outside. The state has
 * no lock, so these calls must not overlap. The ignored keys are loaded when the service is made
 * and saved as a JSON list.
 */
#include "cli/daemon/central/service.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/log.h"
#include "core/central/items.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace central {
namespace {

constexpr std::chrono::seconds kCheckEvery{2};

// Compares keys and titles in order; a difference in another field does not count. The
// four-iterator form of std::equal also returns false for lists of different lengths.
bool same_issues(const std::vector<Issue>& a, const std::vector<Issue>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Issue& x, const Issue& y) { return x.key == y.key && x.title == y.title; });
}

}  // namespace

Service::Service(Roots roots, OpenAgents open_agents, PlanApplied plan_applied, Clock clock)
    : clock_(std::move(clock)) {
  state_.roots = std::move(roots);
  state_.open_agents = std::move(open_agents);
  state_.plan_applied = std::move(plan_applied);
  state_.ignored = load_ignored(state_.folder());
  // The first outside check is thus due 2 seconds after the start, not at once.
  last_check_ = clock_();
}

// With 500 ms gone since the last check this gives 1500 ms; with 3 s gone it gives 0, never a
// negative wait.
std::optional<std::chrono::milliseconds> Service::wait_time() const {
  if (state_.watchers.empty()) return std::nullopt;
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - last_check_);
  return std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(kCheckEvery) - since);
}

void Service::handle(CentralMsg msg) {
  if (auto* request = std::get_if<Request>(&msg)) {
    if (request->msg) deliver(*request, handle_request(state_, request->conn, request->reply, *request->msg));
  } else if (auto* gone = std::get_if<Disconnected>(&msg)) {
    state_.watchers.erase(gone->conn);
  } else if (auto* add = std::get_if<AddToInstructions>(&msg)) {
    for (const Reply& r : add_to_instructions(state_, *add)) add->reply.send(r.frame);
  } else if (auto* now = std::get_if<ApplyNow>(&msg)) {
    std::vector<Reply> everyone;
    ApplyAnswer answer = central::apply_now(state_, *now, everyone);
    for (const Reply& r : everyone) to_watchers(r.frame, std::nullopt);
    // The promise can be fulfilled only once, a second set_value would throw; a job without one
    // gets no answer.
    if (now->reply) now->reply->set_value(std::move(answer));
  } else if (auto* versions = std::get_if<CliVersions>(&msg)) {
    state_.roots.versions = std::move(versions->versions);
    // Without a catalogue the versions are just stored, and the first scan uses them through the
    // roots.
    if (state_.catalogue) {
      // The findings that hang on versions may come or go with no item changed.
      const std::vector<Issue> before = state_.issues;
      scan(state_);
      // Needed only when the scan left nothing unsent: otherwise the message sent at the end of
      // this function carries the new issues anyway.
      if (state_.unsent.empty() && !same_issues(before, state_.issues)) {
        if (auto frame = changed_message(state_, {}, {}, {})) to_watchers(*frame, std::nullopt);
      }
    }
  }
  // Whatever a scan of this message found changed reaches every watcher.
  if (auto frame = take_changes(state_)) to_watchers(*frame, std::nullopt);
}

// Sends each reply to the requester alone, or to the requester and all watchers.
void Service::deliver(const Request& request, std::vector<Reply> replies) {
  for (Reply& r : replies) {
    if (!r.everyone) {
      request.reply.send(r.frame);
      continue;
    }
    // A requester that watches is reached through to_watchers, so it is not sent the frame twice.
    // Asked anew for each reply, because a failed send removes a watcher.
    const bool watches = state_.watchers.count(request.conn) != 0;
    if (!watches) request.reply.send(r.frame);
    to_watchers(r.frame, std::nullopt);
  }
}

// A watcher whose send returns false is dropped here. The connection in `skip` is passed over and
// kept; an empty `skip` equals no id, so everyone is sent the frame.
void Service::to_watchers(const vorod::SharedFrame& frame, std::optional<vorod::ConnectionId> skip) {
  for (auto it = state_.watchers.begin(); it != state_.watchers.end();) {
    if (skip == it->first || it->second.send(frame)) {
      ++it;
    } else {
      it = state_.watchers.erase(it);
    }
  }
}

void Service::check_outside() {
  if (state_.watchers.empty()) {
    events_.disarm();
    // Forgetting the scan number makes the next check with a watcher count as fresh, so it arms
    // the events again.
    events_for_.reset();
    return;
  }
  const auto now = clock_();
  if (now - last_check_ < kCheckEvery) return;
  // Set before the early returns below: if it stayed old, wait_time would keep giving 0 and the
  // thread would spin.
  last_check_ = now;
  if (!state_.catalogue) return;
  ++checks_;
  // An empty events_for_ differs from any number, so a check with nothing armed is fresh as well.
  const bool fresh = events_for_ != state_.scans;
  if (!fresh && !events_.maybe_moved()) return;
  if (fresh || events_.needs_arming()) {
    // Before the full comparison, so that whatever changes meanwhile (since
    // the scan, or while arming) shows in it.
    events_.arm(state_.catalogue->watched);
    events_for_ = state_.scans;
  }
  // An event alone is no reason to scan: the metadata must differ from what the last scan saw.
  if (stat_fingerprint(state_.catalogue->watched) == state_.watched_fingerprint) return;
  scan(state_);
  if (auto frame = take_changes(state_)) to_watchers(*frame, std::nullopt);
}

// Works on the text of the paths and resolves no links or "..". Whole components must match: /a/bc
// is not under /a/b, while /a/b/c and /a/b itself are. An empty folder contains every path.
bool path_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing "/"
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::vector<std::string> load_ignored(const std::filesystem::path& central_dir) {
  const std::filesystem::path file = central_dir / "ignored.json";
  Result<std::optional<std::string>> text = versioned::read_file(file);
  if (text && !*text) return {};
  // Parsing with exceptions off gives a discarded value for bad JSON, and a failed read is given
  // the same value, so one chain of tests covers both.
  const nlohmann::json value =
      text ? nlohmann::json::parse(**text, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
  // Only a list of texts counts; anything else is kept aside, logged, and
  // no key is ignored.
  std::vector<std::string> keys;
  // The read error has to be tested first, because the value is discarded in that case too and
  // "not JSON" would hide the real cause.
  std::string reason = !text                 ? text.error().text()
                       : value.is_discarded() ? "not JSON"
                       : !value.is_array()    ? "it holds no list"
                                              : "";
  // A key that is no text is left out alone, the file kept whole in a copy.
  std::size_t left_out = 0;
  if (reason.empty()) {
    for (const nlohmann::json& key : value) {
      if (key.is_string()) {
        keys.push_back(key.get<std::string>());
      } else {
        ++left_out;
      }
    }
    // ["a", 5] keeps "a" and counts one left out; [5] yields no key and is treated as a bad file;
    // [] is a valid empty list.
    if (left_out > 0 && keys.empty()) reason = "no key is a text";
  }
  if (!reason.empty()) {
    vorod::log("central: " + versioned::put_aside(file, reason) + "; no key is ignored");
  } else if (left_out > 0) {
    // The copy matters because the next save overwrites the file with only the keys kept here.
    std::optional<std::filesystem::path> copy = versioned::keep_copy(file);
    vorod::log("central: " + file.string() + ": " + std::to_string(left_out) + " key(s) that are no text were left out" +
               (copy ? "; the whole file is kept as " + copy->filename().string() : ""));
  }
  return keys;
}

Status save_ignored(const CentralState& state) {
  // Written whole through a temporary file: a plain rewrite cut short by a
  // crash would lose every key.
  VORO_TRY_STATUS(paths::ensure_private_dir(state.folder()));
  std::string json;
  try {
    // dump throws on a string that is not valid UTF-8; it is turned into an error so that the
    // caller can log it and the thread goes on.
    json = nlohmann::json(state.ignored).dump();
  } catch (const nlohmann::json::exception& e) {
    return Error(std::string("could not write the ignored keys: ") + e.what());
  }
  return versioned::write_atomic(state.folder() / "ignored.json", json);
}

}  // namespace central
