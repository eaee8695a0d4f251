// The conflict forecast in a real daemon: two stand-ins for Claude Code, each
// in its own worktree of one project, change line 2 of `f` differently and end
// their turns through `voro hook claude`. The desktop app's connection hears
// the predicted conflict, both logs show it, the agent that finished first is
// told, the detail shows the hunk, and a dismissal marks it. A `git` wrapper
// on the daemon's PATH logs every git the daemon starts, so that a pass whose
// tips did not move can be seen to simulate nothing.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/daemon/raw_client.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using test_support::wait_until;

using test_support::kPatience;

// Waits for "go-<its session id>" in the control folder, then starts a turn,
// puts its own version of `f` in place and ends the turn.
std::string claude_script(const fs::path& control) {
  const std::string ctl = "'" + control.string() + "'";
  const std::string voro = "'" + std::string(VORO_BINARY) + "'";
  return "#!/bin/sh\nprintf 'fake claude ready\\n'\nid=\"$VORO_SESSION_ID\"\n"
         "while [ ! -e " + ctl + "/go-$id ]; do sleep 0.05; done\n" +
         voro + " hook claude < " + ctl + "/prompt-$id.json\n"
         "cp " + ctl + "/f-$id f\n" +
         voro + " hook claude < " + ctl + "/stop-$id.json\n"
         "while :; do sleep 1; done\n";
}

// Logs "<GIT_OBJECT_DIRECTORY>|<arguments>" for each run, then runs `real`.
std::string git_wrapper(const fs::path& log, const fs::path& real) {
  return "#!/bin/sh\nprintf '%s|%s\\n' \"${GIT_OBJECT_DIRECTORY:-}\" \"$*\" >> '" + log.string() +
         "'\nexec '" + real.string() + "' \"$@\"\n";
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ForecastLive : public ::testing::Test {
 protected:
  ForecastLive() {
    test_support::become_terminal_user();
    const char* path = std::getenv("PATH");
    const std::string old_path = path ? path : "";
    const std::optional<fs::path> real_git = paths::find_executable("git", old_path);
    EXPECT_TRUE(real_git);
    wrap.write("git", git_wrapper(git_log(), real_git.value_or("/usr/bin/git")));
    fs::permissions(wrap.path() / "git", fs::perms::owner_all);
    path_variable.emplace("PATH", wrap.path().string() + ":" + old_path);
    const fs::path bin = user_home.path() / ".local" / "bin";
    fs::create_directories(bin);
    user_home.write(".local/bin/claude", claude_script(control.path()));
    fs::permissions(bin / "claude", fs::perms::owner_all);
    repo.write("f", "1\n2\n3\n");
    repo.commit("base");
    daemon.emplace(VORO_BINARY, kPatience, 20s);
  }
  ~ForecastLive() override {
    daemon.reset();
    holder::end_orphans();
  }

  proto::SessionId start(const std::string& name, const std::string& line) {
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Claude;
    request.cwd = repo.path();
    request.name = name;
    request.worktree = proto::WorktreeRequest{};
    request.cols = 100;
    request.rows = 30;
    auto created = daemon->create(request);
    EXPECT_TRUE(created) << (created ? "" : created.error().text());
    if (!created) return {};
    const std::string id = created->text();
    const std::string agent_session = name == "A" ? "5f0c2a8e-6b1d-4c3e-9a07-2d4f8e1b0c59"
                                                  : "6a1d3b9f-7c2e-4d4f-8b18-3e5a9f2c1d60";
    control.write("prompt-" + id + ".json", Json{{"hook_event_name", "UserPromptSubmit"},
                                                 {"session_id", agent_session},
                                                 {"prompt", "change line 2"}}
                                                .dump());
    control.write("stop-" + id + ".json",
                  Json{{"hook_event_name", "Stop"}, {"session_id", agent_session}, {"last_assistant_message", "Done."}}
                      .dump());
    control.write("f-" + id, "1\n" + line + "\n3\n");
    return *created;
  }

  fs::path folder_of(const proto::SessionId& id) {
    auto info = daemon->info(id);
    return info ? info->cwd : fs::path();
  }

  fs::path git_log() const { return wrap.path() / "git.log"; }

  // Where the base branch is read again: only a pass does that.
  static bool base_read(const std::string& line) {
    return line.find("rev-parse --verify -q --end-of-options") != std::string::npos;
  }

  // The index of the first line from `from` on that reads the base; none
  // when none came within the patience.
  std::optional<std::size_t> wait_for_base_read(std::size_t from) {
    std::optional<std::size_t> found;
    wait_until([&] {
      const std::vector<std::string> lines = lines_of(git_log());
      for (std::size_t i = from; i < lines.size(); ++i) {
        if (base_read(lines[i])) found = i;
        if (found) return true;
      }
      return false;
    }, kPatience);
    return found;
  }

  // A terminal in a folder of the project: when the folder goes or comes
  // back, the poller finds the terminal's git state gone or back and wakes
  // the project's forecast, without moving any agent's tip.
  proto::SessionId open_terminal(const fs::path& folder) {
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Shell;
    request.cwd = folder;
    request.cols = 80;
    request.rows = 24;
    auto created = daemon->create(request);
    EXPECT_TRUE(created) << created.error().text();
    return created ? *created : proto::SessionId{};
  }

  std::string log(const proto::SessionId& id) {
    voro_run::Ran ran = voro_run::run({"log", id.text()});
    EXPECT_EQ(0, ran.code) << ran.err;
    return ran.out;
  }

  test_support::TempHome home;
  test_support::TempDir wrap{"voro-git"};
  std::optional<test_support::ScopedEnv> path_variable;
  test_support::TempDir user_home{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user_home.path().string()};
  test_support::TempDir control{"voro-agent"};
  test_support::GitRepo repo;
  std::optional<test_support::LiveDaemon> daemon;
};

TEST_F(ForecastLive, TwoAgentsChangingOneLineAreForecastAndTold) {
  const proto::SessionId a = start("A", "ONE");
  const proto::SessionId b = start("B", "TWO");
  ASSERT_TRUE(daemon->screen_shows(a, "fake claude ready", kPatience)) << daemon->capture(a);
  ASSERT_TRUE(daemon->screen_shows(b, "fake claude ready", kPatience)) << daemon->capture(b);
  const fs::path fa = folder_of(a);
  ASSERT_FALSE(paths::same_path(fa, folder_of(b)));
  const std::string refs = repo.git({"for-each-ref"});

  test_daemon::RawClient app(paths::socket_path());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.greet(proto::ClientKind::App));

  control.write("go-" + a.text(), "");
  ASSERT_TRUE(wait_until([&] { auto i = daemon->info(a); return i && i->turns > 0 && i->status == proto::Status::Idle; },
                         kPatience));
  control.write("go-" + b.text(), "");
  const auto b_went = std::chrono::steady_clock::now();

  // The desktop app hears the conflict.
  std::optional<proto::ServerMsg::Conflicts> heard;
  std::optional<proto::ServerMsg::Notice> told;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while ((!heard || !told) && std::chrono::steady_clock::now() < deadline) {
    std::optional<proto::ServerMsg> msg = app.read();
    if (!msg) break;
    if (auto* c = msg->get_if<proto::ServerMsg::Conflicts>(); c && !c->conflicts.empty() && !heard) {
      heard = *c;
      EXPECT_LT(std::chrono::steady_clock::now() - b_went, 20s);
    }
    if (auto* n = msg->get_if<proto::ServerMsg::Notice>(); n && n->kind == proto::NoticeKind::Warning) told = *n;
  }
  ASSERT_TRUE(heard);
  ASSERT_EQ(heard->conflicts.size(), 1u);
  const intel::Conflict conflict = heard->conflicts[0];
  EXPECT_EQ(conflict.real, std::vector<std::string>{"f"});
  ASSERT_TRUE(told);
  EXPECT_EQ(told->id, a);
  EXPECT_EQ(told->title, "A and B will conflict");
  EXPECT_EQ(told->body, "A finished; merging it first leaves the conflict with B.");

  EXPECT_NE(log(a).find("will conflict with"), std::string::npos) << log(a);
  EXPECT_NE(log(b).find("will conflict with"), std::string::npos) << log(b);

  app.send(proto::ClientMsg(proto::ClientMsg::GetConflictDetail{7, a, b}));
  std::optional<proto::ServerMsg::ConflictDetail> detail;
  while (!detail) {
    std::optional<proto::ServerMsg> msg = app.read();
    if (!msg) break;
    if (auto* d = msg->get_if<proto::ServerMsg::ConflictDetail>()) detail = *d;
  }
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->req, 7u);
  ASSERT_TRUE(detail->result.ok());
  const auto& files = detail->result.value();
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(files[0].hunks.size(), 1u);
  EXPECT_EQ(files[0].hunks[0].line, 2u);
  EXPECT_EQ(files[0].hunks[0].a, std::vector<std::string>{"ONE"});
  EXPECT_EQ(files[0].hunks[0].b, std::vector<std::string>{"TWO"});

  // The test client asks the same detail.
  Result<runner::Finished> dev =
      runner::run({VORO_DEV, {"conflict-detail", a.text(), b.text()}, std::nullopt, std::nullopt, 60s});
  ASSERT_TRUE(dev) << dev.error().text();
  EXPECT_EQ(0, dev->code) << dev->err;
  const Json file = Json::parse(dev->out, nullptr, false);
  ASSERT_TRUE(file.is_object()) << dev->out;
  EXPECT_EQ("f", file.value("path", ""));
  EXPECT_EQ("Lines", file.value("kind", ""));
  ASSERT_TRUE(file["hunks"].is_array() && file["hunks"].size() == 1) << dev->out;
  EXPECT_EQ(2, file["hunks"][0].value("line", 0));
  EXPECT_EQ(Json::parse(R"(["ONE"])"), file["hunks"][0]["a"]);
  EXPECT_EQ(Json::parse(R"(["TWO"])"), file["hunks"][0]["b"]);

  // Later marks the conflict dismissed.
  std::string key;
  {
    // The key as the daemon forms it: a, the other side, 16 hex digits.
    const intel::Conflict& c = conflict;
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char ch : c.real[0]) {
      h ^= ch;
      h *= 0x100000001b3ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    key = "conflict:" + c.a.text() + ":" + c.b->text() + ":" + hex;
  }
  app.send(proto::ClientMsg(proto::ClientMsg::ActOnSignal{key, intel::SignalAct::Later}));
  std::optional<proto::ServerMsg::Conflicts> dismissed;
  while (!dismissed) {
    std::optional<proto::ServerMsg> msg = app.read();
    if (!msg) break;
    if (auto* c = msg->get_if<proto::ServerMsg::Conflicts>(); c && !c->conflicts.empty() && c->conflicts[0].dismissed) {
      dismissed = *c;
    }
  }
  ASSERT_TRUE(dismissed);

  // Passes whose tips did not move run no merge, no blob read and no list of
  // changed files: no git in the forecast's private object folder. The
  // terminal's folder going wakes one pass, its coming back another, whose
  // base read shows that the first had ended.
  const std::string private_objects = (paths::conflicts_dir() / "").string();
  const fs::path folder = repo.path() / "scratch";
  fs::create_directory(folder);
  const proto::SessionId terminal = open_terminal(folder);
  ASSERT_TRUE(wait_until([&] { auto i = daemon->info(terminal); return i && i->git; }, kPatience));
  const std::size_t before = lines_of(git_log()).size();
  EXPECT_GT(before, 0u);
  fs::remove(folder);
  std::optional<std::size_t> first = wait_for_base_read(before);
  ASSERT_TRUE(first) << "no pass once the terminal's folder went";
  fs::create_directory(folder);
  std::optional<std::size_t> second = wait_for_base_read(*first + 1);
  fs::remove(folder);
  ASSERT_TRUE(second) << "no pass once the terminal's folder came back";
  const std::vector<std::string> lines = lines_of(git_log());
  for (std::size_t i = before; i <= *second; ++i) {
    EXPECT_FALSE(lines[i].starts_with(private_objects)) << lines[i];
  }
  // Earlier, the pass that found the conflict did use it.
  std::size_t simulated = 0;
  for (std::size_t i = 0; i < before; ++i) simulated += lines[i].starts_with(private_objects) ? 1 : 0;
  EXPECT_GT(simulated, 0u);

  // The user's index, files and branches are as the agents left them.
  EXPECT_EQ(repo.git({"for-each-ref"}), refs);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  EXPECT_EQ(repo.git({"-C", fa.string(), "diff", "--cached", "--name-only"}), "");
  std::ifstream in(fa / "f");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1\nONE\n3\n");
}

}  // namespace
