// Forks in a real daemon: a stand-in for Codex, installed as `codex` on the
// user's PATH, works in a git project; mid-turn the test client forks it into
// another line, which starts in a worktree of its own with the files of the
// turn's start. Refused and failing forks leave no private index behind;
// keeping the line brings its files into the source's folder and removes it,
// and the restore point noted first brings the source's files back.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/checkpoint/store.h"
#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/runner.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::wait_until;

constexpr auto kPatience = 45s;

// Waits for "go-<its session id>", shows Codex's working line, waits for
// "end-<id>", clears the screen and ends the turn through `voro hook codex`.
std::string codex_script(const fs::path& control) {
  const std::string ctl = "'" + control.string() + "'";
  const std::string voro = "'" + std::string(VORO_BINARY) + "'";
  return "#!/bin/sh\nprintf 'fake codex ready\\n'\nid=\"$VORO_SESSION_ID\"\n"
         "while [ ! -e " + ctl + "/go-$id ]; do sleep 0.05; done\n"
         "printf '\\342\\200\\242 Working (12s \\342\\200\\242 esc to interrupt)\\n'\n"
         "while [ ! -e " + ctl + "/end-$id ]; do sleep 0.05; done\n"
         "printf '\\033[2J\\033[H'\n" +
         voro + " hook codex '{\"type\":\"agent-turn-complete\",\"thread-id\":\"t-1\","
                "\"input-messages\":[\"Fix the login form\"],\"last-assistant-message\":\"Fixed the form.\"}'\n"
         "printf 'turn over\\n'\n"
         "while :; do sleep 1; done\n";
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t index_files(const fs::path& store) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(store, ec)) n += entry.path().filename().string().starts_with("index-");
  return n;
}

class ForkLive : public ::testing::Test {
 protected:
  ForkLive() {
    test_support::become_terminal_user();
    const fs::path bin = user_home.path() / ".local" / "bin";
    fs::create_directories(bin);
    user_home.write(".local/bin/codex", codex_script(control.path()));
    fs::permissions(bin / "codex", fs::perms::owner_all);
    repo.write("login.ts", "form v1\n");
    repo.commit("base");
    daemon.emplace(VORO_BINARY, kPatience, 20s);
  }
  ~ForkLive() override {
    daemon.reset();
    holder::end_orphans();
  }

  std::string log(const proto::SessionId& id) {
    voro_run::Ran ran = voro_run::run({"log", id.text()});
    EXPECT_EQ(0, ran.code) << ran.err;
    return ran.out;
  }

  // Whether the session's private store holds a commit yet.
  bool store_has_commit(const proto::SessionId& id) {
    runner::Command c{"git", {"-C", repo.path().string(), "cat-file", "--batch-all-objects", "--batch-check"}};
    runner::Env env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string pair = *e;
      const std::size_t eq = pair.find('=');
      if (eq != std::string::npos && !pair.starts_with("GIT_")) env.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    env.emplace_back("GIT_OBJECT_DIRECTORY", vorod::checkpoint::store_dir(id).string());
    c.env = std::move(env);
    Result<runner::Finished> done = runner::run(c);
    return done && done->code == 0 && done->out.find(" commit ") != std::string::npos;
  }

  test_support::TempHome home;
  test_support::TempDir user_home{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user_home.path().string()};
  test_support::TempDir control{"voro-agent"};
  test_support::GitRepo repo;
  std::optional<test_support::LiveDaemon> daemon;
};

TEST_F(ForkLive, AMidTurnForkStartsFromTheTurnsFilesAndKeepingItRestoresThem) {
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Codex;
  request.cwd = repo.path();
  request.name = "Fix the login form";
  request.cols = 100;
  request.rows = 30;
  Result<proto::SessionId> made = daemon->create(request);
  ASSERT_TRUE(made) << made.error().text();
  const proto::SessionId source = *made;
  ASSERT_TRUE(daemon->screen_shows(source, "fake codex ready", kPatience)) << daemon->capture(source);

  // The turn starts; its restore point is taken, then the agent edits.
  control.write("go-" + source.text(), "");
  ASSERT_TRUE(wait_until([&] {
    std::optional<proto::SessionInfo> info = daemon->info(source);
    return info && info->status == proto::Status::Working;
  }, kPatience)) << daemon->capture(source);
  ASSERT_TRUE(wait_until([&] { return store_has_commit(source); }, kPatience));
  repo.write("login.ts", "form v2, mid-turn\n");
  repo.write("new.txt", "added mid-turn\n");

  voro_run::Ran forked = voro_run::dev({"fork", source.text(), "Codex"});
  ASSERT_EQ(forked.code, 0) << forked.err;
  ASSERT_TRUE(forked.out.starts_with("Created ")) << forked.out;
  std::optional<proto::SessionId> line = proto::SessionId::parse(proto::trim(forked.out.substr(8)));
  ASSERT_TRUE(line) << forked.out;
  std::optional<proto::SessionInfo> info = daemon->info(*line);
  ASSERT_TRUE(info && info->worktree);
  EXPECT_EQ(info->name, "Fix the login form · Codex");
  EXPECT_EQ(info->agent.kind, proto::AgentKind::Codex);
  const fs::path wt = info->worktree->path;
  EXPECT_EQ(read(wt / "login.ts"), "form v1\n");
  EXPECT_FALSE(fs::exists(wt / "new.txt"));
  EXPECT_NE(log(source).find("forked into " + line->short_id()), std::string::npos) << log(source);
  EXPECT_NE(log(*line).find("forked from " + source.short_id()), std::string::npos) << log(*line);
  std::optional<proto::SessionInfo> src = daemon->info(source);
  ASSERT_TRUE(src && src->group && info->group);
  EXPECT_EQ(src->group->id, info->group->id);

  voro_run::Ran refused = voro_run::dev({"fork", source.text(), "Codex", "--point", "--help"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("that restore point no longer exists"), std::string::npos) << refused.err;

  // A hundred more: most to an agent CLI that is not installed, which fail
  // after the files were written; none leaves its private index.
  client::Connection& conn = daemon->connection();
  for (int i = 0; i < 100; ++i) {
    proto::ClientMsg::ForkSession fork{source, std::nullopt, {}, std::nullopt};
    fork.agent.kind = i % 25 == 0 ? proto::AgentKind::Codex : proto::AgentKind::Amp;
    ASSERT_TRUE(conn.send(fork));
  }
  int created = 0, failed = 0;
  while (created + failed < 100) {
    Result<std::optional<proto::ServerMsg>> got = conn.read();
    ASSERT_TRUE(got && *got) << "the daemon stopped answering after " << created + failed;
    if ((*got)->is<proto::ServerMsg::Created>()) ++created;
    if (auto* e = (*got)->get_if<proto::ServerMsg::Error>()) {
      EXPECT_NE(e->message.find("was not found in the PATH"), std::string::npos) << e->message;
      ++failed;
    }
  }
  EXPECT_EQ(created, 4);
  // A restore point being taken right now holds a private index of its own
  // for a moment; one left behind never goes.
  EXPECT_TRUE(test_support::wait_until([&] { return index_files(vorod::checkpoint::store_dir(source)) == 0; }, kPatience))
      << index_files(vorod::checkpoint::store_dir(source)) << " index files left";

  // Keeping the line: the source ends its turn, the line has its own work.
  control.write("end-" + source.text(), "");
  ASSERT_TRUE(wait_until([&] {
    std::optional<proto::SessionInfo> now = daemon->info(source);
    return now && now->status == proto::Status::Idle;
  }, kPatience)) << daemon->capture(source);
  std::ofstream(wt / "login.ts") << "form from the line\n";
  const std::string branch = info->worktree->branch;
  voro_run::Ran kept = voro_run::dev({"keep", line->text()});
  ASSERT_EQ(kept.code, 0) << kept.err;
  std::smatch restored;
  const std::string kept_out = kept.out;
  ASSERT_TRUE(std::regex_search(kept_out, restored, std::regex("^Restored ([0-9a-f-]+) ([0-9]+)")));
  EXPECT_EQ(restored[1].str(), source.text());
  EXPECT_GE(std::stoi(restored[2].str()), 1);
  EXPECT_EQ(read(repo.path() / "login.ts"), "form from the line\n");
  EXPECT_FALSE(daemon->info(*line));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_EQ(repo.git({"branch", "--list", branch}), "");

  // The point taken before the keep brings the source's own files back.
  std::smatch noted;
  const std::string source_log = log(source);
  ASSERT_TRUE(std::regex_search(source_log, noted, std::regex("Restore point before keeping a line: ([0-9a-f]{40})")))
      << source_log;
  Result<std::uint32_t> back = conn.request<std::uint32_t>(
      proto::ClientMsg::RestoreTurn{source, noted[1].str()}, [](proto::ServerMsg& reply) -> std::optional<std::uint32_t> {
        if (auto* r = reply.get_if<proto::ServerMsg::Restored>()) return r->files;
        return std::nullopt;
      });
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(read(repo.path() / "login.ts"), "form v2, mid-turn\n");
  EXPECT_EQ(read(repo.path() / "new.txt"), "added mid-turn\n");
}

}  // namespace
