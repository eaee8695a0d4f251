// The screen workers against helpers of the test's own: small shell scripts
// standing in for voro-ai where a real one cannot show the case (time
// limits, bad output), each stopped and reaped by the code under test.
#include "menubar/screen/screen.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using proto::AgentKind;
using proto::SessionInfo;
using proto::Status;

// The main loop's side of the channel, as a test sees it.
struct Loop {
  std::shared_ptr<mac::CmdChannel> commands = std::make_shared<mac::CmdChannel>();
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
  screen::Sink sink() {
    return {commands, [w = wakes] { ++*w; }};
  }
  std::optional<mac::Cmd> next() { return commands->recv_for(test_support::kPatience); }
};

// A folder for scripted helpers. Each helper notes its pid in "pids"; one
// still running when the test ends (it failed midway) is killed then. The
// code under test reaps it.
class Scripts : public test_support::TempDir {
 public:
  Scripts() : TempDir("voro-screen") {}
  ~Scripts() {
    std::istringstream pids(read("pids"));
    for (pid_t pid; pids >> pid;) {
      // Only a helper of this folder: an ended one's pid may be another's now.
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
      const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      if (pid > 0 && args.find(path().string()) != std::string::npos) ::kill(pid, SIGKILL);
    }
  }
};

// An executable script in `dir`; `body` may use $DIR for the folder.
fs::path script(const Scripts& dir, const std::string& name, const std::string& body) {
  const fs::path path =
      dir.write(name, "#!/bin/sh\nDIR='" + dir.path().string() + "'\necho $$ >> \"$DIR/pids\"\n" + body);
  ::chmod(path.c_str(), 0700);
  return path;
}

// Whether the process is gone for good: a zombie still has its entry.
bool gone(const std::string& pid) { return !pid.empty() && !fs::exists("/proc/" + pid); }

std::string first_line(std::string text) { return text.substr(0, text.find('\n')); }

// Writes `line` into a FIFO once the helper has opened it for reading.
bool answer(const fs::path& fifo, const std::string& line) {
  return test_support::wait_until([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool wrote = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return wrote;
  }, test_support::kPatience);
}

TEST(ScreenContext, AHelperPastItsLimitIsKilledAndAShotGetsLonger) {
  Scripts slow, shot;
  for (const Scripts* dir : {&slow, &shot}) ASSERT_EQ(::mkfifo((dir->path() / "go").c_str(), 0600), 0);
  // A status line first, then the context once the test lets it answer.
  const std::string body =
      "echo $$ > \"$DIR/pid\"\necho \"$@\" > \"$DIR/args\"\necho '{\"t\":\"status\",\"app\":\"No\"}'\n"
      "read go < \"$DIR/go\"\necho '{\"t\":\"context\",\"app\":\"Late\"}'\n";
  const fs::path slow_ai = script(slow, "voro-ai", body), shot_ai = script(shot, "voro-ai", body);

  const auto started = std::chrono::steady_clock::now();
  auto without = std::async(std::launch::async, [&] {
    std::optional<std::string> line = screen::read_context_line(slow_ai, false);
    return std::pair(line, std::chrono::steady_clock::now() - started);
  });
  auto with = std::async(std::launch::async, [&] { return screen::read_context(shot_ai, true); });

  // The plain read gives up at 1.5 s; only then does the other helper answer,
  // which the longer limit of a screenshot still takes.
  auto [line, took] = without.get();
  EXPECT_FALSE(line);
  EXPECT_GE(took, 1500ms);
  ASSERT_TRUE(answer(shot.path() / "go", "now\n"));
  std::optional<context::AppContext> late = with.get();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->app, "Late");

  EXPECT_EQ(first_line(slow.read("args")), "context");
  EXPECT_EQ(first_line(shot.read("args")), "context --shot auto");
  // Killed and reaped: no zombie is left.
  EXPECT_TRUE(gone(first_line(slow.read("pid")))) << slow.read("pid");
  EXPECT_TRUE(test_support::wait_until([&] { return gone(first_line(shot.read("pid"))); }));
}

TEST(ScreenContext, NoHelperOrNoContextGivesNone) {
  Scripts dir;
  EXPECT_FALSE(screen::read_context(dir.path() / "missing", false));
  const fs::path quiet = script(dir, "quiet", "echo '{\"t\":\"context\",\"app\":\"\"}'\necho garbage\nexit 3\n");
  EXPECT_FALSE(screen::read_context(quiet, false));
  // An exit status is not looked at, and a line ending in CR LF reads.
  const fs::path fails = script(dir, "fails", "printf '{\"t\":\"context\",\"app\":\"Zed\"}\\r\\n'\nexit 9\n");
  EXPECT_EQ(screen::read_context_line(fails, false), R"({"t":"context","app":"Zed"})");

  Loop loop;
  screen::context_for(fails, false, loop.sink(), true);
  std::optional<mac::Cmd> got = loop.next();
  ASSERT_TRUE(got);
  const auto* context = std::get_if<mac::cmd::Context>(&*got);
  ASSERT_TRUE(context);
  EXPECT_TRUE(context->voice);
  EXPECT_EQ(context->context, R"({"t":"context","app":"Zed"})");
  EXPECT_TRUE(test_support::wait_until([&] { return *loop.wakes >= 1; }));
}

SessionInfo agent(AgentKind kind, const char* project, Status status, std::uint64_t output, const char* name) {
  SessionInfo s;
  s.id = proto::SessionId::random();
  s.agent.kind = kind;
  s.project = project;
  s.cwd = project;
  s.status = status;
  s.last_output_at = output;
  s.name = name;
  return s;
}

std::vector<std::string> objects(Loop& loop, bool look) {
  std::vector<std::string> got;
  while (got.empty() || got.back() != R"({"t":"end"})") {
    std::optional<mac::Cmd> command = loop.next();
    if (!command) break;
    if (look) {
      if (const auto* l = std::get_if<mac::cmd::Look>(&*command)) got.push_back(l->object);
    } else if (const auto* c = std::get_if<mac::cmd::Capture>(&*command)) {
      got.push_back(c->object);
    }
  }
  return got;
}

TEST(ScreenCapture, ForwardsEachObjectLineThenTheEnd) {
  Scripts dir;
  const fs::path ai = script(dir, "voro-ai",
                             "echo $$ > \"$DIR/pid\"\necho \"$@\" > \"$DIR/args\"\ncat > \"$DIR/input\"\n"
                             "printf '{\"t\":\"picked\", \"id\":\"nova\"}\\r\\n\\ngarbage\\n[1,2]\\n{\"t\":\"done\"}'\n");
  screen::Scene scene;
  scene.sessions = {agent(AgentKind::Claude, "/w/shop", Status::Working, 5, "login")};
  Loop loop;
  screen::capture(ai, scene, loop.sink());
  EXPECT_EQ(objects(loop, false),
            (std::vector<std::string>{R"({"t":"picked","id":"nova"})", R"({"t":"done"})", R"({"t":"end"})"}));
  // Each send is followed by a wake, which may land just after the command.
  EXPECT_TRUE(test_support::wait_until([&] { return *loop.wakes >= 3; }));
  EXPECT_EQ(first_line(dir.read("args")), "capture");
  const std::string input = dir.read("input");
  ASSERT_EQ(std::count(input.begin(), input.end(), '\n'), 2) << input;
  EXPECT_EQ(first_line(input), R"({"t":"auth","mode":"own"})");
  const Json request = Json::parse(input.substr(input.find('\n') + 1));
  std::vector<std::string> keys;
  for (const auto& item : request.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "targets", "project", "vocabulary"}));
  EXPECT_EQ(request["t"], "targets");
  EXPECT_EQ(request["project"], "shop");  // the live session's folder
  EXPECT_EQ(request["targets"][0], (Json{{"id", "orq:/w/shop"}, {"label", "Orchestrator · shop"}}));
  EXPECT_EQ(request["targets"].size(), 4u);
  EXPECT_EQ(request["vocabulary"].back(), "login");
  EXPECT_TRUE(test_support::wait_until([&] { return gone(first_line(dir.read("pid"))); }));
}

TEST(ScreenCapture, TheFrontAppsProjectComesFirstWhenAsked) {
  Scripts dir;
  const fs::path ai = script(dir, "voro-ai",
                             "case \"$1\" in\n"
                             "context) echo '{\"t\":\"context\",\"app\":\"Zed\",\"file\":\"/r/b/x.go\"}' ;;\n"
                             "capture) cat > \"$DIR/input\" ;;\n"
                             "record) cat > /dev/null ;;\n"
                             "esac\n");
  screen::Scene scene;
  scene.recent = {"/r/a", "/r/b"};
  auto project = [&](bool with_context) {
    scene.with_context = with_context;
    Loop loop;
    screen::capture(ai, scene, loop.sink());
    objects(loop, false);
    const std::string input = dir.read("input");
    return Json::parse(input.substr(input.find('\n') + 1))["project"];
  };
  EXPECT_EQ(project(true), "b");
  EXPECT_EQ(project(false), "a");

  // A look hands the context it read to the loop with its folder.
  scene.with_context = true;
  Loop loop;
  screen::look(ai, scene, loop.sink());
  std::optional<mac::Cmd> first = loop.next();
  ASSERT_TRUE(first);
  auto* recording = std::get_if<mac::cmd::Recording>(&*first);
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->folder, fs::path("/r/b"));
  ASSERT_TRUE(recording->context);
  EXPECT_EQ(context::AppContext::parse(*recording->context)->file, fs::path("/r/b/x.go"));
  recording->input->reset();
  EXPECT_EQ(objects(loop, true), std::vector<std::string>{R"({"t":"end"})"});
}

TEST(ScreenLook, TheInputStaysOpenUntilTheLoopClosesIt) {
  Scripts dir;
  // It reads until its input closes, then reports.
  const fs::path ai = script(dir, "voro-ai",
                             "echo \"$@\" > \"$DIR/args\"\ncat > \"$DIR/input\"\n"
                             "echo '{\"t\":\"report\",\"title\":\"Done\"}'\n");
  screen::Scene scene;
  scene.recent = {"/r/site"};
  Loop loop;
  screen::look(ai, scene, loop.sink());
  std::optional<mac::Cmd> first = loop.next();
  ASSERT_TRUE(first);
  auto* recording = std::get_if<mac::cmd::Recording>(&*first);
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->folder, fs::path("/r/site"));
  EXPECT_FALSE(recording->context);
  ASSERT_TRUE(recording->input && recording->input->valid());
  // The loop may still write to it: that is how a recording is ended.
  ASSERT_TRUE(runner::write_stdin(recording->input->get(), "stop\n"));
  // A capture started meanwhile waits for the test: its helper must not
  // hold a copy of the recording's input, or closing it would end nothing.
  Scripts other;
  ASSERT_EQ(::mkfifo((other.path() / "go").c_str(), 0600), 0);
  screen::capture(script(other, "voro-ai", "read go < \"$DIR/go\"\necho '{\"t\":\"shot\"}'\n"), scene, loop.sink());
  recording->input->reset();
  EXPECT_EQ(objects(loop, true), (std::vector<std::string>{R"({"t":"report","title":"Done"})", R"({"t":"end"})"}));
  ASSERT_TRUE(answer(other.path() / "go", "now\n"));
  EXPECT_EQ(objects(loop, false), (std::vector<std::string>{R"({"t":"shot"})", R"({"t":"end"})"}));
  EXPECT_EQ(first_line(dir.read("args")), "record");
  EXPECT_EQ(dir.read("input"),
            "{\"t\":\"auth\",\"mode\":\"own\"}\n{\"t\":\"setup\",\"vocabulary\":[\"Orchestrator\",\"Orquestrador\","
            "\"Orquestador\",\"Claude\",\"Codex\",\"Cursor\",\"Antigravity\",\"OpenCode\",\"Amp\",\"Grok\",\"Muse\"]}\n"
            "stop\n");
}

TEST(ScreenLook, AMissingHelperGivesOnlyTheEnd) {
  Scripts dir;
  Loop loop;
  screen::look(dir.path() / "voro-ai", screen::Scene{}, loop.sink());
  std::optional<mac::Cmd> got = loop.next();
  ASSERT_TRUE(got);
  const auto* end = std::get_if<mac::cmd::Look>(&*got);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->object, R"({"t":"end"})");
  // The end is the worker's last send: a look-started command would have come before it.
  EXPECT_FALSE(loop.commands->try_recv());
  screen::capture(dir.path() / "voro-ai", screen::Scene{}, loop.sink());
  EXPECT_EQ(objects(loop, false), std::vector<std::string>{R"({"t":"end"})"});
}

TEST(ScreenLatest, PicksTheFolderToWorkIn) {
  const SessionInfo a = agent(AgentKind::Claude, "/a", Status::Idle, 7, "a");
  const SessionInfo b = agent(AgentKind::Claude, "/b", Status::Working, 7, "b");
  const SessionInfo old = agent(AgentKind::Claude, "/old", Status::Exited, 99, "old");
  EXPECT_EQ(screen::latest({a, b, old}, {"/r"}), fs::path("/b"));  // a tie: the later one
  EXPECT_EQ(screen::latest({old}, {"/r", "/s"}), fs::path("/r"));
  {
    test_support::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(screen::latest({old}, {}), fs::path("/home/someone"));
  }
  test_support::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(screen::latest({}, {}), fs::path("/tmp"));
  screen::Scene scene;
  EXPECT_NE(screen::targets_request(scene, "/").find(R"("project":null)"), std::string::npos);
  EXPECT_NE(screen::targets_request(scene, "/tmp").find(R"("project":"tmp")"), std::string::npos);
}

TEST(ScreenTargets, OffersTheProjectsAgentsFirst) {
  std::vector<SessionInfo> sessions;
  for (int i = 0; i < 4; ++i)
    sessions.push_back(agent(AgentKind::Codex, "/elsewhere", Status::Idle, 100 + i, ("far" + std::to_string(i)).c_str()));
  for (int i = 0; i < 4; ++i)
    sessions.push_back(agent(AgentKind::Claude, "/w/app", Status::Idle, 10 + i, ("near" + std::to_string(i)).c_str()));
  sessions.push_back(agent(AgentKind::Shell, "/w/app", Status::Working, 999, "shell"));
  sessions.push_back(agent(AgentKind::Claude, "/w/app", Status::Lost, 999, "lost"));
  const auto list = screen::targets("/w/app/", sessions);
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[0], std::pair(std::string("orq:/w/app/"), std::string("Orchestrator · app")));
  const std::string claude(proto::label(AgentKind::Claude)), codex(proto::label(AgentKind::Codex));
  EXPECT_EQ(list[1], std::pair("agente:" + sessions[7].id.text(), claude + " · near3"));
  EXPECT_EQ(list[4].second, claude + " · near0");
  EXPECT_EQ(list[5].second, codex + " · far3 (elsewhere)");
  EXPECT_EQ(list[6].second, codex + " · far2 (elsewhere)");
  EXPECT_EQ(list[7], std::pair(std::string("nova"), std::string("New task…")));
  EXPECT_EQ(list[8].first, "voro");
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_NE(screen::targets("/w/app", {}).back().second, "Draft in Voro");
  i18n::clear_thread_override();
}

TEST(ScreenParseTarget, ReadsTheFourForms) {
  using route::Destination;
  using screen::CaptureTarget;
  const proto::SessionId id = proto::SessionId::random();
  struct Case {
    std::string id;
    std::optional<CaptureTarget> want;
  };
  const std::vector<Case> cases = {
      {"orq:", CaptureTarget{Destination{Destination::Orchestrator{""}}}},
      {"orq:/w/app", CaptureTarget{Destination{Destination::Orchestrator{"/w/app"}}}},
      {"agente:" + id.text(), CaptureTarget{Destination{Destination::Session{id}}}},
      {"agente:{" + id.text() + "}", CaptureTarget{Destination{Destination::Session{id}}}},
      {"agente:urn:uuid:" + id.text(), CaptureTarget{Destination{Destination::Session{id}}}},
      {"nova", CaptureTarget{CaptureTarget::NewTask{}}},
      {"voro", CaptureTarget{CaptureTarget::Draft{}}},
      {"agente:" + id.text().substr(1), std::nullopt},
      {"agente:", std::nullopt},
      {"NOVA", std::nullopt},
      {"novas", std::nullopt},
      {"voro!!", std::nullopt},
      {"orq", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(screen::parse_target(c.id), c.want) << c.id;
}

}  // namespace
