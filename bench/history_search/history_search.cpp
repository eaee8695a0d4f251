// The search over sessions, in process: a daemon state with N Claude Code
// sessions whose transcripts (R records each) lie where the transcript
// locator finds them. Measured: the first (cold) search against parsing the
// same lines with the JSON parser alone; two-word searches once the indexes
// are built; a search after every transcript grew by 10 lines; and the
// memory the indexes hold.
//
//   history_search [--sessions N] [--records N] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "cli/daemon/history/history.h"
#include "cli/daemon/session.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using harness::Clock;

constexpr double kWarmMedianTarget = 30, kWarmSlowestTarget = 60, kGrownTarget = 60, kColdFactor = 2;

struct Options {
  int sessions = 200;
  int records = 2000;
  int runs = 20;
};

const std::vector<std::string> kWords = {
    "the",     "deploy",  "script",  "database", "migration", "test",    "failing", "fix",     "server",  "config",
    "build",   "error",   "user",    "login",    "cache",     "request", "timeout", "retry",   "branch",  "merge",
    "review",  "schema",  "index",   "query",    "function",  "return",  "value",   "update",  "please",  "check",
    "module",  "import",  "handler", "router",   "session",   "token",   "refresh", "payload", "parser",  "stream",
    "compile", "warning", "header",  "footer",   "layout",    "style",   "button",  "modal",   "network", "worker"};

class Maker {
 public:
  explicit Maker(std::uint64_t seed) : random_(seed) {
    // A vocabulary like a project's: a few thousand words of which some
    // are common (Zipf), the query words among the moderately common.
    for (int i = 0; i < 6000; ++i) {
      std::string word;
      const std::size_t letters = 3 + pick(8);
      for (std::size_t k = 0; k < letters; ++k) word.push_back(static_cast<char>('a' + pick(26)));
      vocabulary_.push_back(std::move(word));
    }
    for (std::size_t i = 0; i < kWords.size(); ++i) vocabulary_[20 + i * 7] = kWords[i];
    std::vector<double> weights;
    for (std::size_t i = 0; i < vocabulary_.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    zipf_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }

  // Text of about `length` bytes from the vocabulary.
  std::string text(std::size_t length) {
    std::string out;
    while (out.size() < length) {
      if (!out.empty()) out += pick(12) == 0 ? ". " : " ";
      std::string word = vocabulary_[zipf_(random_)];
      if (pick(10) == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      out += word;
    }
    return out;
  }
  // A length drawn like the texts of real transcripts: mostly short, a few long.
  std::size_t length(std::size_t median) {
    std::lognormal_distribution<double> d(std::log(static_cast<double>(median)), 1.0);
    return std::clamp<std::size_t>(static_cast<std::size_t>(d(random_)), 8, 20000);
  }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  // One transcript record: a prompt, a reply, a command call or its result.
  std::string record(std::uint64_t n, std::uint64_t at) {
    const std::string uuid = "r" + std::to_string(n);
    const std::string head = R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/u/app",)"
                             R"("sessionId":"s","version":"2.0.1","uuid":")" +
                             uuid + R"(","timestamp":")" + stamp(at) + R"(",)";
    const std::string call = "t" + std::to_string(n / 4);
    switch (n % 4) {
      case 0:
        return head + R"("type":"user","message":{"role":"user","content":)" + quote(text(length(120))) + "}}";
      case 1:
        return head + R"("type":"assistant","message":{"id":"m)" + std::to_string(n) +
               R"(","role":"assistant","content":[{"type":"text","text":)" + quote(text(length(400))) +
               R"(}],"usage":{"input_tokens":12,"output_tokens":300}}})";
      case 2:
        return head + R"("type":"assistant","message":{"id":"m)" + std::to_string(n) +
               R"(","role":"assistant","content":[{"type":"tool_use","id":")" + call +
               R"(","name":"Bash","input":{"command":)" + quote("npm run " + text(length(30))) +
               R"(,"description":)" + quote(text(length(40))) + "}}]}}";
      default:
        return head + R"("type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" +
               call + R"(","content":)" + quote(text(length(800))) + R"(,"is_error":false}]}})";
    }
  }

 private:
  static std::string quote(const std::string& s) { return nlohmann::json(s).dump(); }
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
  std::vector<std::string> vocabulary_;
  std::discrete_distribution<std::size_t> zipf_;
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
                             {"--runs", [&](const std::string& v) { options.runs = harness::at_least(v, 1); }}},
                            "history_search [--sessions N] [--records N] [--runs N]")) {
    return 2;
  }
  test_support::TempHome home;
  auto state = std::make_shared<vorod::DaemonState>();
  Maker maker(20261218);
  std::vector<fs::path> files;
  std::vector<std::uint64_t> next(static_cast<std::size_t>(options.sessions), 0);
  const std::uint64_t start_at = 1'790'000'000'000;
  std::uint64_t bytes = 0;
  for (std::size_t s = 0; s < next.size(); ++s) {
    const fs::path file = home.path() / "projects" / ("session-" + std::to_string(s) + ".jsonl");
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (int r = 0; r < options.records; ++r) {
      const std::uint64_t n = next[s]++;
      out << maker.record(n, start_at + n * 1000) << '\n';
    }
    out.close();
    bytes += fs::file_size(file);
    files.push_back(file);
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::Claude;
    info.cwd = home.path();
    auto session = std::make_shared<vorod::Session>(info);
    session->lock()->transcript_path = file;
    vorod::insert_session(*state, session);
  }
  std::printf("== history search: %d Claude Code sessions, %d records each, %.1f MiB of transcripts\n",
              options.sessions, options.records, static_cast<double>(bytes) / (1024.0 * 1024.0));

  const double alone = parse_alone_ms(files);
  const double reader = reader_alone_ms(files);
  Clock::time_point t = Clock::now();
  std::size_t found = vorod::history::search(*state, "deploy script").size();
  const double cold = ms_of(Clock::now() - t);
  line("JSON parser alone over the same lines", alone, "ms", "-", true);
  line("transcript reader alone, for comparison", reader, "ms", "-", true);
  char target[64];
  std::snprintf(target, sizeof target, "<= %.0f ms, %.0fx the parser", alone * kColdFactor, kColdFactor);
  line("first search (cold)", cold, "ms", target, cold <= alone * kColdFactor);
  std::printf("  hits: %zu; indexes hold %.1f MiB\n", found,
              static_cast<double>(vorod::history::indexes_memory()) / (1024.0 * 1024.0));

  const std::vector<std::string> queries = {"deploy script", "database migration", "failing test", "login token",
                                            "retry timeout", "schema index",       "merge branch", "parser stream"};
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
        out << maker.record(n, start_at + n * 1000) << '\n';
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
