// A real daemon follows the transcripts of fake agents: a `claude` that
// reports its transcript in a SessionStart hook event, and a `codex` whose
// rollout the daemon finds by folder and time. `voro-dev chat` watches, as
// a client would, and nothing of a stored secret reaches it or any file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/daemon/child.h"
#include "cli/tests/daemon/fake_claude.h"
#include "core/vault/store.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::wait_until;

using test_support::kPatience;
const std::string kSecret = "tok0123456789abcdefghijklmnopqrstuvwxyzA";
const std::string kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022";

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

// The agent's program: once the test creates go<n>, for n = 1, 2, ..., draws
// the file screen<n> on its terminal when there is one and appends the file
// part<n> to its transcript; `start` runs first.
std::string writer_script(const std::string& start, const fs::path& dir, const std::string& transcript) {
  const std::string at = "'" + dir.string() + "/";
  return "#!/bin/sh\n" + start + "n=1\nwhile :; do\n  while [ ! -e " + at + "go'$n ]; do sleep 0.02; done\n  if [ -e " +
         at + "screen'$n ]; then cat " + at + "screen'$n; fi\n  cat " + at + "part'$n >> \"" + transcript +
         "\"\n  n=$((n+1))\ndone\n";
}

class ChatLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    ASSERT_TRUE(vault::write_file(vault::secrets_dir(), "mcp.example", "{\"token\":\"" + kSecret + "\"}"));
    fs::create_directories(bin_);
  }
  void TearDown() override {
    // What the daemon made of the agent's hooks tells why a wait ran out.
    if (HasFailure() && daemon_) std::cerr << "The daemon's log:\n" << daemon_->launcher().log();
    watcher_.reset();
    daemon_.reset();
    holder::end_orphans();
  }

  void install(const std::string& name, const std::string& script) {
    std::ofstream(bin_ / name, std::ios::binary) << test_daemon::answering_probes(script);
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }

  void start_daemon() { daemon_.emplace(VORO_BINARY); }
  std::optional<proto::SessionId> start_claude(const std::string& transcript, const std::string& prompt);

  proto::SessionId create(proto::AgentKind kind) {
    proto::CreateRequest request;
    request.agent.kind = kind;
    request.cwd = work_.path();
    request.cols = 100;
    request.rows = 30;
    Result<proto::SessionId> id = daemon_->create(request);
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id ? *id : proto::SessionId{};
  }

  // Makes the agent write `text` as its next piece of transcript, after
  // drawing `screen` when it is given.
  void write_next(const std::string& text, const std::string& screen = {}) {
    ++part_;
    if (!screen.empty()) std::ofstream(work_.path() / ("screen" + std::to_string(part_)), std::ios::binary) << screen;
    std::ofstream(work_.path() / ("part" + std::to_string(part_)), std::ios::binary) << text;
    std::ofstream(work_.path() / ("go" + std::to_string(part_)));
  }

  // Runs `voro-dev chat <id>`, its output in a file.
  void watch(const proto::SessionId& id) {
    const std::string out = (work_.path() / "watched").string();
    const std::string session = id.text();
    watcher_.emplace([out, session](const test_child::Report&) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl(VORO_DEV, VORO_DEV, "chat", session.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
  }
  std::string watched() { return read_file(work_.path() / "watched"); }
  bool watched_shows(const std::string& part) {
    return wait_until([&] { return watched().find(part) != std::string::npos; }, kPatience);
  }

  // Besides the secrets themselves, only the output journal and its landing
  // may hold the value: they keep the terminal's raw bytes (0600) until the
  // next screen save, so that a killed daemon loses no output.
  void expect_no_leak() {
    EXPECT_EQ(std::string::npos, watched().find(kSecret));
    for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
      if (!e.is_regular_file() || e.path().lexically_relative(home_.path()).begin()->string() == "secrets" ||
          e.path().filename() == "output.journal" || e.path().filename() == "output.landing")
        continue;
      EXPECT_EQ(std::string::npos, read_file(e.path()).find(kSecret)) << e.path();
    }
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-chat-home"};
  test_support::TempDir work_{"voro-chat-work"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  fs::path bin_ = user_home_.path() / ".local" / "bin";
  int part_ = 0;
  std::optional<test_support::LiveDaemon> daemon_;
  std::optional<test_child::Child> watcher_;
};

std::string claude_line(const std::string& json_body) { return "{" + json_body + "}\n"; }

// A fake `claude` that reports `transcript` in its SessionStart hook event,
// then creates the file "hooked".
std::string claude_script(const fs::path& work, const std::string& transcript) {
  const std::string hook =
      "printf '%s' '{\"hook_event_name\":\"SessionStart\",\"session_id\":\"abc\","
      "\"transcript_path\":\"" +
      transcript + "\"}' | '" + std::string(VORO_BINARY) + "' hook claude >/dev/null 2>&1\n: > '" +
      (work / "hooked").string() + "'\n";
  return writer_script(hook, work, transcript);
}

const std::string kAt = R"("timestamp":"2025-06-01T10:00:00Z",)";

// A Claude Code session whose fake `claude` reported `transcript` in its hook
// and wrote the user's `prompt` there as item "u1:0"; none when it did not.
std::optional<proto::SessionId> ChatLive::start_claude(const std::string& transcript, const std::string& prompt) {
  install("claude", claude_script(work_.path(), transcript));
  start_daemon();
  const proto::SessionId id = create(proto::AgentKind::Claude);
  if (!wait_until([&] { return fs::exists(work_.path() / "hooked"); }, kPatience)) return std::nullopt;
  write_next(claude_line(kAt + R"("type":"user","uuid":"u1","message":{"role":"user","content":")" + prompt + "\"}"));
  if (!wait_until([&] { return !read_file(transcript).empty(); }, kPatience)) return std::nullopt;
  return id;
}

TEST_F(ChatLive, FollowsAClaudeCodeTranscriptReportedByItsHook) {
  const std::string transcript = (work_.path() / "transcript.jsonl").string();
  const std::optional<proto::SessionId> id = start_claude(transcript, "hello");
  ASSERT_TRUE(id);
  const std::string& at = kAt;

  watch(*id);
  ASSERT_TRUE(watched_shows("ChatDraft"));
  EXPECT_NE(std::string::npos, watched().find(R"("reset":true)"));
  EXPECT_NE(std::string::npos, watched().find(R"("key":"u1:0")"));

  const std::string secret_line =
      claude_line(at + R"("type":"user","uuid":"u2","message":{"role":"user","content":"key )" + kSecret + "\"}");
  write_next(claude_line(at + R"("type":"assistant","uuid":"a1","message":{"role":"assistant","content":[)"
                              R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"npm test"}}]})") +
             secret_line.substr(0, 40));
  ASSERT_TRUE(watched_shows(R"("key":"tool:t1")"));
  write_next(secret_line.substr(40) +
             claude_line(at + R"("type":"user","uuid":"u3","message":{"role":"user","content":[)"
                              R"({"type":"tool_result","tool_use_id":"t1","content":"3 passed","is_error":false}]})"));
  ASSERT_TRUE(watched_shows("3 passed"));
  const std::string seen = watched();
  EXPECT_EQ(1u, count_of(seen, R"("reset":true)"));
  EXPECT_EQ(1u, count_of(seen, R"("key":"u1:0")"));
  EXPECT_EQ(1u, count_of(seen, R"("key":"u2:0")"));     // written in two pieces, sent once
  EXPECT_EQ(2u, count_of(seen, R"("key":"tool:t1")"));  // the call, then the call with its result
  EXPECT_NE(std::string::npos, seen.find("key " + kBullets));
  expect_no_leak();
}

TEST_F(ChatLive, DraftsTheReplyOnScreenUntilTheTranscriptHoldsIt) {
  const std::string transcript = (work_.path() / "transcript.jsonl").string();
  const std::optional<proto::SessionId> id = start_claude(transcript, "fix it");
  ASSERT_TRUE(id);
  watch(*id);
  ASSERT_TRUE(watched_shows("ChatDraft \"\""));

  std::string rule;
  for (int i = 0; i < 60; ++i) rule += "\u2500";
  const std::string screen = "\033[2J\033[H> fix it\r\n\r\n\u23FA The tests pass now.\r\n\r\n  - parser fixed\r\n"
                             "  - token " + kSecret + "\r\n\r\n\u273B Working\u2026 (esc to interrupt)\r\n\r\n" +
                             rule + "\r\n> \r\n" + rule + "\r\n";
  write_next("", screen);
  // The secret is masked on the screen already, one bullet a character.
  const std::string drafted = R"(ChatDraft "The tests pass now.\n\n- parser fixed\n- token )" + kBullets;
  ASSERT_TRUE(watched_shows(drafted)) << watched();

  write_next(claude_line(kAt + R"("type":"assistant","uuid":"a1","message":{"role":"assistant","content":[)"
                               R"({"type":"text","text":"The tests **pass** now.\n\n- parser fixed\n- token )" +
                         kSecret + R"("}]})"));
  ASSERT_TRUE(wait_until([&] { return count_of(watched(), "ChatDraft \"\"") == 2; }, kPatience));
  const std::string seen = watched();
  EXPECT_LT(seen.find(drafted), seen.rfind("ChatDraft \"\""));
  EXPECT_EQ(1u, count_of(seen, drafted));  // an unchanged screen is not sent again
  expect_no_leak();
}

TEST_F(ChatLive, FindsACodexRolloutByFolderAndTime) {
  test_support::TempDir codex_home{"voro-chat-codex"};
  test_support::ScopedEnv codex_env("CODEX_HOME", codex_home.path().string());
  std::time_t now = std::time(nullptr);
  std::tm day{};
  ::gmtime_r(&now, &day);
  char folder[16];
  std::strftime(folder, sizeof folder, "%Y/%m/%d", &day);
  const fs::path sessions = codex_home.path() / "sessions" / folder;
  fs::create_directories(sessions);
  const std::string rollout = (sessions / "rollout-2025-06-01T10-00-00-abc.jsonl").string();
  const std::string real_work = fs::canonical(work_.path()).string();
  const std::string head =
      "printf '%s\\n' \"{\\\"timestamp\\\":\\\"$(date -u +%Y-%m-%dT%H:%M:%S.000Z)\\\","
      "\\\"type\\\":\\\"session_meta\\\",\\\"payload\\\":{\\\"id\\\":\\\"abc\\\",\\\"cwd\\\":\\\"" +
      real_work + "\\\",\\\"timestamp\\\":\\\"$(date -u +%Y-%m-%dT%H:%M:%S.000Z)\\\"}}\" > '" + rollout + "'\n";
  install("codex", writer_script(head, work_.path(), rollout));
  start_daemon();
  const proto::SessionId id = create(proto::AgentKind::Codex);
  write_next(R"({"timestamp":"2025-06-01T10:00:01Z","type":"response_item","payload":{"type":"message","role":"user",)"
             R"("content":[{"type":"input_text","text":"hello codex"}]}})"
             "\n");
  ASSERT_TRUE(wait_until([&] { return fs::exists(rollout) && read_file(rollout).find("hello") != std::string::npos; },
                         kPatience));
  watch(id);
  ASSERT_TRUE(watched_shows("hello codex"));
  write_next(R"({"timestamp":"2025-06-01T10:00:02Z","type":"response_item","payload":{"type":"message","role":"user",)"
             R"("content":[{"type":"input_text","text":"and )" +
             kSecret +
             R"("}]}})"
             "\n");
  ASSERT_TRUE(watched_shows("and " + kBullets));
  EXPECT_EQ(1u, count_of(watched(), R"("reset":true)"));
  expect_no_leak();
}

}  // namespace
