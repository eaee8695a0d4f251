/*
 * Keeps an append-only log of agent turns and quota readings, one JSON object a line, and derives
 * estimates from it. record_turn and record_limits build entries and hand them to append, which
 * encodes them and now and then shortens the file. The estimates go the other way: load decodes
 * what it can, and usage_rate or first_turn_estimate filters the entries in file order. Writers
 * share one process-wide LogState, whose mutex also covers the shortening, while readers take no
 * lock. Lines that do not decode are dropped, so a damaged line costs one sample and not the whole
 * log.
 */
#include "cli/daemon/forecast/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"
#include "core/proto/limits.h"
#include "core/times.h"
#include "core/versioned.h"

namespace forecast {
namespace {

constexpr std::uint64_t kRateWindowMs = 14ull * 24 * 60 * 60 * 1000;
// Two readings whose reset times differ by no more than this count as the same quota period, since
// the reported time may shift a little between snapshots.
constexpr std::uint64_t kSameResetMs = 5 * 60 * 1000;
constexpr std::uint64_t kPairWorkMs = 10 * 60 * 1000;
// Serves twice in first_turn_estimate: as the fewest samples that give an estimate, and as the
// index of the first sample checked against its predecessors.
constexpr std::size_t kMinSamples = 10;
constexpr std::size_t kSampleWindow = 30;
constexpr std::size_t kHitRing = 20;

// The one lock of the log: whole appends, the append counter and the last
// reading written per window.
struct LogState {
  std::mutex mutex;
  std::uint64_t appends = 0;
  std::map<std::string, std::uint64_t> last_reading;
};

LogState& log_state() {
  static LogState state;
  return state;
}

// The JSON library does the escaping, so a quote or backslash in a project path cannot break the
// line that encode puts together by hand.
std::string json_string(std::string_view text) {
  return json::dump(nlohmann::ordered_json(std::string(text)), json::Layout::Compact);
}

std::string float_text(float v) {
  // JSON has no form for infinity or NaN. decode_reading refuses the null written here, so such a
  // reading is never used.
  if (!std::isfinite(v)) return "null";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "null";
  return std::string(buf, end);
}

// Negative numbers, fractions and text count as missing, so a caller's single test for nullopt
// covers both an absent and an ill-typed member.
std::optional<std::uint64_t> unsigned_member(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> string_member(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<proto::AgentKind> agent_named(std::string_view name) {
  for (std::size_t i = 0; i < proto::enum_count<proto::AgentKind>; ++i) {
    // The cast relies on enum_names listing the names in the order of the enum's values, counted
    // from 0.
    if (proto::enum_names<proto::AgentKind>[i] == name) return static_cast<proto::AgentKind>(i);
  }
  return std::nullopt;
}

std::optional<Entry> decode_run(const nlohmann::ordered_json& body) {
  std::optional<std::uint64_t> at = unsigned_member(body, "at");
  std::optional<std::string> project = string_member(body, "project");
  std::optional<std::string> agent_name = string_member(body, "agent");
  std::optional<std::uint64_t> working = unsigned_member(body, "working_ms");
  auto first = body.find("first");
  if (!at || !project || !agent_name || !working || first == body.end() || !first->is_boolean()) {
    return std::nullopt;
  }
  std::optional<proto::AgentKind> agent = agent_named(*agent_name);
  if (!agent) return std::nullopt;
  // Run is filled by position, and `at` and `working_ms` have the same type, so swapping them
  // would compile without a word.
  return Run{std::move(*project), *at, *working, first->get<bool>(), *agent};
}

std::optional<Entry> decode_reading(const nlohmann::ordered_json& body) {
  std::optional<std::uint64_t> at = unsigned_member(body, "at");
  std::optional<std::string> window = string_member(body, "window");
  auto used = body.find("used");
  auto resets = body.find("resets_at");
  // `resets_at` must be present even when it is null. `used` may be any JSON number, because
  // float_text writes 42.0 as plain 42, which parses as an integer.
  if (!at || !window || used == body.end() || !used->is_number() || resets == body.end()) return std::nullopt;
  Reading reading;
  reading.at = *at;
  reading.window = std::move(*window);
  reading.used = static_cast<float>(used->get<double>());
  if (resets->is_number_unsigned()) {
    reading.resets_at = resets->get<std::uint64_t>();
  } else if (!resets->is_null()) {
    return std::nullopt;
  }
  return reading;
}

// Every 1000th append: a log past 20000 lines keeps its last 15000.
void trim(const std::filesystem::path& file) {
  // append calls this with the log's mutex held; otherwise a line appended between this read and
  // the rewrite would be lost.
  const std::optional<std::string> read = versioned::read_bytes_or_none(file);
  if (!read) return;
  const std::string& text = *read;
  // The views point into `read`, which therefore has to outlive them.
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (lines.size() <= kTrimAbove) return;
  std::string kept;
  // With 20500 lines the copy starts at index 5500 and keeps the newest 15000. Each gets a line
  // feed, even a last line that had none, so the next append starts on a line of its own.
  for (std::size_t i = lines.size() - kTrimKeep; i < lines.size(); ++i) {
    kept.append(lines[i]);
    kept += '\n';
  }
  // Owner-only, through a temporary file and a rename.
  (void)versioned::write_atomic(file, kept);
}

}  // namespace

std::string encode(const Entry& entry) {
  // The single outer key names the kind of entry, and decode picks its reader by it. A renamed key
  // here makes the lines already written unreadable unless decode still knows the old name.
  if (const Run* run = std::get_if<Run>(&entry)) {
    return "{\"run\":{\"at\":" + std::to_string(run->at) + ",\"project\":" + json_string(run->project) +
           ",\"agent\":\"" + std::string(proto::enum_name(run->agent)) + "\",\"first\":" +
           (run->first ? "true" : "false") + ",\"working_ms\":" + std::to_string(run->working_ms) + "}}";
  }
  const Reading& reading = std::get<Reading>(entry);
  return "{\"reading\":{\"at\":" + std::to_string(reading.at) + ",\"window\":" + json_string(reading.window) +
         ",\"used\":" + float_text(reading.used) +
         ",\"resets_at\":" + (reading.resets_at ? std::to_string(*reading.resets_at) : "null") + "}}";
}

std::optional<Entry> decode(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
  Result<nlohmann::ordered_json> parsed = json::parse(line);
  // Exactly one outer member is required, which also makes the begin() below valid.
  if (!parsed || !parsed->is_object() || parsed->size() != 1) return std::nullopt;
  auto it = parsed->begin();
  if (!it.value().is_object()) return std::nullopt;
  if (it.key() == "run") return decode_run(it.value());
  if (it.key() == "reading") return decode_reading(it.value());
  return std::nullopt;
}

std::uint64_t working_ms(const Timeline& timeline) {
  if (timeline.empty()) return 0;
  std::uint64_t end = timeline.back().first;
  std::uint64_t sum = 0;
  // Walks back from the second newest change; `end` is when the status under inspection stopped.
  // Take Working at 0, NeedsInput at 60000, Working at 90000 and another status at 150000: the
  // walk adds 60000, skips the 30000 of waiting, adds 60000 and returns 120000.
  for (auto it = std::next(timeline.rbegin()); it != timeline.rend(); ++it) {
    const auto& [at, status] = *it;
    if (status == proto::Status::Working) {
      // If the clock was set back, a change can carry a later time than its successor. It then
      // adds nothing, where the unsigned subtraction would wrap to a huge number.
      if (at <= end) sum += end - at;
      end = at;
    } else if (status == proto::Status::NeedsInput) {
      end = at;
    } else {
      break;
    }
  }
  return sum;
}

void record_turn(const std::string& project, proto::AgentKind agent, bool first, const Timeline& timeline) {
  if (agent == proto::AgentKind::Shell || agent == proto::AgentKind::Custom) return;
  std::uint64_t worked = working_ms(timeline);
  // A turn of zero length would otherwise enter the first-turn samples as one minute.
  if (worked == 0) return;
  append(Run{project, times::now_ms(), worked, first, agent});
}

void record_limits(const std::vector<proto::LimitWindow>& windows, std::uint64_t at) {
  for (const proto::LimitWindow& window : windows) {
    // A window with a scope covers only part of the account, so it gets no reading.
    if (window.scope) continue;
    {
      // This block must end before append is called: append locks the same mutex, which is not
      // recursive.
      LogState& state = log_state();
      std::lock_guard lock(state.mutex);
      auto [it, added] = state.last_reading.try_emplace(window.id, at);
      // The same snapshot can arrive more than once. The map lives only as long as the process,
      // but a duplicate written after a restart does no harm: no run fits between two readings of
      // equal time, so usage_rate skips that pair.
      if (!added && it->second == at) continue;
      it->second = at;
    }
    append(Reading{window.resets_at, window.id, at, window.used_percent});
  }
}

void append(const Entry& entry) {
  std::string line = encode(entry);
  line += '\n';
  std::filesystem::path file = paths::forecast_path();
  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  int fd = paths::open_private_append(file);
  // The line and its line feed go out in one write, under the lock, so threads of this process
  // cannot mix their lines.
  if (fd >= 0) {
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
  // Counts calls in this process, not lines in the file, and goes up even when the file could not
  // be opened.
  if (++state.appends >= kTrimEvery) {
    state.appends = 0;
    trim(file);
  }
}

std::vector<Entry> load() {
  std::vector<Entry> entries;
  (void)versioned::read_lines(paths::forecast_path(), 0, versioned::LastLine::Taken,
                              [&](std::string_view line, std::uint64_t) {
                                if (std::optional<Entry> entry = decode(line)) {
                                  entries.push_back(std::move(*entry));
                                }
                                return true;
                              });
  return entries;
}

std::optional<float> usage_rate(const std::vector<Entry>& entries, std::string_view window, proto::AgentKind agent,
                                std::uint64_t now) {
  // Clamped to 0 because the subtraction would wrap for a `now` smaller than the window.
  const std::uint64_t cutoff = now > kRateWindowMs ? now - kRateWindowMs : 0;
  std::vector<const Reading*> readings;
  std::vector<const Run*> runs;
  for (const Entry& entry : entries) {
    if (const Reading* r = std::get_if<Reading>(&entry)) {
      if (r->window == window && r->at >= cutoff) readings.push_back(r);
    } else {
      const Run& run = std::get<Run>(entry);
      if (run.agent == agent && run.at >= cutoff) runs.push_back(&run);
    }
  }
  if (readings.size() < 2 || runs.empty()) return std::nullopt;
  float used_total = 0;
  float minutes_total = 0;
  int pairs = 0;
  // Compares neighbours in file order; nothing is sorted here, so the entries have to come oldest
  // first.
  for (std::size_t i = 0; i + 1 < readings.size(); ++i) {
    const Reading& a = *readings[i];
    const Reading& b = *readings[i + 1];
    // A falling fill means that the quota was renewed in between, so the difference says nothing
    // about use.
    if (a.used > b.used) continue;
    // When either reading has no reset time, only the falling-fill test above can tell two periods
    // apart.
    if (a.resets_at && b.resets_at) {
      std::uint64_t gap = *a.resets_at > *b.resets_at ? *a.resets_at - *b.resets_at : *b.resets_at - *a.resets_at;
      if (gap > kSameResetMs) continue;
    }
    std::uint64_t work = 0;
    for (const Run* run : runs) {
      // The interval excludes its start and includes its end, so a run logged at the very time of
      // a reading counts in one pair and not in two. A run counts whole at the time it was logged,
      // even if it began before `a`.
      if (run->at > a.at && run->at <= b.at) work += run->working_ms;
    }
    if (work < kPairWorkMs) continue;
    used_total += b.used - a.used;
    minutes_total += static_cast<float>(work) / 60000.0f;
    ++pairs;
  }
  if (pairs < 5 || minutes_total <= 0) return std::nullopt;
  // Dividing the totals weighs each pair by its work. Five pairs that each rise 3 points over 30
  // working minutes give 15 / 150 = 0.1 points a minute.
  return used_total / minutes_total;
}

std::optional<float> usage_rate(std::string_view window, proto::AgentKind agent) {
  return usage_rate(load(), window, agent, times::now_ms());
}

// Taken by value because the list is sorted in place. It must not be empty, since even index 0
// would then lie outside it. For 10 values the ranks are 2, 5 and 8, so the results are the
// elements at indexes 1, 4 and 7.
std::array<std::uint32_t, 3> percentiles(std::vector<std::uint32_t> minutes) {
  std::sort(minutes.begin(), minutes.end());
  const std::size_t n = minutes.size();
  auto at = [&](std::size_t q_percent) {
    // ceil(q × n) − 1 in whole numbers, kept inside the list.
    std::size_t rank = (q_percent * n + 99) / 100;
    std::size_t index = rank == 0 ? 0 : rank - 1;
    return minutes[std::min(index, n - 1)];
  };
  return {at(20), at(50), at(80)};
}

std::optional<std::array<std::uint32_t, 3>> first_turn_estimate(const std::vector<Entry>& entries,
                                                                 const std::string& project,
                                                                 proto::AgentKind agent) {
  std::vector<std::uint32_t> samples;
  for (const Entry& entry : entries) {
    const Run* run = std::get_if<Run>(&entry);
    if (!run || !run->first || run->agent != agent || !paths::same_path(run->project, project)) continue;
    // Rounds to the nearest minute, with at least 1: 90000 ms gives 2, 89999 ms gives 1 and 20000
    // ms also gives 1.
    std::uint64_t minutes = std::max<std::uint64_t>(1, (run->working_ms + 30000) / 60000);
    samples.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(minutes, UINT32_MAX)));
  }
  const std::size_t n = samples.size();
  if (n < kMinSamples) return std::nullopt;
  // The range that would have been forecast just before sample `end`: it sees only earlier
  // samples, at most the latest 30.
  auto window_before = [&](std::size_t end) {
    std::size_t begin = end > kSampleWindow ? end - kSampleWindow : 0;
    return percentiles(std::vector<std::uint32_t>(samples.begin() + begin, samples.begin() + end));
  };
  bool trusted = true;
  std::deque<bool> ring;
  // Replays history: each sample from the eleventh on is checked against the range its
  // predecessors gave. The verdict needs 20 checks, so with fewer than 30 samples the estimate
  // stands unjudged.
  for (std::size_t i = kMinSamples; i < n; ++i) {
    auto [low, middle, high] = window_before(i);
    (void)middle;
    ring.push_back(low <= samples[i] && samples[i] <= high);
    if (ring.size() > kHitRing) ring.pop_front();
    if (ring.size() != kHitRing) continue;
    float rate = static_cast<float>(std::count(ring.begin(), ring.end(), true)) / static_cast<float>(kHitRing);
    // Trust is lost below 10 hits in 20 and comes back only at 12, so a rate hovering around one
    // half does not switch the estimate on and off with each turn.
    if (rate < 0.5f && trusted) {
      trusted = false;
    } else if (!trusted && rate >= 0.6f) {
      trusted = true;
    }
  }
  if (!trusted) return std::nullopt;
  return window_before(n);
}

std::optional<std::array<std::uint32_t, 3>> first_turn_minutes(const std::string& project, proto::AgentKind agent) {
  return first_turn_estimate(load(), project, agent);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> first_turn_range(const std::string& project,
                                                                        proto::AgentKind agent) {
  std::optional<std::array<std::uint32_t, 3>> minutes = first_turn_minutes(project, agent);
  if (!minutes) return std::nullopt;
  return std::pair{(*minutes)[0], (*minutes)[2]};
}

}  // namespace forecast
