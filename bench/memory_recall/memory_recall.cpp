// Recall over a project's memory, in process: a store of N items (by default
// 10,000, twenty times what the merge admits, so that the search has far more
// to rank than any real store) with reasons and files. Measured: a warm recall
// (search, thresholds, item lines and redaction) against a built index; the
// first recall after a publish, which builds the index again; and the merge
// of a new item into a full store of 500. Then, against a running daemon,
// one voro_recall through `voro mcp` in a git project whose store is full,
// beside one voro_list_agents call of the same tool server; each run
// alternates which of the two goes first, after a warm-up.
//
//   memory_recall [--items N] [--runs N] [--voro PATH]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "bench/memory_items.h"
#include "bench/timed_run.h"
#include "bench/voro_server.h"
#include "core/json.h"
#include "core/memory/guards.h"
#include "core/memory/merge.h"
#include "core/memory/search.h"
#include "core/memory/text.h"
#include "core/paths.h"
#include "core/proto/memory_store.h"
#include "core/vault/index.h"
#include "tests/support/temp_home.h"

// POSIX leaves this declaration to the program. ToolServer::start passes it to posix_spawn, so
// each `voro mcp` inherits the environment as it stands at that moment, with changes made since
// main began.
extern char** environ;

namespace {

using harness::Clock;
using timed_run::ms;
using timed_run::quantile;

namespace fs = std::filesystem;

// Milliseconds, and a value equal to the target is a miss, since line() compares with <. The ratio
// below it is judged with <=.
constexpr double kWarmMedianTarget = 1, kWarmSlowestTarget = 3, kFirstTarget = 50, kMergeTarget = 1;
constexpr double kRecallOverListTarget = 1.5;
// Rounds numbered -5 to -1 in through_tool_server: they run in full, and only their times are
// dropped.
constexpr int kWarmUp = 5;

// Item `n` with a glob beside its file, as many stored items have.
memory::Memory make_item(std::mt19937& random, int n) {
  memory::Memory m = memory_items::item(random, n);
  // The glob has to stay the last entry, because remembering_project takes files.back() and cuts
  // three characters off its front.
  m.files.push_back("**/" + memory_items::word(random) + ".ts");
  return m;
}

// `goal` is only printed and `target` only compared, so the two have to be changed together.
void line(const char* what, double value, double target, const char* goal) {
  std::printf("  %-44s %9.3f ms  (target %s) %s\n", what, value, goal, harness::verdict(value < target));
}

// Each message ends in a newline, since the protocol is one JSON value a line. answer() doesn't
// compare ids, so requests and answers pair up by order alone: each request needs its own answer()
// before the next one is timed.
constexpr const char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"bench","version":"1"}}})"
    "\n";
// A notification has no id and gets no answer; waiting for one here would run into the timeout.
constexpr const char kInitialized[] = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
constexpr const char kList[] = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n";
constexpr const char kListAgents[] =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"voro_list_agents","arguments":{}}})" "\n";
// The query shares "postgres" and "port" with the note planted as item 7 but leaves out 5433, so
// that number in the answer can only come from the store.
constexpr const char kRecall[] =
    R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"voro_recall",)"
    R"("arguments":{"query":"postgres port"}}})" "\n";

// One `voro mcp` in a folder, spoken to line by line.
class ToolServer {
 public:
  // Closing the child's input comes first, because end of input is what tells it to finish.
  // Waiting before that would leave both processes waiting for each other. The wait then reaps the
  // child, so rounds neither overlap nor leave zombies behind.
  ~ToolServer() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      int status = 0;
      // A signal such as Ctrl-C can cut waitpid short with EINTR, and the child would then stay
      // unreaped without the retry.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  Status start(const fs::path& voro, const fs::path& folder) {
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held a copy of
    // in[1], its own input would never reach the end when the parent closes.
    if (::pipe2(in, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return Error(std::string("pipe: ") + std::strerror(errno));
    }
    // Stored before the spawn, so that the destructor closes both ends even when starting the
    // program fails.
    in_ = in[1];
    out_ = out[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so descriptors 0 and 1 survive the exec while the
    // originals close.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Only the child changes folder, and it does so before the exec, so a relative `voro` would be
    // looked up from `folder`.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const std::string program = voro.string();
    char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("mcp"), nullptr};
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args, environ);
    // The child has its own copies by now. An out[1] left open here would keep read() from ever
    // reporting the end of the output, and a dead server would look like a slow one.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // posix_spawn returns the error number itself and doesn't report through errno, hence
    // strerror(rc).
    if (rc != 0) return Error("starting " + program + " mcp: " + std::strerror(rc));
    return {};
  }

  void send(const char* line) { (void)!::write(in_, line, std::strlen(line)); }

  // The next answer line, within 30 s; notifications are passed over.
  Result<nlohmann::json> answer() {
    // Whole lines are taken from buffer_ first, and the pipe is read only when none is left. One
    // read can bring several lines or half of one; the rest waits in buffer_ for the next pass or
    // call. The 30 s applies to each wait for more bytes, not to the answer as a whole.
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        // With the last argument false, bad JSON gives a discarded value instead of an exception.
        // The line is erased before that is checked, so it can't be read twice.
        nlohmann::json value = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (value.is_discarded()) return Error("voro mcp wrote a line that is not JSON");
        // Answers carry "result" or "error"; only requests and notifications carry "method".
        if (value.contains("method")) continue;
        return value;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return Error("voro mcp did not answer within 30 s");
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Error("voro mcp ended its output");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The time from sending `request` to its answer, and the answer's text;
  // an error when the answer is an error result.
  Result<std::pair<double, std::string>> call(const char* request) {
    // The clock covers the write, the server's work, the read and the JSON parse, but not the look
    // into the result below.
    const Clock::time_point asked = Clock::now();
    send(request);
    Result<nlohmann::json> got = answer();
    if (!got) return std::move(got).error();
    const double took = ms(Clock::now() - asked);
    // For an answer with "error" and no "result", operator[] adds a null here. The null has no
    // content and isn't an object, so the call ends as an error with empty text.
    const nlohmann::json& result = (*got)["result"];
    std::string text;
    if (result.contains("content") && !result["content"].empty()) text = result["content"][0].value("text", "");
    if (!result.is_object() || result.value("isError", false)) return Error("the call failed: " + text);
    return std::pair<double, std::string>{took, text};
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A git project whose store holds the 500 items the merge admits. Their
// files are patterns, which the recall never looks up on disk.
Result<fs::path> remembering_project(const test_support::TempHome& home, std::mt19937& random) {
  const fs::path project = home.path() / "project";
  fs::create_directories(project);
  Result<timed_run::Run> init = timed_run::run_once({"git", "init", "-q", project.string()});
  if (!init) return std::move(init).error();
  memory::Store store;
  store.project = project;
  for (int n = 0; n < static_cast<int>(memory::kMaxItems); ++n) {
    memory::Memory m = make_item(random, n);
    m.files = {"**/" + m.files.back().substr(3)};
    store.items.push_back(std::move(m));
  }
  store.items[7].text = "API tests need Postgres 16 on port 5433";
  nlohmann::ordered_json value;
  if (Status encoded = proto::to_json(store, value); !encoded) return std::move(encoded).error();
  value["version"] = 1;
  const fs::path folder = home.path() / "memory";
  fs::create_directories(folder);
  // Replaces the whole mode, so the folder ends up 0700 whatever the umask was.
  fs::permissions(folder, fs::perms::owner_all);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the caller starts the daemon.
  std::ofstream(folder / (paths::project_key(project) + ".json"), std::ios::binary)
      << json::dump(value, json::Layout::Indented);
  return project;
}

// Medians of one voro_recall and one voro_list_agents call through `voro mcp`.
Status through_tool_server(const fs::path& voro, int runs, std::mt19937& random) {
  // Declared before the daemon, so it is destroyed after it and the folder outlives the daemon
  // object.
  test_support::TempHome home;
  Result<fs::path> project = remembering_project(home, random);
  if (!project) return std::move(project).error().context("the project's store");
  Result<bench::VoroServer> daemon = bench::VoroServer::start(voro);
  if (!daemon) return std::move(daemon).error();
  std::vector<double> recalls, lists;
  std::string recalled;
  // Each round starts a new `voro mcp` and completes the handshake and tools/list before timing,
  // so start-up isn't part of either figure.
  for (int i = -kWarmUp; i < runs && !harness::interrupted(); ++i) {
    ToolServer server;
    VORO_TRY_STATUS(server.start(voro, *project));
    server.send(kInitialize);
    if (Result<nlohmann::json> init = server.answer(); !init) return std::move(init).error();
    server.send(kInitialized);
    server.send(kList);
    if (Result<nlohmann::json> list = server.answer(); !list) return std::move(list).error();
    Result<std::pair<double, std::string>> recall = Error(""), listed = Error("");
    // Round -5 is odd and lists first, round 0 recalls first. With 20 measured rounds each order
    // comes up ten times, so neither call gains from always following the other.
    if ((i & 1) == 0) {
      recall = server.call(kRecall);
      listed = server.call(kListAgents);
    } else {
      listed = server.call(kListAgents);
      recall = server.call(kRecall);
    }
    if (!recall) return std::move(recall).error().context("voro_recall");
    if (!listed) return std::move(listed).error().context("voro_list_agents");
    // Comes after the error checks, so a failure during warm-up also ends the measurement.
    if (i < 0) continue;
    recalls.push_back(recall->first);
    lists.push_back(listed->first);
    recalled = recall->second;
  }
  // Reached when an interrupt comes before the first measured round: there is no median to take,
  // and main reports the interrupt through its exit code.
  if (recalls.empty()) return {};
  if (recalled.find("5433") == std::string::npos) return Error("the recall did not find the note: " + recalled);
  const double recall_ms = quantile(recalls, 0.5), list_ms = quantile(lists, 0.5);
  std::printf("  through voro mcp, medians of %d runs: voro_recall %.3f ms, voro_list_agents %.3f ms\n", runs,
              recall_ms, list_ms);
  const double ratio = recall_ms / list_ms;
  std::printf("  %-44s %9.3f x   (target <= %.1f x) %s\n", "one voro_recall / one voro_list_agents", ratio,
              kRecallOverListTarget, harness::verdict(ratio <= kRecallOverListTarget));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  int items_wanted = 10'000;
  int runs = 400;
  std::optional<std::string> voro_given;
  if (!harness::parse_flags(argc, argv,
                            {{"--items", [&](const std::string& v) { items_wanted = harness::at_least(v, 1); }},
                             {"--runs", [&](const std::string& v) { runs = harness::at_least(v, 10); }},
                             {"--voro", [&](const std::string& v) { voro_given = v; }}},
                            "memory_recall [--items N] [--runs N] [--voro PATH]")) {
    return 2;
  }
  harness::catch_interrupts();
  // The fixed seed gives the same items on every run with the same flags. The generator is shared
  // by all parts below, so an added draw changes the data of those after it.
  std::mt19937 random(11);
  std::vector<memory::Memory> items;
  for (int n = 0; n < items_wanted; ++n) items.push_back(make_item(random, n));
  const std::vector<std::string> queries = {"postgres port", "deploy script", "redis cache timeout", "login token",
                                            "bundle esbuild", "failing test retry"};

  std::vector<double> first;
  // 400 runs give 10 rounds here; anything under 160 gives the minimum of 3.
  for (int r = 0; r < std::max(3, runs / 40); ++r) {
    const auto start = Clock::now();
    const memory::SearchIndex index = memory::build_index(items);
    (void)memory_items::recall(index, items, queries[static_cast<std::size_t>(r) % queries.size()]);
    first.push_back(ms(Clock::now() - start));
  }
  const memory::SearchIndex index = memory::build_index(items);
  std::vector<double> warm;
  std::size_t bytes = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    bytes += memory_items::recall(index, items, queries[static_cast<std::size_t>(r) % queries.size()]).size();
    warm.push_back(ms(Clock::now() - start));
  }

  memory::Store full;
  for (int n = 0; n < 500; ++n) full.items.push_back(make_item(random, n));
  std::vector<double> merges;
  for (int r = 0; r < runs; ++r) {
    // Copied afresh and outside the clock, so each merge meets exactly 500 items and not a store
    // grown by earlier rounds.
    memory::Store store = full;
    memory::Memory fresh = make_item(random, 100'000 + r);
    const auto start = Clock::now();
    (void)memory::merge(store, std::move(fresh));
    merges.push_back(ms(Clock::now() - start));
  }

  std::printf("== memory recall: %d items, %d runs (%zu answer bytes)\n", items_wanted, runs, bytes);
  line("warm recall, median", quantile(warm, 0.5), kWarmMedianTarget, "< 1 ms");
  line("warm recall, p99", quantile(warm, 0.99), kWarmSlowestTarget, "< 3 ms");
  line("first recall after a publish, median", quantile(first, 0.5), kFirstTarget, "< 50 ms");
  line("merge into 500 items, median", quantile(merges, 0.5), kMergeTarget, "< 1 ms");
  std::fflush(stdout);

  if (!voro_given) {
    // This program lives in bench/memory_recall/ of the build tree, voro at its top.
    std::error_code ec;
    // Three steps up: /b/bench/memory_recall/memory_recall gives /b. If the link can't be read, ec
    // is set and voro_given stays empty for harness::voro_binary to settle.
    const fs::path top = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path().parent_path();
    if (!ec && fs::exists(top / "voro", ec)) voro_given = (top / "voro").string();
  }
  Result<fs::path> voro = harness::voro_binary(voro_given);
  // 400 runs become 20 rounds, and 200 or fewer become 10.
  Status served = voro ? through_tool_server(*voro, std::max(10, runs / 20), random) : Status(std::move(voro).error());
  if (!served) std::printf("  through voro mcp: not measured: %s\n", served.error().text().c_str());
  // 130 is the shell's code for a program ended by SIGINT (128 + 2). Missed targets and an
  // unmeasured tool server still exit with 0.
  return harness::interrupted() ? 130 : 0;
}
