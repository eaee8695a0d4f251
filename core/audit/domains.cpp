/*
 * Counts the hosts each session visits, first in memory and then in one JSON file per day.
 * record_visit adds to the pending table and wakes the flusher, which pauses briefly and calls
 * flush; that takes the whole table and has write_days merge it into the day files. pending_mutex
 * guards the table and its folder, while flush_mutex makes flushes take turns and is taken first.
 * for_agent flushes before it reads, so its answer includes visits that were still pending.
 */
#include "core/audit/domains.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/audit/log.h"
#include "core/audit/record.h"
#include "core/browser_guard/url.h"
#include "core/json.h"
#include "core/crash.h"
#include "core/paths.h"
#include "core/times.h"
#include "core/proto/codec.h"
#include "core/utf8.h"
#include "core/vault/index.h"
#include "core/versioned.h"

namespace domains {
namespace {

// The limit holds per session within one day file.
constexpr std::size_t kMaxHosts = 300;
constexpr std::uint64_t kRetentionMs = 7776000000;  // 90 days

// The flusher thread waits on these until the process ends, so they are
// never destroyed: an exit must not pull them from under it.
std::mutex& pending_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
// Told of every visit recorded; the flusher waits on it.
std::condition_variable& pending_cv() {
  static auto* cv = new std::condition_variable;
  return *cv;
}
// Maps a session to its hosts and each host to its counts. Hold pending_mutex to read or change
// it.
Pending& pending_table() {
  static auto* table = new Pending;
  return *table;
}
// Day files have no lock of their own: flushes take turns.
std::mutex& flush_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

void add_counts(Visit& into, const Visit& visit) {
  // A count of zero marks an entry that holds nothing yet; its `first` is not a real time and must
  // not win the minimum.
  into.first = into.count == 0 ? visit.first : std::min(into.first, visit.first);
  into.last = std::max(into.last, visit.last);
  into.count += visit.count;
  into.agent += visit.agent;
  into.person += visit.person;
  into.page += visit.page;
  into.opened = into.opened || visit.opened;
}

// Adds the host's counts; a host not there yet is appended when `limit`
// leaves room, else counted in `other`.
void merge_into(AgentDomains& record, const Visit& visit, std::size_t limit) {
  auto same = std::find_if(record.hosts.begin(), record.hosts.end(),
                           [&](const Visit& kept) { return kept.host == visit.host; });
  if (same != record.hosts.end()) {
    add_counts(*same, visit);
  } else if (record.hosts.size() >= limit) {
    // This adds visits, not hosts: a host that finds no room and was visited 4 times adds 4. Hosts
    // already listed keep counting when the list is full.
    record.other += visit.count;
  } else {
    record.hosts.push_back(visit);
  }
}

// "YYYY-MM-DD.json" names, valid UTF-8: their day part.
std::optional<std::string> day_of_file(const std::string& name) {
  if (name.size() != 15 || !name.ends_with(".json") || !utf8::valid(name)) return std::nullopt;
  return name.substr(0, 10);
}

void remove_old_days(const path& folder, std::uint64_t now) {
  // Days written year first with fixed widths sort as text in date order, so comparing strings is
  // enough. The test on `now` keeps the unsigned subtraction from wrapping.
  const std::string cut_off = audit::day_of(now >= kRetentionMs ? now - kRetentionMs : 0);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::optional<std::string> day = day_of_file(entry.path().filename().native());
    if (day && *day < cut_off) std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

path dir() { return paths::voro_home() / "audit-domains"; }

namespace {

// The folder of the home the pending visits were made under, taken with the
// first of them: a flush that runs once the home has changed (a test's own
// ends) still writes them where they belong.
path& pending_folder() {
  static auto* folder = new path;
  return *folder;
}

void add_visit(const SessionId& session, const std::string& host, Cause cause, bool opened, std::uint64_t now) {
  std::lock_guard lock(pending_mutex());
  // Must come before the next line, which puts an entry in the table and so ends its being empty.
  if (pending_table().empty()) pending_folder() = dir();
  Visit& visit = pending_table()[session][host];
  // A count of zero means that operator[] has just created the entry.
  if (visit.count == 0) {
    visit.host = host;
    visit.first = now;
  }
  visit.last = std::max(visit.last, now);
  ++visit.count;
  switch (cause) {
    case Cause::Agent: ++visit.agent; break;
    case Cause::Person: ++visit.person; break;
    case Cause::Page: ++visit.page; break;
  }
  visit.opened = visit.opened || opened;
}

}  // namespace

void record_visit(const SessionId& session, const std::string& host, Cause cause, bool opened, std::uint64_t now) {
  add_visit(session, host, cause, opened, now);
  // The lock was released when add_visit returned, so the woken flusher can take it at once.
  pending_cv().notify_all();
}

Pending take_pending() {
  std::lock_guard lock(pending_mutex());
  return std::exchange(pending_table(), Pending{});
}

void merge_visit(AgentDomains& record, const Visit& visit) { merge_into(record, visit, kMaxHosts); }

// None means the file could not be read or understood; an empty list means there was nothing to
// read. write_days depends on the difference, as it sets the first kind of file aside. One invalid
// record makes the whole file count as damaged.
std::optional<std::vector<AgentDomains>> read_day_file(const path& folder, const std::string& day) {
  Result<std::optional<std::string>> text = versioned::read_file(folder / (day + ".json"));
  if (!text) return std::nullopt;
  if (!*text) return std::vector<AgentDomains>{};
  // Strict: a key given twice makes the file invalid.
  Result<nlohmann::ordered_json> list = json::parse(**text);
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<AgentDomains> records;
  for (const auto& element : *list) {
    Result<AgentDomains> record = proto::from_json<AgentDomains>(element);
    if (!record) return std::nullopt;
    records.push_back(std::move(record).value());
  }
  return records;
}

// For readers a damaged day counts as an empty one, and the file stays where it is.
std::vector<AgentDomains> read_day(const path& folder, const std::string& day) {
  std::optional<std::vector<AgentDomains>> records = read_day_file(folder, day);
  return records ? std::move(*records) : std::vector<AgentDomains>{};
}

std::optional<std::string> visit_host(std::string_view address) {
  UrlParts parts = classify_url(address);
  if (parts.scheme != "http" && parts.scheme != "https" && parts.scheme != "ws" && parts.scheme != "wss") {
    return std::nullopt;
  }
  if (parts.host.empty()) return std::nullopt;
  for (char& c : parts.host) {
    // Lower case gives a host one entry in the table however its address was typed.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::move(parts.host);
}

// The order of the tests decides between rival signs: a user who holds the browser comes before an
// acting agent, and recent input before an agent that acted earlier. With input at 5000 ms, a
// visit at 6000 still counts as Person and one at 6001 does not. Input dated after `now` is
// ignored, which also keeps the subtraction from wrapping.
Cause initiative(const Initiative& browser, std::uint64_t now) {
  if (browser.user_holds) return Cause::Person;
  if (browser.agent_acting) return Cause::Agent;
  if (browser.user_input_ms && now >= *browser.user_input_ms && now - *browser.user_input_ms <= 1000) {
    return Cause::Person;
  }
  if (browser.agent_acted) return Cause::Agent;
  return Cause::Page;
}

Result<std::string> write_list(const std::vector<AgentDomains>& records) {
  std::string out = "[";
  for (const AgentDomains& record : records) {
    Result<std::string> one = proto::to_json_text(record, json::Layout::Compact);
    if (!one) return std::move(one).error();
    // The text is longer than its opening bracket once a record has been added, so the first
    // record gets no comma and an empty list gives "[]".
    if (out.size() > 1) out += ",";
    out += *one;
  }
  return out + "]";
}

// Merges the visits into their day files, each of which is read, extended and replaced as a whole.
// An entry is filed whole under the day of its first visit, even if later ones fell after
// midnight. The first error ends the work: earlier days are already written, and old files are not
// removed in that call.
Status write_days(const path& folder, Pending pending, const vault::SecretIndex& index, std::uint64_t now,
                  const LookUp& look_up) {
  std::map<std::string, std::vector<std::pair<SessionId, Visit>>> by_day;
  for (auto& [session, hosts] : pending) {
    for (auto& [host, visit] : hosts) by_day[audit::day_of(visit.first)].emplace_back(session, std::move(visit));
  }
  for (auto& [day, visits] : by_day) {
    // Hosts are listed in the order they were first visited (the pending
    // table holds them by name), which also decides who finds room.
    std::stable_sort(visits.begin(), visits.end(),
                     [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    std::optional<std::vector<AgentDomains>> read = read_day_file(folder, day);
    if (!read) {
      // Its records are not ours to write over: the file is set aside.
      const path damaged = folder / (day + ".json");
      const std::string line = versioned::put_aside(damaged, "not a list of visited domains");
      audit::log_line(line);
      std::error_code error;
      // If the damaged file is still in place, writing would replace it, so the call stops.
      // symlink_status looks at the link itself, so a link whose target is gone still counts as
      // present.
      if (std::filesystem::symlink_status(damaged, error).type() != std::filesystem::file_type::not_found) {
        return Error("could not set aside " + damaged.string());
      }
      read.emplace();
    }
    std::vector<AgentDomains> records = std::move(*read);
    for (const auto& [session, visit] : visits) {
      auto record = std::find_if(records.begin(), records.end(),
                                 [&](const AgentDomains& r) { return r.session == session; });
      if (record == records.end()) {
        records.push_back(AgentDomains{session, std::nullopt, std::nullopt, std::nullopt, {}, 0});
        // push_back may move the records in memory, so the iterator is taken afresh.
        record = records.end() - 1;
      }
      // Labels are looked up while the record has no agent, so a session that look_up did not know
      // is tried again with its next visit. The name is masked against the secret index before it
      // is stored.
      if (!record->agent) {
        if (std::optional<SessionLabels> labels = look_up(session)) {
          std::string name = labels->agent;
          audit::mask_in_place(index, name);
          record->agent = std::move(name);
          record->cli = labels->cli;
          record->project = labels->project;
        }
      }
      merge_visit(*record, visit);
    }
    Result<std::string> text = write_list(records);
    if (!text) return std::move(text).error();
    VORO_TRY_STATUS(audit::replace_private(folder, day + ".json", *text));
  }
  remove_old_days(folder, now);
  return {};
}

std::vector<AgentDomains> query(const path& folder, const std::optional<std::string>& first_day) {
  std::vector<std::string> days;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::optional<std::string> day = day_of_file(entry.path().filename().native());
    if (day && (!first_day || *day >= *first_day)) days.push_back(*day);
  }
  // Directory order is unspecified. With the days sorted, hosts keep the order in which they first
  // appeared, and labels come from the earliest day that has them.
  std::sort(days.begin(), days.end());
  std::vector<AgentDomains> merged;
  for (const std::string& day : days) {
    for (AgentDomains& record : read_day(folder, day)) {
      auto into = std::find_if(merged.begin(), merged.end(),
                               [&](const AgentDomains& r) { return r.session == record.session; });
      if (into == merged.end()) {
        merged.push_back(std::move(record));
        continue;
      }
      // The limit applies to the files only; a merged answer may list more than 300 hosts.
      for (const Visit& visit : record.hosts) merge_into(*into, visit, SIZE_MAX);
      into->other += record.other;
      if (!into->agent) {
        into->agent = record.agent;
        into->cli = record.cli;
        into->project = record.project;
      }
    }
  }
  return merged;
}

void flush(const LookUp& look_up) {
  std::lock_guard lock(flush_mutex());
  path folder;
  Pending pending;
  {
    // This lock covers only the swap, so visits can be recorded while files are being written. The
    // folder is read under the same lock because it belongs to the table just taken.
    std::lock_guard taking(pending_mutex());
    pending = std::exchange(pending_table(), Pending{});
    folder = pending_folder();
  }
  if (pending.empty()) return;
  std::shared_ptr<const vault::SecretIndex> index = vault::current_index();
  Status written = write_days(folder, std::move(pending), *index, times::now_ms(), look_up);
  if (!written) audit::log_line("could not write the domains to the black box: " + written.error().text());
}

AgentDomains for_agent(const SessionId& session, const LookUp& look_up) {
  flush(look_up);
  for (AgentDomains& record : query(dir(), std::nullopt)) {
    if (record.session == session) return std::move(record);
  }
  return AgentDomains{session, std::nullopt, std::nullopt, std::nullopt, {}, 0};
}

void wait_for_visits() {
  std::unique_lock lock(pending_mutex());
  // The condition is tested before sleeping and after each wake-up, so a visit recorded before the
  // wait began is not missed.
  pending_cv().wait(lock, [] { return !pending_table().empty(); });
}

// The pause comes after the first visit, so that visits arriving during it are written in the same
// round. If another flush empties the table meanwhile, flush returns without touching a file.
void flusher_turn(const std::function<void()>& pause, const std::function<void()>& write) {
  wait_for_visits();
  pause();
  write();
}

void flusher_loop(LookUp look_up) {
  // sleep_for resumes a sleep that a signal cut short.
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::seconds(3)); };
  const auto write = [&look_up] { flush(look_up); };
  for (;;) flusher_turn(pause, write);
}

void start_flusher(LookUp look_up) {
  static std::once_flag once;
  // Later calls do nothing, and their look_up is not used. The thread is detached because
  // flusher_loop does not return.
  std::call_once(once, [&look_up] {
    try {
      crash::spawn("domains", [look_up = std::move(look_up)] { flusher_loop(look_up); }).detach();
    } catch (const std::system_error&) {
      // Without the thread, visits are still written by for_agent's flush.
    }
  });
}

}  // namespace domains
