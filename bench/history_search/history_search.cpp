// The search over sessions, in process: a daemon state with N Claude Code
// sessions whose transcripts (R records each, made from the lines of the
// hand-made Claude Code fixture) lie where the transcript locator finds
// them. Measured: the first (cold) search against parsing the
// same lines with the JSON parser alone; two-word searches once the indexes
// are built; a search after every transcript grew by 10 lines; and the
// memory the indexes hold.
//
//   history_search [--sessions N] [--records N] [--runs N] [--cold-runs N] [--fixture FILE]
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "cli/daemon/chat/locate.h"
#include "cli/daemon/history/history.h"
#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using harness::Clock;

constexpr double kWarmMedianTarget = 30, kWarmSlowestTarget = 60, kGrownTarget = 60, kColdFactor = 2;

struct Options {
  int sessions = 200;
  int records = 2000;
  int runs = 20;
  int cold_runs = 3;
  fs::path fixture = VORO_CLAUDE_FIXTURE;
};

// The query pairs. Each session talks about two of them, so that a query
// finds some sessions and not all; no other text holds these words.
const std::vector<std::pair<std::string, std::string>> kTopics = {
    {"deploy", "script"}, {"database", "migration"}, {"failing", "test"}, {"login", "token"},
    {"retry", "timeout"}, {"schema", "index"},       {"merge", "branch"}, {"parser", "stream"}};

// The free texts of a Claude Code line, reworded; ids, paths, names and
// kinds stay as the fixture has them.
const std::set<std::string, std::less<>> kTextKeys = {
    "text",   "content", "thinking",   "command",    "description", "summary",       "stdout", "stderr",
    "prompt", "title",   "activeForm", "new_string", "old_string",  "toolUseResult", "query"};
// Ids made unique per pass over the fixture, so that calls still meet their results.
const std::set<std::string, std::less<>> kIdKeys = {"uuid", "parentUuid", "leafUuid", "id", "tool_use_id",
                                                    "messageId"};

// Records made from the lines of the hand-made Claude Code transcript: the
// same shapes and sizes, one pass over its lines after another, with the
// words of their texts drawn afresh.
class Maker {
 public:
  Maker(std::uint64_t seed, const fs::path& fixture) : random_(seed) {
    std::ifstream in(fixture, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      nlohmann::ordered_json value = nlohmann::ordered_json::parse(line, nullptr, false);
      if (value.is_object()) lines_.push_back(std::move(value));
    }
    // A vocabulary like a project's: a few thousand words of which some are
    // common (Zipf).
    for (int i = 0; i < 6000; ++i) {
      std::string word;
      const std::size_t letters = 3 + pick(8);
      for (std::size_t k = 0; k < letters; ++k) word.push_back(static_cast<char>('a' + pick(26)));
      vocabulary_.push_back(std::move(word));
    }
    std::vector<double> weights;
    for (std::size_t i = 0; i < vocabulary_.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    zipf_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }

  bool empty() const { return lines_.empty(); }

  // Record `n` of session `session`, written at `at` (ms).
  std::string record(std::size_t session, std::uint64_t n, std::uint64_t at) {
    topics_ = {&kTopics[session % kTopics.size()], &kTopics[(session / kTopics.size() + 1 + session) % kTopics.size()]};
    nlohmann::ordered_json value = lines_[n % lines_.size()];
    rewrite(value, "", "-" + std::to_string(n / lines_.size()), at);
    return value.dump();
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  const std::string& word() {
    if (pick(12) == 0) {
      const auto* topic = topics_[pick(2)];
      return pick(2) == 0 ? topic->first : topic->second;
    }
    return vocabulary_[zipf_(random_)];
  }

  // `text` with each run of letters outside <tags> replaced by a drawn word.
  std::string reword(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool tag = false;
    for (std::size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (c == '<') tag = true;
      if (c == '>') tag = false;
      if (tag || !std::isalpha(static_cast<unsigned char>(c))) {
        out.push_back(c);
        ++i;
        continue;
      }
      while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
      out += word();
    }
    return out;
  }

  void rewrite(nlohmann::ordered_json& value, std::string_view key, const std::string& pass, std::uint64_t at) {
    if (value.is_object()) {
      for (auto& [k, v] : value.items()) rewrite(v, k, pass, at);
    } else if (value.is_array()) {
      for (auto& v : value) rewrite(v, key, pass, at);
    } else if (value.is_string()) {
      if (key == "timestamp") {
        value = stamp(at);
      } else if (kIdKeys.contains(key)) {
        value = value.get<std::string>() + pass;
      } else if (kTextKeys.contains(key)) {
        value = reword(value.get<std::string>());
      }
    }
  }

  static std::string stamp(std::uint64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm t{};
    ::gmtime_r(&seconds, &t);
    char out[80];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    return out;
  }

  std::mt19937_64 random_;
  std::vector<nlohmann::ordered_json> lines_;
  std::vector<std::string> vocabulary_;
  std::discrete_distribution<std::size_t> zipf_;
  std::array<const std::pair<std::string, std::string>*, 2> topics_{};
};

double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The time of parsing every line of `files` with the JSON parser alone,
// reading them as the index does.
double parse_alone_ms(const std::vector<fs::path>& files) {
  const Clock::time_point start = Clock::now();
  std::size_t objects = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      auto value = nlohmann::ordered_json::parse(line, nullptr, false);
      objects += value.is_object() ? 1 : 0;
    }
  }
  const double ms = ms_of(Clock::now() - start);
  if (objects == 0) std::printf("  (no line parsed)\n");
  return ms;
}

// The same lines through the transcript reader alone, for comparison.
double reader_alone_ms(const std::vector<fs::path>& files) {
  const Clock::time_point start = Clock::now();
  std::size_t items = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    chat::TranscriptReader reader(chat::TranscriptKind::Claude);
    while (std::getline(in, line)) items += chat::parse_transcript(reader, line).size();
  }
  const double ms = ms_of(Clock::now() - start);
  if (items == 0) std::printf("  (no item read)\n");
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void line(const char* what, double value, const char* unit, const std::string& target, bool met) {
  std::printf("  %-44s %9.1f %s  (target %s) %s\n", what, value, unit, target.c_str(), harness::verdict(met));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!harness::parse_flags(argc, argv,
                            {{"--sessions", [&](const std::string& v) { options.sessions = harness::at_least(v, 1); }},
                             {"--records", [&](const std::string& v) { options.records = harness::at_least(v, 1); }},
                             {"--runs", [&](const std::string& v) { options.runs = harness::at_least(v, 1); }},
                             {"--cold-runs",
                              [&](const std::string& v) { options.cold_runs = harness::at_least(v, 1); }},
                             {"--fixture", [&](const std::string& v) { options.fixture = v; }}},
                            "history_search [--sessions N] [--records N] [--runs N] [--cold-runs N] "
                            "[--fixture FILE]")) {
    return 2;
  }
  test_support::TempHome home;
  // Claude Code writes under the user's home; the locator looks there.
  const fs::path user_home = home.path() / "user";
  ::setenv("HOME", user_home.c_str(), 1);
  Maker maker(20261218, options.fixture);
  if (maker.empty()) {
    std::fprintf(stderr, "history_search: no records in %s\n", options.fixture.c_str());
    return 1;
  }
  auto state = std::make_shared<vorod::DaemonState>();
  std::vector<fs::path> files;
  std::vector<std::uint64_t> next(static_cast<std::size_t>(options.sessions), 0);
  const std::uint64_t start_at = 1'790'000'000'000;
  std::uint64_t bytes = 0;
  for (std::size_t s = 0; s < next.size(); ++s) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::Claude;
    info.cwd = home.path() / "app";
    info.agent_session = "agent-" + std::to_string(s);
    const fs::path file = vorod::chat::claude_transcript(paths::home_dir(), info.cwd, *info.agent_session);
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (int r = 0; r < options.records; ++r) {
      const std::uint64_t n = next[s]++;
      out << maker.record(s, n, start_at + n * 1000) << '\n';
    }
    out.close();
    bytes += fs::file_size(file);
    files.push_back(file);
    vorod::insert_session(*state, std::make_shared<vorod::Session>(info));
  }
  std::printf("== history search: %d Claude Code sessions, %d records each, %.1f MiB of transcripts "
              "(%.0f bytes a record)\n",
              options.sessions, options.records, static_cast<double>(bytes) / (1024.0 * 1024.0),
              static_cast<double>(bytes) / (static_cast<double>(options.sessions) * options.records));

  // The three legs run in turn, several times, and each gives its median:
  // on a shared machine one run of each says little.
  std::vector<double> alones, readers, colds;
  std::size_t found = 0;
  Clock::time_point t;
  for (int run = 0; run < options.cold_runs; ++run) {
    for (const vorod::SessionHandle& s : vorod::sessions(*state)) vorod::history::forget_session(s->info().id);
    alones.push_back(parse_alone_ms(files));
    readers.push_back(reader_alone_ms(files));
    t = Clock::now();
    found = vorod::history::search(*state, "deploy script").size();
    colds.push_back(ms_of(Clock::now() - t));
  }
  const double alone = median(alones), cold = median(colds);
  line("JSON parser alone over the same lines (median)", alone, "ms", "-", true);
  line("transcript reader alone, for comparison", median(readers), "ms", "-", true);
  char target[64];
  std::snprintf(target, sizeof target, "<= %.0f ms, %.0fx the parser", alone * kColdFactor, kColdFactor);
  line("first search (cold, median)", cold, "ms", target, cold <= alone * kColdFactor);
  std::printf("  hits: %zu; indexes hold %.1f MiB\n", found,
              static_cast<double>(vorod::history::indexes_memory()) / (1024.0 * 1024.0));

  std::vector<std::string> queries;
  for (const auto& [first, second] : kTopics) queries.push_back(first + " " + second);
  std::vector<double> warm;
  for (int i = 0; i < options.runs; ++i) {
    t = Clock::now();
    found += vorod::history::search(*state, queries[static_cast<std::size_t>(i) % queries.size()]).size();
    warm.push_back(ms_of(Clock::now() - t));
  }
  const double slowest = *std::max_element(warm.begin(), warm.end());
  line("two-word search, built indexes: median", median(warm), "ms", "< 30 ms", median(warm) < kWarmMedianTarget);
  line("two-word search, built indexes: slowest", slowest, "ms", "< 60 ms", slowest < kWarmSlowestTarget);

  std::vector<double> grown;
  for (int round = 0; round < 5; ++round) {
    for (std::size_t s = 0; s < next.size(); ++s) {
      std::ofstream out(files[s], std::ios::binary | std::ios::app);
      for (int r = 0; r < 10; ++r) {
        const std::uint64_t n = next[s]++;
        out << maker.record(s, n, start_at + n * 1000) << '\n';
      }
    }
    t = Clock::now();
    found += vorod::history::search(*state, queries[static_cast<std::size_t>(round) % queries.size()]).size();
    grown.push_back(ms_of(Clock::now() - t));
    t = Clock::now();
    found += vorod::history::search(*state, queries[static_cast<std::size_t>(round) % queries.size()]).size();
    std::printf("  grown round %d: %.1f ms, the same search again %.1f ms\n", round, grown.back(), ms_of(Clock::now() - t));
  }
  const double grown_slowest = *std::max_element(grown.begin(), grown.end());
  line("search after every transcript grew 10 lines", grown_slowest, "ms", "< 60 ms (slowest of 5)",
       grown_slowest < kGrownTarget);
  std::printf("  indexes hold %.1f MiB (%zu hits in all)\n",
              static_cast<double>(vorod::history::indexes_memory()) / (1024.0 * 1024.0), found);
  return 0;
}
