// A real daemon catalogues the Claude Code files of a temporary home: the
// index with its titles, links, secrets and order; a document masked; a
// watch noticing an append and a touch; an ignored key kept across a
// restart; the first-read version of the private history; and a save
// planned, applied, undone and made stale; the findings that hang on the
// agent CLI versions, and two findings' fixes. `voro-dev central` asks as an
// app would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/tests/daemon/child.h"
#include "core/git.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;
using test_support::wait_until;

const std::string kKey = "sk-ant-api03-Xq7vR2mK9pL4sT8wZ1nB6cF3hJ5dG0yA";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Claude's folder name for a project path.
std::string slug(const std::string& path) {
  std::string out;
  for (char c : path) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return out;
}

class CentralLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    claude_md_ = user_.write(".claude/CLAUDE.md", "# Rules\n\nSee @AGENTS.md.\n\nAPI key: " + kKey + "\n");
    user_.write(".claude/commands/git/commit.md", "Commit the staged work.\n");
    user_.write(".claude/rules/style.md", "---\nname: Style\n---\nShort lines.\n");
    user_.write(".claude/settings.json", "{\"model\": \"opus\", \"env\": {\"A\": \"b\"}}\n");
    app_ = user_.path() / "app";
    user_.write("app/CLAUDE.md", "# App rules\n");
    user_.write(".claude.json", "{\"projects\": {\"" + app_.string() + "\": {}}}\n");
    const fs::path memory = fs::path(".claude/projects") / slug(app_.string()) / "memory";
    user_.write(memory / "MEMORY.md", "- [Deploy steps](deploy.md) — how we ship\n");
    user_.write(memory / "deploy.md", "# Deploy\n\nRun the script.\n");
    user_.write(memory / "notes.md", "# Notes\n\nLoose ends.\n");
    start();
  }
  void TearDown() override {
    watcher_.reset();
    daemon_.reset();
  }

  void start() { daemon_.emplace(VORO_BINARY); }
  void restart() {
    ASSERT_TRUE(daemon_->launcher().stop());
    daemon_.reset();
    start();
  }

  template <class T>
  T ask(const ClientMsg& msg) {
    Result<T> got = daemon_->connection().request<T>(msg, [](ServerMsg& m) -> std::optional<T> {
      if (auto* r = m.get_if<T>()) return std::move(*r);
      return std::nullopt;
    });
    EXPECT_TRUE(got) << (got ? "" : got.error().text());
    return got ? std::move(*got) : T{};
  }
  central::Index index() { return ask<ServerMsg::CentralIndex>(ClientMsg::CentralIndex{}).index; }

  // Runs voro-dev central with `args` to its end; its standard output.
  std::string dev(std::vector<std::string> args) {
    args.insert(args.begin(), "central");
    Result<runner::Finished> done = runner::run({VORO_DEV, args, std::nullopt, std::nullopt, 60s});
    EXPECT_TRUE(done && done->code == 0) << (done ? done->err : done.error().text());
    return done ? done->out : "";
  }
  // Starts `voro-dev central watch --for S`, its output in a file.
  void watch(int seconds) {
    const std::string out = (user_.path() / "watched").string();
    const std::string limit = std::to_string(seconds);
    watcher_.emplace([out, limit](const test_child::Report&) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl(VORO_DEV, VORO_DEV, "central", "watch", "--for", limit.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
  }
  std::string watched() { return read_file(user_.path() / "watched"); }

  std::string history_log() {
    return git::output(home_.path() / "central/history", {"log", "--format=%s%n%b"}).value_or("");
  }

  test_support::TempHome home_;
  test_support::TempDir user_{"voro-central-home"};
  test_support::ScopedEnv home_env_{"HOME", user_.path().string()};
  fs::path claude_md_;
  fs::path app_;
  std::optional<test_support::LiveDaemon> daemon_;
  std::optional<test_child::Child> watcher_;
};

const central::Item* item(const central::Index& index, const std::string& id) {
  for (const central::Item& i : index.items) {
    if (i.id.text == id) return &i;
  }
  return nullptr;
}

TEST_F(CentralLive, IndexListsClaudeFilesInOrder) {
  const central::Index idx = index();
  const std::string user_md = "claude/instructions/user/CLAUDE.md";
  const central::Item* md = item(idx, user_md);
  ASSERT_NE(nullptr, md);
  EXPECT_EQ("Rules", md->title);
  ASSERT_FALSE(md->links.empty());
  const auto* imports = md->links.front().get_if<central::LinkRef::Imports>();
  ASSERT_NE(nullptr, imports);
  EXPECT_EQ(user_.path() / ".claude/AGENTS.md", imports->file);
  EXPECT_EQ(1u, md->secrets.size());
  ASSERT_EQ(2u, md->readers.size());
  EXPECT_EQ(central::Tool::Claude, md->readers[0].tool);
  EXPECT_EQ(central::ReadHow::Native, md->readers[0].how);
  EXPECT_EQ(central::Tool::OpenCode, md->readers[1].tool);
  EXPECT_EQ(central::ReadHow::Fallback, md->readers[1].how);

  const central::Item* commit = item(idx, "claude/command/user/git/commit.md");
  ASSERT_NE(nullptr, commit);
  EXPECT_EQ("/commit", commit->title);
  const central::Item* settings = item(idx, "claude/config/user/settings.json");
  ASSERT_NE(nullptr, settings);
  EXPECT_EQ("Claude Code settings · 2 keys", settings->summary);
  const std::string project = "project:" + app_.string();
  EXPECT_NE(nullptr, item(idx, "claude/instructions/" + project + "/CLAUDE.md"));
  const central::Item* deploy = item(idx, "claude/memory/" + project + "/deploy.md");
  ASSERT_NE(nullptr, deploy);
  EXPECT_EQ("Deploy steps", deploy->title);
  EXPECT_EQ("how we ship", deploy->summary);
  const central::Item* memory_index = item(idx, "claude/memory/" + project + "/MEMORY.md");
  ASSERT_NE(nullptr, memory_index);
  ASSERT_TRUE(memory_index->stats.budget);
  EXPECT_EQ(200u, memory_index->stats.budget->limit);
  EXPECT_EQ(central::Unit::Lines, memory_index->stats.budget->unit);

  // Kind first, then scope, then the title in lower case.
  for (std::size_t i = 1; i < idx.items.size(); ++i) {
    const central::Item& a = idx.items[i - 1];
    const central::Item& b = idx.items[i];
    EXPECT_LE(a.kind, b.kind) << a.id.text << " before " << b.id.text;
  }
  auto at = [&](const std::string& id) {
    return std::find_if(idx.items.begin(), idx.items.end(), [&](const auto& i) { return i.id.text == id; }) -
           idx.items.begin();
  };
  EXPECT_LT(at(user_md), at("claude/instructions/" + project + "/CLAUDE.md"));  // user before project
  EXPECT_LT(at("claude/memory/" + project + "/deploy.md"), at("claude/memory/" + project + "/MEMORY.md"));

  const std::string printed = dev({"index"});
  EXPECT_NE(std::string::npos, printed.find("CentralIndex")) << printed;
  EXPECT_NE(std::string::npos, printed.find(user_md));
  EXPECT_EQ(std::string::npos, printed.find(kKey));
}

TEST_F(CentralLive, DocShowsTheMaskAndTheRawFingerprint) {
  const std::string printed = dev({"doc", "claude/instructions/user/CLAUDE.md"});
  EXPECT_NE(std::string::npos, printed.find("CentralDoc")) << printed;
  EXPECT_EQ(std::string::npos, printed.find(kKey));
  EXPECT_NE(std::string::npos, printed.find("API key: "));
  const central::Doc doc =
      ask<ServerMsg::CentralDoc>(ClientMsg::CentralDoc{central::ItemId{"claude/instructions/user/CLAUDE.md"}}).doc;
  EXPECT_EQ(fnv1a(read_file(claude_md_)), doc.fingerprint);
  EXPECT_EQ(std::string::npos, doc.text.find(kKey));
  EXPECT_NE(std::string::npos, doc.text.find("# Rules"));
  EXPECT_FALSE(doc.index);

  const std::string project = "project:" + app_.string();
  const central::Doc deploy =
      ask<ServerMsg::CentralDoc>(ClientMsg::CentralDoc{central::ItemId{"claude/memory/" + project + "/deploy.md"}})
          .doc;
  ASSERT_TRUE(deploy.index);
  EXPECT_EQ("Deploy steps", deploy.index->title);

  const ServerMsg::CentralFailed failed =
      ask<ServerMsg::CentralFailed>(ClientMsg::CentralDoc{central::ItemId{"claude/instructions/user/nothing"}});
  EXPECT_EQ("That item no longer exists.", failed.message);
}

TEST_F(CentralLive, WatchSeesAnAppendAndATouch) {
  watch(30);
  ASSERT_TRUE(wait_until([&] { return watched().find("CentralIndex") != std::string::npos; }, 30s));
  std::ofstream(claude_md_, std::ios::app) << "One more rule.\n";
  const auto appended = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return watched().find("CentralChanged") != std::string::npos; }, 30s))
      << watched();
  RecordProperty("notice_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - appended)
                                                 .count()));
  const std::string first = watched();
  EXPECT_EQ(1u, count_of(first, "CentralChanged"));
  EXPECT_NE(std::string::npos, first.find("claude/instructions/user/CLAUDE.md"));

  fs::last_write_time(claude_md_, fs::last_write_time(claude_md_) + 5s);  // the time alone
  ASSERT_TRUE(wait_until([&] { return count_of(watched(), "CentralChanged") == 2; }, 30s)) << watched();
  EXPECT_NE(std::string::npos, watched().rfind("claude/instructions/user/CLAUDE.md"));
}

TEST_F(CentralLive, IgnoredKeyReachesWatchersAndSurvivesARestart) {
  watch(30);
  ASSERT_TRUE(wait_until([&] { return watched().find("CentralIndex") != std::string::npos; }, 30s));
  const std::string printed = dev({"ignore", "k"});
  EXPECT_NE(std::string::npos, printed.find("CentralChanged")) << printed;
  EXPECT_TRUE(wait_until([&] { return watched().find("CentralChanged") != std::string::npos; }, 30s));
  const fs::path file = home_.path() / "central/ignored.json";
  EXPECT_EQ("[\"k\"]", read_file(file));
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  watcher_.reset();

  restart();
  EXPECT_EQ((std::vector<std::string>{"k"}), index().ignored);
  dev({"unignore", "k"});
  EXPECT_EQ("[]", read_file(file));
}

TEST_F(CentralLive, FirstWatchSavesABaseVersionOnlyWhenSomethingChanged) {
  ask<ServerMsg::CentralIndex>(ClientMsg::CentralOp58{});
  const std::string first = history_log();
  EXPECT_NE(std::string::npos, first.find("First read\nVoro-Kind: base")) << first;
  EXPECT_EQ(1u, count_of(first, "Voro-Kind:"));

  ask<ServerMsg::CentralIndex>(ClientMsg::CentralOp58{});  // a second watch of the run
  EXPECT_EQ(first, history_log());
  restart();
  ask<ServerMsg::CentralIndex>(ClientMsg::CentralOp58{});  // nothing changed
  EXPECT_EQ(first, history_log());

  std::ofstream(user_.path() / ".claude/rules/style.md", std::ios::app) << "Tabs never.\n";
  restart();
  ask<ServerMsg::CentralIndex>(ClientMsg::CentralOp58{});
  EXPECT_EQ(2u, count_of(history_log(), "Voro-Kind: base"));
  const std::string files =
      git::output(home_.path() / "central/history", {"show", "--name-only", "--format=", "HEAD"}).value_or("");
  std::string expected = "files" + (user_.path() / ".claude/rules/style.md").string();
  EXPECT_EQ(std::string::npos, files.find("CLAUDE.md")) << files;
  EXPECT_NE(std::string::npos, files.find(expected)) << files;
}

TEST_F(CentralLive, SaveApplyUndoAndAStaleSaveThroughTheDaemon) {
  const std::string id = "claude/instructions/user/CLAUDE.md";
  const std::string original = read_file(claude_md_);
  const central::Doc doc = ask<ServerMsg::CentralDoc>(ClientMsg::CentralDoc{central::ItemId{id}}).doc;
  const fs::path edited = user_.path() / "edited.md";
  std::ofstream(edited, std::ios::binary) << doc.text << "Answer in English.\n";

  const std::string planned = dev({"plan", "--base", std::to_string(doc.fingerprint), "--replace", id, edited.string()});
  EXPECT_NE(std::string::npos, planned.find("CentralPlanned")) << planned;
  EXPECT_NE(std::string::npos, planned.find("+Answer in English.")) << planned;
  EXPECT_EQ(std::string::npos, planned.find(kKey));
  EXPECT_EQ(original, read_file(claude_md_));  // a plan writes nothing

  const std::string applied = dev({"apply", "1"});
  EXPECT_NE(std::string::npos, applied.find("CentralApplied")) << applied;
  EXPECT_EQ(original + "Answer in English.\n", read_file(claude_md_));  // the key is back, unmasked
  const fs::path history = home_.path() / "central/history";
  const std::string subjects = git::output(history, {"log", "--format=%s"}).value_or("");
  EXPECT_EQ(0u, subjects.find("Save Rules\nBefore Save Rules")) << subjects;
  const std::string version = git::output(history, {"log", "-n", "1", "--skip", "1", "--format=%H"}).value_or("");

  EXPECT_NE(std::string::npos, dev({"versions", id}).find("Save Rules"));
  EXPECT_NE(std::string::npos, dev({"apply", "1"}).find("That plan expired. Save again."));
  const std::string gone = dev({"undo", "--output=x"});
  EXPECT_NE(std::string::npos, gone.find("That version no longer exists.")) << gone;
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists(history / "x"));

  const std::string undone = dev({"undo", version});
  EXPECT_NE(std::string::npos, undone.find("CentralApplied")) << undone;
  EXPECT_EQ(original, read_file(claude_md_));

  // Someone else changes the file after it was opened: the save is stale.
  const central::Doc opened = ask<ServerMsg::CentralDoc>(ClientMsg::CentralDoc{central::ItemId{id}}).doc;
  std::ofstream(claude_md_, std::ios::app) << "Added elsewhere.\n";
  std::ofstream(edited, std::ios::binary) << "# Rules, renamed\n" << opened.text.substr(opened.text.find('\n') + 1);
  const std::string stale =
      dev({"plan", "--base", std::to_string(opened.fingerprint), "--replace", id, edited.string()});
  EXPECT_NE(std::string::npos, stale.find("CentralConflict")) << stale;
  EXPECT_NE(std::string::npos, stale.find("Rules, renamed")) << stale;  // the merge
  EXPECT_NE(std::string::npos, stale.find("Added elsewhere.")) << stale;
  EXPECT_EQ(std::string::npos, stale.find(kKey)) << stale;
}

// Findings that hang on the agent CLI versions, seen through a real daemon
// told them at its start, and a finding's fix planned, applied and undone
// with `voro-dev central` as an app would.
class CentralFindingsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    user_.write(".gemini/antigravity-cli/updater/update_status.json", "{\"message\": \"agy 1.4.0 is available\"}\n");
    user_.write(".claude/settings.json", kSettings);
    user_.write(".claude/hooks/agents.sh", kScript);
    const std::string skill = "---\nname: foo\ndescription: Does foo\n---\nDo foo.\n";
    user_.write(".claude/skills/foo/SKILL.md", skill);
    user_.write(".agents/skills/foo/SKILL.md", skill);
    daemon_.emplace(VORO_BINARY);
  }

  std::string dev(std::vector<std::string> args, int code = 0) {
    args.insert(args.begin(), "central");
    Result<runner::Finished> done = runner::run({VORO_DEV, args, std::nullopt, std::nullopt, 60s});
    EXPECT_TRUE(done && done->code == code) << (done ? done->out + done->err : done.error().text());
    return done ? done->out : "";
  }
  // The finding keys of `voro-dev central index`, in its order.
  std::vector<std::string> keys() {
    const std::string printed = dev({"index"});
    std::vector<std::string> out;
    const std::string mark = "Issue { key: \"";
    for (std::size_t at = printed.find(mark); at != std::string::npos; at = printed.find(mark, at + 1)) {
      const std::size_t start = at + mark.size();
      out.push_back(printed.substr(start, printed.find('"', start) - start));
    }
    return out;
  }
  // The version of the history that a CentralApplied names.
  static std::string version_of(const std::string& applied) {
    const std::string mark = "version: \"";
    const std::size_t at = applied.find(mark);
    if (at == std::string::npos) return "";
    return applied.substr(at + mark.size(), applied.find('"', at + mark.size()) - at - mark.size());
  }

  static constexpr const char* kSettings =
      "{\n"
      "  \"model\": \"opus\",\n"
      "  \"hooks\": {\n"
      "    \"SessionStart\": [\n"
      "      { \"hooks\": [ { \"type\": \"command\", \"command\": \"bash ~/.claude/hooks/agents.sh\" } ] }\n"
      "    ],\n"
      "    \"Stop\": [ { \"hooks\": [ { \"type\": \"command\", \"command\": \"say done\" } ] } ]\n"
      "  }\n"
      "}\n";
  static constexpr const char* kScript = "#!/bin/sh\ncat AGENTS.md\n";

  test_support::TempHome home_;
  test_support::TempDir user_{"voro-central-home"};
  test_support::ScopedEnv home_env_{"HOME", user_.path().string()};
  test_support::ScopedEnv versions_env_{"VORO_TEST_CLI_VERSIONS", "claude=2.1.277,agy=1.3.9"};
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(CentralFindingsLive, VersionFindingsAndAHookFixThroughTheDaemon) {
  const std::string hook = "duplicate-hook:claude/hook/user/settings.json:SessionStart::a70cb519";
  EXPECT_EQ((std::vector<std::string>{hook, "skill-copy:claude/skill/user/foo", "outdated:agy:1.4.0"}), keys());

  const std::string planned = dev({"fix", hook});
  EXPECT_NE(std::string::npos, planned.find("CentralPlanned(Plan { id: 1,")) << planned;
  const std::string applied = dev({"apply", "1"});
  const std::string version = version_of(applied);
  ASSERT_FALSE(version.empty()) << applied;
  const fs::path settings = user_.path() / ".claude/settings.json";
  EXPECT_EQ(
      "{\n"
      "  \"model\": \"opus\",\n"
      "  \"hooks\": {\n"
      "    \"Stop\": [ { \"hooks\": [ { \"type\": \"command\", \"command\": \"say done\" } ] } ]\n"
      "  }\n"
      "}\n",
      read_file(settings));
  EXPECT_FALSE(fs::exists(user_.path() / ".claude/hooks/agents.sh"));
  bool trashed = false;
  for (const auto& e : fs::recursive_directory_iterator(home_.path() / "central/lixeira")) {
    if (e.path().filename() == "agents.sh") trashed = read_file(e.path()) == kScript;
  }
  EXPECT_TRUE(trashed);
  EXPECT_EQ((std::vector<std::string>{"skill-copy:claude/skill/user/foo", "outdated:agy:1.4.0"}), keys());

  EXPECT_NE(std::string::npos, dev({"undo", version}).find("CentralApplied"));
  EXPECT_EQ(kSettings, read_file(settings));
  EXPECT_EQ(kScript, read_file(user_.path() / ".claude/hooks/agents.sh"));
  EXPECT_EQ(hook, keys().front());

  // The copied skill becomes a link to the shared one.
  EXPECT_NE(std::string::npos, dev({"fix", "skill-copy:claude/skill/user/foo"}).find("CentralPlanned(Plan { id: 3,"));
  EXPECT_NE(std::string::npos, dev({"apply", "3"}).find("CentralApplied"));
  EXPECT_TRUE(fs::is_symlink(user_.path() / ".claude/skills/foo"));
  EXPECT_EQ(fs::canonical(user_.path() / ".agents/skills/foo"), fs::canonical(user_.path() / ".claude/skills/foo"));
  dev({"fix", "outdated:agy:1.4.0"}, 1);  // nothing to plan
}

}  // namespace
