// Extensions in a whole daemon hosted on a thread of the test process, with
// a stand-in plug-in host in Python: what the real host never does (answer
// a command with a bare JSON number) and what no extension may get (a
// review's verdict), each through the road the daemon itself takes: the
// request arm for an app's command, the review's own delivery for the event.
//
// The daemon cannot stop without ending its process, so it lives until the
// test program ends, which then leaves at once with its result (each CTest
// case is a process of its own, with a home of its own).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/companion/link.h"
#include "cli/daemon/daemon.h"
#include "cli/daemon/plugins/table.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/team/review.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/proto/session.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Answers the start-up, writes each event it is sent to host.log beside it,
// answers the command "count" with the bare number 7 and any other with a
// toast, and any panel with a card.
constexpr const char kHost[] = R"py(#!/usr/bin/env python3
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
def note(text):
    with open(os.path.join(here, "host.log"), "a") as f:
        f.write(text + "\n")
sys.stdin.readline()
for line in sys.stdin:
    try:
        msg = json.loads(line)
    except ValueError:
        continue
    if "id" not in msg or "method" not in msg:
        continue
    method, params = msg["method"], msg.get("params") or {}
    result = {}
    if method == "initialize":
        result = {"protocolVersion": "2025-11-25"}
    elif method == "tools/list":
        result = {"tools": []}
    elif method == "voro/event":
        note("event " + json.dumps(params["event"]))
    elif method == "voro/command":
        result = 7 if params["command"] == "count" else {"Toast": "Count reset."}
    elif method == "voro/panel":
        result = {"Card": {"title": "Count", "fields": [], "tone": "Neutral"}}
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}) + "\n")
    sys.stdout.flush()
)py";

// Ends the program with its result once GoogleTest is done, before the exit
// handlers would tear down what the daemon's threads still use.
class LeaveAtTheEnd : public ::testing::EmptyTestEventListener {
 public:
  explicit LeaveAtTheEnd(fs::path home) : home_(std::move(home)) {}
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    std::error_code ec;
    fs::remove_all(home_, ec);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(unit.Passed() ? 0 : 1);
  }

 private:
  fs::path home_;
};

// The one daemon of this process, with the extension "counter" installed
// (command count and reset, inspector panel summary, event turn_done) on the
// stand-in host, in a fresh home.
class HostedPlugins {
 public:
  static HostedPlugins& get() {
    static HostedPlugins* one = [] {
      auto* made = new HostedPlugins();
      made->start();
      return made;
    }();
    return *one;
  }

  fs::path home() const { return home_->path(); }
  fs::path project() const { return home() / "work" / "app"; }
  std::shared_ptr<vorod::DaemonState> state() const { return companion::served_state(); }

  // The lines host.log starts with `prefix`, without it.
  std::vector<std::string> host_lines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream in(home_->read("bin/host.log"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }

 private:
  HostedPlugins() : home_(new test_support::TempHome()) {}

  void start() {
    test_support::become_terminal_user();
    const fs::path host = home_->write("bin/voro-plugin-host", kHost);
    ::chmod(host.c_str(), 0755);
    stand_in_ = new plugins::ScopedHostProgram(host);
    fs::create_directories(project());
    home_->write("plugins/counter/voro-plugin.toml",
                 "id = \"counter\"\nname = \"Counter\"\nversion = \"0.1.0\"\npublisher = \"voro-tests\"\n"
                 "api = \"0.1\"\nevents = [\"turn_done\"]\n\n"
                 "[[commands]]\nid = \"count\"\ntitle = \"Count\"\n\n"
                 "[[commands]]\nid = \"reset\"\ntitle = \"Reset\"\n\n"
                 "[[panels]]\nid = \"summary\"\ntitle = \"Counter\"\nplace = \"inspector\"\n"
                 "refresh_on = [\"turn_done\"]\n");
    plugins::Record record;
    record.id = "counter";
    record.version = "0.1.0";
    record.granted.events = {"turn_done"};
    Result<std::string> records = plugins::write_records({record});
    if (!records) throw std::runtime_error(records.error().text());
    home_->write("plugins/plugins.json", *records);
    // As a daemon started for a test: the login shell is not asked, nothing
    // reaches the network or the desktop, and its log (standard error) goes
    // to the home's log file.
    ::setenv("VORO_IT_PATH_ONLY", "1", 1);
    ::setenv("VORO_NO_NET", "1", 1);
    ::setenv("VORO_NO_NOTIFY", "1", 1);
    ::setenv("VORO_NO_BROWSER", "1", 1);
    const int log = ::open(paths::log_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) throw std::runtime_error("could not open the daemon log");
    ::close(log);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeaveAtTheEnd(home()));
    std::thread([] { (void)vorod::run(VORO_BINARY); }).detach();
    const bool up = test_support::wait_until(
        [] { return companion::served_state() != nullptr && plugins::find("counter").has_value(); },
        test_support::kPatience);
    if (!up) throw std::runtime_error("the hosted daemon did not load the extension");
  }

  test_support::TempHome* home_;                     // kept to the end of the process
  plugins::ScopedHostProgram* stand_in_ = nullptr;  // likewise
};

proto::SessionInfo session_in(const fs::path& project, const std::string& name) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = proto::AgentKind::Claude;
  info.name = name;
  info.project = project;
  info.cwd = project;
  info.status = proto::Status::Idle;
  info.cols = 80;
  info.rows = 24;
  return info;
}

std::string daemon_log() {
  std::ifstream in(paths::log_path());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs voro-dev to its end from outside the daemon's tree of processes, as
// from the user's own terminal: a process the test forks (and so the daemon
// hosted in it) would be taken for one of its agents. The grandchild keeps
// the test's controlling terminal, and is handed to init by its parent's exit.
voro_run::Ran dev_from_the_terminal(const std::vector<std::string>& args) {
  std::vector<std::string> words = {VORO_DEV};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, "", "pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    if (::fork() == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  int status = 0;
  if (child > 0) (void)::waitpid(child, &status, 0);
  // The output ends when the grandchild does.
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  return {0, text, ""};
}

// voro-dev's answer line: its name and its JSON.
std::pair<std::string, Json> answer_of(const voro_run::Ran& ran) {
  const std::size_t space = ran.out.find(' ');
  if (space == std::string::npos) return {ran.out + ran.err, Json()};
  return {ran.out.substr(0, space), Json::parse(ran.out.substr(space + 1), nullptr, false)};
}

TEST(HostedPlugins, ACommandAnsweredWithABareNumberIsNotUnderstood) {
  HostedPlugins& daemon = HostedPlugins::get();
  const std::string p = daemon.project().string();
  auto [name, outcome] = answer_of(dev_from_the_terminal({"plugin", "command", "8", "counter", "count", "--project", p}));
  ASSERT_EQ(name, "PluginOutcome") << outcome;
  EXPECT_EQ(outcome["req"], 8);
  ASSERT_TRUE(outcome["result"].contains("Err")) << outcome;
  const std::string said = outcome["result"]["Err"].get<std::string>();
  EXPECT_EQ(said.rfind("Counter answered something Voro does not understand: ", 0), 0u) << said;
  EXPECT_GT(said.size(), std::string("Counter answered something Voro does not understand: ").size()) << said;

  // The same host answers the next command as it should: the refusal was
  // the answer's, not the host's.
  auto [again, reset] = answer_of(dev_from_the_terminal({"plugin", "command", "9", "counter", "reset", "--project", p}));
  ASSERT_EQ(again, "PluginOutcome") << reset;
  EXPECT_EQ(reset["req"], 9);
  EXPECT_EQ(reset["result"], (Json{{"Ok", {{"Toast", "Count reset."}}}})) << reset;
}

TEST(HostedPlugins, AReviewsVerdictReachesNoExtension) {
  HostedPlugins& daemon = HostedPlugins::get();
  std::shared_ptr<vorod::DaemonState> state = daemon.state();
  ASSERT_TRUE(state);
  // Even an extension whose manifest (edited after install) and grant both
  // name review_done.
  ASSERT_TRUE(plugins::change("counter", [](plugins::InstalledPlugin& e) {
    e.manifest.events.push_back("review_done");
    e.record.granted.events.push_back("review_done");
    return true;
  }));
  proto::SessionInfo author = session_in(daemon.project(), "author");
  proto::SessionInfo reviewer = session_in(daemon.project(), "reviewer");
  reviewer.review_of = author.id;
  vorod::insert_session(*state, std::make_shared<vorod::Session>(author));
  auto reviewing = std::make_shared<vorod::Session>(reviewer);
  vorod::insert_session(*state, reviewing);

  // The reviewer's verdict reaches its author as a review does: that
  // publishes review_done. The author's next turn end goes the same road
  // after it, so once it has reached the host a review_done would have too.
  review::deliver(*state, *reviewing, "Approved.");
  events::publish(author, automation::Trigger::TurnDone);
  ASSERT_TRUE(test_support::wait_until([&] { return !daemon.host_lines("event ").empty(); }, test_support::kPatience))
      << daemon_log();
  const std::vector<std::string> events = daemon.host_lines("event ");
  ASSERT_EQ(events.size(), 1u) << events.back();
  const Json event = Json::parse(events[0]);
  EXPECT_EQ(event["topic"], "turn_done");
  ASSERT_EQ(event["agents"].size(), 1u);
  EXPECT_EQ(event["agents"][0]["id"], author.id.text());
  EXPECT_FALSE(reviewing->info().review_of) << "the review was delivered";
}

}  // namespace
