// A Claude Code session moved to another machine and back, as the user
// meets it: two real daemons in two homes, the second one reached as the
// fleet machine "m2" through its forwarded socket (a link to its socket), a
// stand-in `claude` that keeps its conversation where Claude Code does, and
// a real git project with a branch, an uncommitted edit, an untracked file
// and a secret that must stay behind.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/launch/launch_inject.h"
#include "cli/tests/daemon/fake_claude.h"
#include "core/central/text.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Landed = std::pair<proto::SessionId, fs::path>;

using test_support::kPatience;

// Keeps its conversation under ~/.claude/projects/<folder with every other
// character than letters and digits made "-">/<session>.jsonl, naming the
// folder it runs in, and says so on its screen.
std::string claude_script(const fs::path&) {
  return "#!/bin/sh\n"
         "id=''\n"
         "while [ $# -gt 0 ]; do\n"
         "  case \"$1\" in --session-id|--resume) id=\"$2\"; shift;; esac\n"
         "  shift\n"
         "done\n"
         "dir=\"$HOME/.claude/projects/$(pwd -P | sed 's/[^A-Za-z0-9]/-/g')\"\n"
         "mkdir -p \"$dir\"\n"
         "printf '{\"cwd\":\"%s\"}\\n' \"$(pwd -P)\" >> \"$dir/$id.jsonl\"\n"
         "printf 'fake claude ready in %s\\n' \"$(pwd -P)\"\n"
         "while :; do sleep 1; done\n";
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MoveLive : public ::testing::Test, protected test_daemon::FakeClaude {
 protected:
  MoveLive() : FakeClaude(claude_script, kPatience) {}
  // The agents the second machine resumed run in its own home's holders:
  // they end here, while VORO_HOME still names that home.
  ~MoveLive() override {
    second.reset();
    if (second_home) holder::end_orphans();
    second_home.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(daemon->screen_shows(id, "fake claude ready", kPatience)) << daemon->capture(id);
    ASSERT_TRUE(daemon->connection().send(proto::ClientMsg::Rename{id, "api"}));
    repo.git({"checkout", "-q", "-b", "feat"});
    repo.write("feature.txt", "on feat\n");
    repo.commit("Start the feature");
    repo.write("README", "edited, not committed\n");
    repo.write("notes.txt", "untracked\n");
    repo.write(".env", "TOKEN=secret\n");

    const fs::path first_home = home.path();
    second_home.emplace();
    second.emplace(VORO_BINARY, kPatience, 20s);
    fs::create_directories(first_home / "machines");
    fs::create_symlink(paths::socket_path(), first_home / "machines" / "b7e1.sock");
    std::ofstream(first_home / "machines.json") << R"([{"id":"b7e1","name":"m2","ssh":""}])";
    // Claude Code was started with the session's own id as its conversation.
    uuid = daemon->info(id)->agent_session.value_or(launch::session_uuid(id));
  }

  Result<std::string> move(test_support::LiveDaemon& on, const proto::SessionId& which,
                           std::optional<fs::path> folder, bool back, const std::string& machine = "m2") {
    Result<proto::Outcome<std::string>> reply = on.connection().request<proto::Outcome<std::string>>(
        proto::ClientMsg::ContinueOnMachine{which, machine, std::move(folder), back},
        [&](proto::ServerMsg& msg) -> std::optional<proto::Outcome<std::string>> {
          if (auto* c = msg.get_if<proto::ServerMsg::Continued>(); c && c->id == which) return c->result;
          return std::nullopt;
        });
    if (!reply) return std::move(reply).error();
    if (!reply->ok()) return Error(reply->error());
    return reply->value();
  }

  // The folder holds the work as it was left: the branch, the edit still
  // uncommitted, the untracked file, and no secret.
  void holds_the_work(const fs::path& folder) {
    EXPECT_EQ(test_support::run_git(folder, {"symbolic-ref", "--short", "HEAD"}), "feat\n");
    EXPECT_EQ(read(folder / "feature.txt"), "on feat\n");
    EXPECT_EQ(read(folder / "README"), "edited, not committed\n");
    EXPECT_EQ(test_support::run_git(folder, {"status", "--porcelain"}), " M README\n?? notes.txt\n");
    EXPECT_FALSE(fs::exists(folder / ".env"));
    EXPECT_EQ(test_support::run_git(folder, {"for-each-ref", "refs/voro/"}), "");
  }

  // The conversation lies under the new folder's name, naming it alone.
  void carries_the_conversation(const fs::path& folder, const fs::path& old_folder) {
    const fs::path file = user_home.path() / ".claude" / "projects" / text::dash_non_alnum(folder.string()) /
                          (uuid + ".jsonl");
    const std::string conversation = read(file);
    EXPECT_NE(conversation.find("{\"cwd\":\"" + folder.string() + "\"}"), std::string::npos) << file;
    EXPECT_EQ(conversation.find(old_folder.string() + "\""), std::string::npos) << conversation;
  }

  std::optional<proto::SessionInfo> find_short(test_support::LiveDaemon& on, const std::string& text) {
    for (const proto::SessionInfo& s : on.list()) {
      if (text.find("(session " + s.id.short_id() + ")") != std::string::npos) return s;
    }
    return std::nullopt;
  }

  std::optional<test_support::TempHome> second_home;
  std::optional<test_support::LiveDaemon> second;
  std::string uuid;
};

TEST_F(MoveLive, GoesToTheOtherMachineAndComesBack) {
  const fs::path real_repo = fs::canonical(repo.path());
  const std::string repo_name = real_repo.filename().string();

  // A target with uncommitted changes is refused there; the session runs on here.
  Result<std::string> dirty = move(*daemon, id, repo.path(), false);
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().text(), repo.path().string() + " has uncommitted changes: pick another folder or clean this one");
  EXPECT_TRUE(daemon->info(id)->pid);
  EXPECT_EQ(daemon->info(id)->name, "api");

  Result<std::string> sent = move(*daemon, id, std::nullopt, false);
  ASSERT_TRUE(sent) << sent.error().text();
  const fs::path there = user_home.path() / "projects" / repo_name;
  EXPECT_TRUE(sent->starts_with("api continues on m2, in ~/projects/" + repo_name + " (session ")) << *sent;
  std::optional<proto::SessionInfo> remote = find_short(*second, *sent);
  ASSERT_TRUE(remote) << *sent;
  EXPECT_EQ(remote->cwd, there);
  EXPECT_EQ(remote->agent.kind, proto::AgentKind::Claude);
  EXPECT_EQ(remote->agent_session, uuid);
  ASSERT_TRUE(second->screen_shows(remote->id, "fake claude ready in " + fs::canonical(there).string(), kPatience))
      << second->capture(remote->id);
  holds_the_work(there);
  carries_the_conversation(fs::canonical(there), real_repo);
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        std::optional<proto::SessionInfo> here = daemon->info(id);
        return here && !here->pid && here->name == "api → continued on m2";
      },
      kPatience));

  // And back, into a folder of the user's choice here.
  Result<std::string> back = move(*daemon, remote->id, user_home.path() / "back", true);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(back->starts_with("api continues here in ~/back (session ")) << *back;
  std::optional<proto::SessionInfo> home_again = find_short(*daemon, *back);
  ASSERT_TRUE(home_again) << *back;
  const fs::path back_folder = fs::canonical(user_home.path() / "back");
  ASSERT_TRUE(daemon->screen_shows(home_again->id, "fake claude ready in " + back_folder.string(), kPatience))
      << daemon->capture(home_again->id);
  holds_the_work(back_folder);
  carries_the_conversation(back_folder, fs::canonical(there));
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        std::optional<proto::SessionInfo> old = second->info(remote->id);
        return old && !old->pid && old->name == "api → back on the computer";
      },
      kPatience));
}

TEST_F(MoveLive, ATargetsOwnWorkIsNeverLost) {
  // A folder inside another repository would have that one's branch switched.
  test_support::GitRepo outer;
  fs::create_directories(outer.path() / "sub");
  Result<std::string> inside = move(*daemon, id, outer.path() / "sub", false);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().text(), (outer.path() / "sub").string() +
                                       " already exists and is not a git repository: it lies inside the repository " +
                                       fs::canonical(outer.path()).string());
  EXPECT_EQ(outer.git({"symbolic-ref", "--short", "HEAD"}), "main\n");
  EXPECT_EQ(daemon->info(id)->name, "api");

  // A clean repository whose own `feat` has a commit the package lacks: the
  // carried branch replaces it, and its commit stays under a backup ref.
  test_support::GitRepo target("feat");
  target.write("mine.txt", "only here\n");
  target.commit("Work of the target");
  const std::string theirs = target.git({"rev-parse", "HEAD"});
  Result<std::string> sent = move(*daemon, id, target.path(), false);
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(target.git({"rev-parse", "HEAD"}), repo.git({"rev-parse", "HEAD"}));
  const std::string backups = target.git({"for-each-ref", "--format=%(objectname) %(refname)", "refs/voro/"});
  EXPECT_EQ(backups.rfind(theirs.substr(0, 40) + " refs/voro/backup/feat/", 0), 0u) << backups;
  EXPECT_EQ(std::count(backups.begin(), backups.end(), '\n'), 1);
}

TEST_F(MoveLive, APackageReachingOutOfItsFolderCreatesNothing) {
  ::handoff::Package package;
  package.name = "api";
  package.repo_name = "shop";
  package.wip = std::string(40, 'a');
  package.rel = "../x";
  package.old_root = "/p/shop";
  const fs::path target = user_home.path() / "evil";
  Result<proto::Outcome<Landed>> reply = second->connection().request<proto::Outcome<Landed>>(
      proto::ClientMsg::UnpackSession{package, target}, [](proto::ServerMsg& msg) -> std::optional<proto::Outcome<Landed>> {
        if (auto* u = msg.get_if<proto::ServerMsg::Unpacked>()) return u->result;
        return std::nullopt;
      });
  ASSERT_TRUE(reply) << reply.error().text();
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error(), "not a valid package: rel");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(user_home.path() / "x"));
  EXPECT_EQ(second->list().size(), 0u);
}

TEST_F(MoveLive, UnknownAndUnreachableMachines) {
  std::ofstream(home.path() / "machines.json") << R"([{"id":"c9","name":"m3","ssh":""}])";
  Result<std::string> unknown = move(*daemon, id, std::nullopt, false, "m2");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "no machine m2");
  // Found by its id, which makes the socket; its name makes the sentence.
  Result<std::string> away = move(*daemon, id, std::nullopt, false, "c9");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().text().rfind("the machine m3 is not connected: ", 0), 0u) << away.error().text();
  EXPECT_EQ(daemon->info(id)->name, "api");
  EXPECT_TRUE(daemon->info(id)->pid);
}

}  // namespace
