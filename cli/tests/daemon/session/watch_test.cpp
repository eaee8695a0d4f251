#include "cli/daemon/session/watch.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_run.h"
#include "cli/tests/daemon/child.h"
#include "cli/tests/daemon/observed_state.h"
#include "core/permission/workspace.h"
#include "core/utf8.h"
#include "tests/support/temp_home.h"

namespace {

using proto::AgentKind;
using proto::Status;

constexpr std::uint64_t T = 1'700'000'000'000;  // a wall-clock instant the tests start from

proto::SessionInfo agent(AgentKind kind, Status status) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = kind;
  info.status = status;
  info.status_since = T;
  info.cwd = info.project = "/work/app";
  info.cols = 80;
  info.rows = 24;
  return info;
}

// A pseudo-terminal lent to a session as its holder would lend it, with a
// program in it that leads the terminal's session. The test keeps the far
// side, where the session's typing arrives.
class HeldTerminal {
 public:
  // `program` runs in the child once it leads the terminal; it gets the
  // far side's descriptor.
  HeldTerminal(const vorod::SessionHandle& session, const vorod::StateHandle& state,
               std::function<int(int far, const test_child::Report&)> program)
      : session_(session) {
    int master = -1, far = -1;
    if (::openpty(&master, &far, nullptr, nullptr, nullptr) != 0) return;
    termios raw;
    ::tcgetattr(far, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(far, TCSANOW, &raw);
    far_.reset(far);
    child_.emplace([far, program](const test_child::Report& r) {
      ::setsid();
      ::ioctl(far, TIOCSCTTY, 0);
      return program(far, r);
    });
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    peer_.reset(pair[1]);
    holder::Holder held;
    held.terminal.reset(master);
    held.connection.reset(pair[0]);
    held.pid = static_cast<std::uint32_t>(child_->pid());
    attached_ = static_cast<bool>(vorod::attach_holder(session, state, std::move(held)));
  }

  // The session lets go of the terminal first, so that closing the holder's
  // connection reads as nothing to it.
  ~HeldTerminal() {
    if (vorod::SessionHandle s = session_.lock()) s->lock()->link.reset();
  }

  bool attached() const { return attached_; }
  test_child::Child& program() { return *child_; }

  // What arrived on the far side until `want` shows up or 3 s pass.
  std::string read_until(std::string_view want) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{far_.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(far_.get(), buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whatever arrived on the far side within 300 ms.
  std::string read_briefly() {
    std::string got;
    pollfd p{far_.get(), POLLIN, 0};
    while (::poll(&p, 1, 300) > 0) {
      char buf[256];
      ssize_t n = ::read(far_.get(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  std::weak_ptr<vorod::Session> session_;
  UniqueFd far_;
  UniqueFd peer_;  // the holder's end of its connection: open while the test runs
  std::optional<test_child::Child> child_;
  bool attached_ = false;
};

struct WatchTest : ::testing::Test {
  test_support::TempHome home;
  test_state::ObservedState observed;

  vorod::SessionHandle add(proto::SessionInfo info) { return observed.add(std::move(info)); }
  void tick(const vorod::SessionHandle& s, std::uint64_t now, bool every_second = true) {
    watch::session(*observed.state, *s, now, every_second);
  }
  // Shows `text` on the session's screen, printed at `at`.
  void show(const vorod::SessionHandle& s, std::string_view text, std::uint64_t at) {
    auto core = s->lock();
    core->terminal.feed(text);
    core->last_output = at;
    core->info.last_output_at = at;
  }
  static std::vector<proto::ActivityKind> activity(const vorod::SessionHandle& s) {
    std::vector<proto::ActivityKind> out;
    for (const proto::ActivityEntry& e : s->activity()) out.push_back(e.kind);
    return out;
  }
};

TEST(WatchTitle, CutsLongCommandsToOneHundredTwentyCharacters) {
  std::string exact(120, 'x');
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "é";
  struct Case {
    std::string command;
    std::string title;
  };
  const Case cases[] = {
      {"npm run dev", "npm run dev"},
      {exact, exact},
      {exact + "y", std::string(119, 'x') + "…"},
      {std::string(130, 'a'), std::string(119, 'a') + "…"},
      {accents, accents.substr(0, 119 * 2) + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.size());
    EXPECT_EQ(watch::command_title(c.command), c.title);
  }
}

TEST(WatchPrompt, RecognisesTrustPromptsAndChoicesAfterTheUsersInput) {
  struct Case {
    const char* screen;
    bool question_allowed;
    std::optional<std::string> title;
    bool working = false;
  };
  const Case cases[] = {
      {"Do you trust the files in this folder?\n", false, "Trust this folder?"},
      {"allow codex to work in this folder without asking?\n", true, "Trust this folder?"},
      {"  trust this workspace\n", false, "Trust this folder?"},
      {"pick one\n❯ 1. yes\n  2. no\n", true, "Question on screen"},
      {"pick one\n❯ 1. yes\n  2. no\n", false, std::nullopt},
      {"hello\n", true, std::nullopt},
      // Drawn inside a box.
      {"│ pick one │\n│ ❯ 1. Yes │\n│   2. No  │\n", true, "Question on screen"},
      {"  │ ❯ Yes │\n  │   No  │\n", true, "Question on screen"},
      // Codex marks its answers with "›".
      {"Allow it?\n› 1. Allow\n  2. Cancel\nenter to submit | esc to cancel\n", true, "Question on screen"},
      // In the middle of a turn only a list of answers at the bottom counts,
      // not a prompt of several lines above the input line.
      {"pick one\n❯ 1. Yes\n  2. No\n\nesc to cancel\n", true, "Question on screen", true},
      {"pick one\n❯ 1. Yes\n  2. No\n\nesc to cancel\n", false, std::nullopt, true},
      {"❯ fix the build\n  and run the tests\n\n✻ Working…\n───\n❯ \n───\n", true, std::nullopt, true},
      {"❯ 1. fix the build\n  2. run the tests\n\n✻ Working…\n───\n❯ \n───\n", true, std::nullopt, true},
      {"Do you trust the files in this folder?\n", true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    std::optional<watch::ScreenPrompt> got = watch::recognise_prompt(c.screen, c.question_allowed, c.working);
    ASSERT_EQ(got.has_value(), c.title.has_value());
    if (got) {
      EXPECT_EQ(got->title, *c.title);
    }
  }
}

TEST_F(WatchTest, ATrustPromptAsksTheUserAndAFreshSessionReturnsToStarting) {
  vorod::SessionHandle s = add(agent(AgentKind::Claude, Status::Starting));
  show(s, "Do you Trust The Files In This Folder?\r\n", T);
  tick(s, T + 500, /*every_second=*/false);
  EXPECT_EQ(s->info().status, Status::Starting);  // screens are read once a second

  tick(s, T + 1000);
  proto::SessionInfo info = s->info();
  EXPECT_EQ(info.status, Status::NeedsInput);
  EXPECT_EQ(info.attention, "Trust this folder?");
  EXPECT_TRUE(info.unread);
  std::vector<proto::ActivityKind> log = activity(s);
  ASSERT_EQ(log.size(), 1u);
  const auto* asked = log[0].get_if<proto::ActivityKind::NeedsInput>();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->detail, "Asks whether it can trust this folder before starting");
  EXPECT_EQ(observed.changed(), std::vector<proto::SessionInfo>{info});
  EXPECT_EQ(observed.save_requests(), 1u);

  tick(s, T + 2000);  // still on screen: nothing new
  EXPECT_TRUE(observed.changed().empty());

  show(s, "\x1b[2J\x1b[H", T + 2500);  // answered: the prompt is gone
  tick(s, T + 3000);
  info = s->info();
  EXPECT_EQ(info.status, Status::Starting);
  EXPECT_FALSE(info.attention);
  EXPECT_EQ(observed.changed().size(), 1u);
}

TEST_F(WatchTest, AChoiceRightAfterTheUsersInputIsNotAQuestion) {
  proto::SessionInfo info = agent(AgentKind::Claude, Status::Idle);
  vorod::SessionHandle s = add(info);
  s->lock()->last_input_at = T;
  show(s, "Which one?\r\n❯ 1. Yes\r\n  2. No\r\n", T);
  tick(s, T + 3000);
  EXPECT_EQ(s->info().status, Status::Idle);
  tick(s, T + 3001);
  EXPECT_EQ(s->info().status, Status::NeedsInput);
  EXPECT_EQ(s->info().attention, "Question on screen");
}

// A session that began a turn at T, through its hooks.
vorod::SessionHandle working(WatchTest& test, AgentKind kind) {
  vorod::SessionHandle s = test.add(agent(kind, Status::Idle));
  auto core = s->lock();
  core->turn_tracking = vorod::kTurnsByHooks;
  core->set_status(Status::Working, T);
  return s;
}

TEST_F(WatchTest, AnApprovalInTheMiddleOfATurnAsksTheUserAndTheTurnGoesOn) {
  vorod::SessionHandle s = working(*this, AgentKind::Codex);
  s->lock()->last_input_at = T;
  show(s,
       "\u203A list the agents\r\n\r\n  Allow the voro MCP server to run tool \"voro_list_agents\"?\r\n"
       "  \u203A 1. Allow                   Run the tool and continue\r\n"
       "    2. Cancel                  Cancel this tool call\r\n  enter to submit | esc to cancel\r\n",
       T + 500);
  tick(s, T + 3000);  // the user typed a moment ago
  EXPECT_EQ(s->info().status, Status::Working);
  tick(s, T + 4000);
  proto::SessionInfo info = s->info();
  EXPECT_EQ(info.status, Status::NeedsInput);
  ASSERT_TRUE(info.permission);
  EXPECT_EQ(info.permission->sentence, "Will use voro_list_agents (Voro)");
  EXPECT_EQ(info.permission->rule, "mcp__voro__voro_list_agents");
  EXPECT_EQ(info.attention, info.permission->sentence);
  EXPECT_TRUE(info.unread);

  show(s, "\x1b[2J\x1b[H\u2022 Working (1s \u2022 esc to interrupt)\r\n", T + 4500);  // answered
  tick(s, T + 5000);
  info = s->info();
  EXPECT_EQ(info.status, Status::Working);
  EXPECT_FALSE(info.permission);
  EXPECT_FALSE(info.attention);
}

TEST_F(WatchTest, AnApprovalBeforeTheAgentSeemedToStartIsPartOfItsFirstTurn) {
  // Codex started with a task asks before its first tool call, while the
  // session still reads Starting.
  vorod::SessionHandle s = add(agent(AgentKind::Codex, Status::Starting));
  show(s,
       "  Allow the voro MCP server to run tool \"voro_list_agents\"?\r\n"
       "  \u203A 1. Allow                   Run the tool and continue\r\n"
       "    2. Cancel                  Cancel this tool call\r\n  enter to submit | esc to cancel\r\n",
       T);
  tick(s, T + 1000);
  EXPECT_EQ(s->info().status, Status::NeedsInput);
  show(s, "\x1b[2J\x1b[H", T + 1500);
  tick(s, T + 2000);
  EXPECT_EQ(s->info().status, Status::Working);

  // A question at start that asks for no action leaves it starting.
  vorod::SessionHandle q = add(agent(AgentKind::Claude, Status::Starting));
  show(q, "  Do you want to use this API key?\r\n\r\n    Yes\r\n  \u276F No (recommended)\r\n\r\n"
          "  enter to confirm \u00B7 esc to cancel\r\n", T);
  tick(q, T + 1000);
  EXPECT_EQ(q->info().status, Status::NeedsInput);
  show(q, "\x1b[2J\x1b[H", T + 1500);
  tick(q, T + 2000);
  EXPECT_EQ(q->info().status, Status::Starting);
}

TEST_F(WatchTest, AHookRequestAnsweredOnScreenNeverPutsTheTurnBackToStarting) {
  // Claude Code asked through its hook; the session never left its first start.
  vorod::SessionHandle s = add(agent(AgentKind::Claude, Status::Starting));
  {
    auto core = s->lock();
    ASSERT_TRUE(core->fresh_start);
    core->set_status(Status::Working, T);
    core->set_status(Status::NeedsInput, T + 100);
    permission::Request asked;
    asked.sentence = "Will run ls";
    core->set_permission(asked);
  }
  show(s, " Do you want to proceed?\r\n \u276F 1. Yes\r\n   2. No\r\n\r\n Esc to cancel\r\n", T + 200);
  tick(s, T + 4000);
  EXPECT_EQ(s->info().status, Status::NeedsInput);
  EXPECT_EQ(s->info().attention, "Will run ls");

  s->lock()->last_input_at = T + 4100;  // the user moves between the answers
  tick(s, T + 4500);
  EXPECT_EQ(s->info().status, Status::NeedsInput);
  EXPECT_EQ(s->info().attention, "Will run ls");

  show(s, "\x1b[2J\x1b[H\u25CF Bash(ls)\r\n", T + 4200);  // "1" was typed
  tick(s, T + 5000);
  EXPECT_EQ(s->info().status, Status::Working);
}

TEST_F(WatchTest, AnUnreadQuestionInATurnWaitsATickForItsHook) {
  // Claude Code's answers at the bottom, the request above them not (yet)
  // readable: the hook that tells it may still be on its way.
  const std::string answers = " \u276F 1. Yes\r\n   2. No\r\n\r\n Esc to cancel\r\n";
  vorod::SessionHandle s = working(*this, AgentKind::Claude);
  show(s, answers, T + 100);
  tick(s, T + 1000);
  EXPECT_EQ(s->info().status, Status::Working);
  // The hook comes: its request stands, not the screen's question.
  {
    auto core = s->lock();
    core->set_status(Status::NeedsInput, T + 1200);
    permission::Request asked;
    asked.sentence = "Will run ls";
    core->set_permission(asked);
  }
  tick(s, T + 2000);
  EXPECT_EQ(s->info().status, Status::NeedsInput);
  EXPECT_EQ(s->info().attention, "Will run ls");

  // Without a hook the question is announced at the next tick.
  vorod::SessionHandle q = working(*this, AgentKind::Claude);
  show(q, answers, T + 100);
  tick(q, T + 1000);
  EXPECT_EQ(q->info().status, Status::Working);
  tick(q, T + 2000);
  EXPECT_EQ(q->info().status, Status::NeedsInput);
  EXPECT_FALSE(q->info().permission);
}

TEST_F(WatchTest, AMenuAfterTheTurnAndAnsweredLeavesTheSessionIdle) {
  vorod::SessionHandle s = working(*this, AgentKind::Claude);
  s->lock()->set_status(Status::Idle, T + 1000);  // the turn ended
  show(s,
       "\u256D\u2500\u2500\u256E\r\n\u2502 Pick one? \u2502\r\n\u2502 \u276F 1. Yes \u2502\r\n"
       "\u2502   2. No  \u2502\r\n\u2570\u2500\u2500\u256F\r\n",
       T + 1000);
  tick(s, T + 5000);
  EXPECT_EQ(s->info().status, Status::NeedsInput);
  show(s, "\x1b[2J\x1b[H\u276F \r\n", T + 5500);
  tick(s, T + 6000);
  EXPECT_EQ(s->info().status, Status::Idle);
}

TEST_F(WatchTest, AWorkingScreenWithAPromptOfSeveralLinesStaysWorking) {
  vorod::SessionHandle s = working(*this, AgentKind::Claude);
  show(s,
       "\u276F 1. fix the build\r\n  2. run the tests\r\n\r\n\u273B Working\u2026\r\n"
       "\u2500\u2500\u2500\r\n\u276F \r\n\u2500\u2500\u2500\r\n",
       T);
  tick(s, T + 10000);
  EXPECT_EQ(s->info().status, Status::Working);
}

TEST_F(WatchTest, StartingTimesOutAfterTwentySecondsWhenFreshElseFour) {
  struct Case {
    const char* name;
    bool fresh;
    std::optional<std::uint64_t> output;  // when the agent last printed
    std::uint64_t still_starting;
    std::uint64_t idle;
  };
  const Case cases[] = {
      {"fresh, silent", true, std::nullopt, T + 6000 + 20000, T + 6000 + 20001},
      {"fresh, printed", true, T + 100, T + 100 + 20000, T + 100 + 20001},
      {"settled, printed", false, T + 100, T + 100 + 4000, T + 100 + 4001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::SessionInfo info = agent(AgentKind::OpenCode, Status::Starting);
    vorod::SessionHandle s = add(info);
    {
      auto core = s->lock();
      core->fresh_start = c.fresh;
      core->last_output = c.output;
    }
    tick(s, c.still_starting);
    EXPECT_EQ(s->info().status, Status::Starting);
    tick(s, c.idle);
    EXPECT_EQ(s->info().status, Status::Idle);
    EXPECT_FALSE(s->lock()->fresh_start);
  }
}

// A text queued while the agent started (a question from another agent)
// is typed once the start-up times out, though no turn ended.
TEST_F(WatchTest, WhatWasQueuedDuringTheStartUpFollowsItsTimeOut) {
  proto::SessionInfo info = agent(AgentKind::OpenCode, Status::Starting);
  info.queue = {"The agent asker asks: which port?"};
  vorod::SessionHandle s = add(info);
  HeldTerminal term(s, observed.state, [](int, const test_child::Report&) { return test_child::park(); });
  ASSERT_TRUE(term.attached());
  s->lock()->last_output = T + 100;
  tick(s, T + 100 + 20001);
  EXPECT_EQ(s->info().status, Status::Idle);
  EXPECT_EQ(s->lock()->pending_delivery, T + 100 + 20001 + 1000);
  EXPECT_EQ(term.read_briefly(), "");
  tick(s, T + 100 + 21001, false);
  EXPECT_NE(term.read_until("\r").find("which port?"), std::string::npos);
  EXPECT_TRUE(s->info().queue.empty());
}

TEST_F(WatchTest, AQuietAgentWithoutHooksEndsItsTurn) {
  struct Case {
    const char* name;
    AgentKind kind;
    std::uint8_t tracking;
    bool ends;
  };
  const Case cases[] = {
      {"no hooks", AgentKind::Claude, vorod::kTurnsByScreen, true},
      {"hooks report turns", AgentKind::Claude, vorod::kTurnsByHooks, false},
      {"a plain terminal", AgentKind::Shell, vorod::kTurnsByScreen, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::SessionInfo info = agent(c.kind, Status::Working);
    info.last_output_at = T;
    info.turns = 4;
    vorod::SessionHandle s = add(info);
    {
      auto core = s->lock();
      core->turn_tracking = c.tracking;
      core->retry = {true, T + 9000, T, 2};
    }
    tick(s, T + 2500, false);
    EXPECT_EQ(s->info().status, Status::Working);
    tick(s, T + 2501, false);
    proto::SessionInfo after = s->info();
    if (!c.ends) {
      EXPECT_EQ(after.status, Status::Working);
      continue;
    }
    EXPECT_EQ(after.status, Status::Idle);
    EXPECT_TRUE(after.unread);
    EXPECT_EQ(after.turns, 5u);
    auto core = s->lock();
    EXPECT_FALSE(core->retry.pending);
    EXPECT_EQ(core->retry.attempt, 0u);
    EXPECT_EQ(core->pending_delivery, T + 2501 + 1000);
    ASSERT_EQ(core->activity.size(), 1u);
    EXPECT_TRUE(core->activity[0].kind.is<proto::ActivityKind::TurnDone>());
  }
}

TEST_F(WatchTest, CodexCountsAsWorkingOnlyTwoSecondsAfterItBecameIdle) {
  vorod::SessionHandle s = add(agent(AgentKind::Codex, Status::Idle));
  s->lock()->info.unread = true;
  show(s, "• Working (3s • Esc to interrupt)\r\n", T + 1400);
  tick(s, T + 1500);
  EXPECT_EQ(s->info().status, Status::Idle);
  tick(s, T + 2001);
  EXPECT_EQ(s->info().status, Status::Working);
  EXPECT_FALSE(s->info().unread);
  EXPECT_FALSE(s->lock()->fresh_start);
}

// Codex says nothing before its first prompt: its empty input box on screen
// makes a start without a prompt Idle; one with a prompt waits for its turn.
TEST_F(WatchTest, CodexsReadyInputBoxEndsAStartWithoutAPrompt) {
  const struct {
    const char* what;
    const char* screen;
    std::uint64_t sends;
    Status after;
  } cases[] = {
      {"the box's hint", "\u203a Ask Codex to do anything\r\n\r\n  ? for shortcuts   100% context left\r\n", 0,
       Status::Idle},
      {"a prompt on its way", "\u203a Ask Codex to do anything\r\n\r\n  ? for shortcuts\r\n", 1, Status::Starting},
      {"still booting", ">_ OpenAI Codex (v0.177.3)\r\n", 0, Status::Starting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vorod::SessionHandle s = add(agent(AgentKind::Codex, Status::Starting));
    s->lock()->info.sends = c.sends;
    show(s, c.screen, T + 100);
    tick(s, T + 200);
    EXPECT_EQ(s->info().status, c.after);
  }
}

TEST_F(WatchTest, ADelayedNoticeAsksTheUserOnlyWhileTheAgentWorks) {
  for (Status status : {Status::Working, Status::Idle}) {
    SCOPED_TRACE(proto::enum_name(status));
    vorod::SessionHandle s = add(agent(AgentKind::Claude, status));
    {
      auto core = s->lock();
      core->turn_tracking = vorod::kTurnsByHooks;
      core->pending_notice = vorod::PendingNotice{T + 1000, "Claude needs your permission to use Bash"};
    }
    tick(s, T + 999, false);
    EXPECT_TRUE(s->lock()->pending_notice);
    tick(s, T + 1000, false);
    EXPECT_FALSE(s->lock()->pending_notice);
    proto::SessionInfo info = s->info();
    if (status == Status::Working) {
      EXPECT_EQ(info.status, Status::NeedsInput);
      EXPECT_EQ(info.attention, "Claude needs your permission to use Bash");
    } else {
      EXPECT_EQ(info.status, Status::Idle);
      EXPECT_FALSE(info.attention);
    }
  }
}

TEST_F(WatchTest, AQueuedPromptWaitsSixSecondsAfterAKeystroke) {
  proto::SessionInfo info = agent(AgentKind::Claude, Status::Idle);
  info.queue = {"next task", "later"};
  vorod::SessionHandle s = add(info);
  HeldTerminal term(s, observed.state, [](int, const test_child::Report&) { return test_child::park(); });
  ASSERT_TRUE(term.attached());
  {
    auto core = s->lock();
    core->pending_delivery = T;
    core->last_keystroke = T - 1000;
    core->turn_tracking = vorod::kTurnsByScreen;
  }
  tick(s, T + 4000, false);  // the keystroke is 5 s old
  EXPECT_TRUE(s->lock()->pending_delivery);
  EXPECT_EQ(term.read_briefly(), "");

  tick(s, T + 5000, false);  // 6 s
  EXPECT_FALSE(s->lock()->pending_delivery);
  EXPECT_NE(term.read_until("\r").find("next task"), std::string::npos);
  EXPECT_EQ(s->info().queue, std::vector<std::string>{"later"});
  EXPECT_EQ(s->info().sends, 1u);  // a wait from now on waits for its turn
  EXPECT_EQ(s->info().sends_taken, 0u);
  std::vector<proto::ActivityKind> log = activity(s);
  ASSERT_EQ(log.size(), 1u);
  const auto* prompt = log[0].get_if<proto::ActivityKind::Prompt>();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->text, "next task");
  EXPECT_EQ(prompt->by, proto::Typist{proto::Typist::Voro{}});  // typed by the daemon, not the user

  s->lock()->pending_delivery = T + 6000;
  s->lock()->screen_prompt = true;  // a question on screen: the flag goes, nothing is typed
  tick(s, T + 6000, false);
  EXPECT_FALSE(s->lock()->pending_delivery);
  EXPECT_EQ(term.read_briefly(), "");
  EXPECT_EQ(s->info().queue, std::vector<std::string>{"later"});
}

// A text that waited in the queue starts a turn that is its sender's: the
// rule whose Tell it was knows that turn as its own when it ends.
TEST_F(WatchTest, ATextTypedFromTheQueueKeepsItsSendersOrigin) {
  proto::SessionInfo info = agent(AgentKind::Claude, Status::Idle);
  info.queue = {"Run the tests"};
  info.turns = 4;
  vorod::SessionHandle s = add(info);
  HeldTerminal term(s, observed.state, [](int, const test_child::Report&) { return test_child::park(); });
  ASSERT_TRUE(term.attached());
  proto::Provenance tell;
  tell.by = proto::ProvenanceKind{proto::ProvenanceKind::Rule{"/p", "tests"}};
  tell.depth = 1;
  events::dispatch_pending(info.id, tell, "Run the tests", 4, false);
  s->lock()->pending_delivery = T;
  tick(s, T, false);
  EXPECT_NE(term.read_until("\r").find("Run the tests"), std::string::npos);

  proto::SessionInfo next = s->info();
  next.turns = 5;  // the turn the text started
  std::optional<proto::Provenance> origin = events::notify_session(next).origin;
  ASSERT_TRUE(origin);
  EXPECT_TRUE(origin->by.is<proto::ProvenanceKind::Rule>());
  events::forget_session(info.id);
}

// A text typed into a session is taken up by the turn that begins after it,
// by the session's end, or, when no turn is seen, once the session has been
// Idle or waiting and quiet for a while after it.
TEST_F(WatchTest, ATypedTextIsTakenUpByATurnOrOnceTheSessionSettles) {
  struct Case {
    const char* name;
    Status status;
    std::uint64_t status_since, last_output;
    std::uint64_t not_yet, taken;  // tick times
  };
  const Case cases[] = {
      {"quiet from the paste", Status::Idle, T - 60'000, 0, T + 3'000, T + 3'001},
      {"output after the paste", Status::Idle, T - 60'000, T + 1'000, T + 3'500, T + 3'501},
      {"idle only later", Status::Idle, T + 2'000, T + 500, T + 5'000, T + 5'001},
      {"a question on screen", Status::NeedsInput, T - 60'000, 0, T + 3'000, T + 3'001},
      {"still working", Status::Working, T - 60'000, T + 59'000, T + 60'000, 0},
      {"still starting", Status::Starting, T + 60'000, 0, T + 61'000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::SessionInfo info = agent(AgentKind::Custom, c.status);
    info.status_since = c.status_since;
    info.last_output_at = c.last_output;
    vorod::SessionHandle s = add(info);
    {
      auto core = s->lock();
      core->info.sends = 2;  // typed under this daemon: a saved count is taken up on loading
      core->pasted_at = T;
    }
    tick(s, c.not_yet, false);
    EXPECT_EQ(s->info().sends_taken, 0u);
    if (c.taken == 0) continue;
    tick(s, c.taken, false);
    EXPECT_EQ(s->info().sends_taken, 2u);
  }

  vorod::SessionHandle s = add(agent(AgentKind::Claude, Status::Idle));
  auto core = s->lock();
  core->info.sends = 1;
  core->set_status(Status::Working, T + 100);
  EXPECT_EQ(core->info.sends_taken, 1u);
  // A text typed during a turn waits for the next one: the same turn going
  // on, or asking, takes nothing up.
  core->info.sends = 2;
  core->set_status(Status::NeedsInput, T + 200);
  core->set_status(Status::Working, T + 300);
  core->set_status(Status::Idle, T + 400);
  EXPECT_EQ(core->info.sends_taken, 1u);
  core->set_status(Status::Working, T + 500);
  EXPECT_EQ(core->info.sends_taken, 2u);
  core->info.sends = 3;
  core->set_status(Status::Exited, T + 600);
  EXPECT_EQ(core->info.sends_taken, 3u);
}

// A shell that runs `command` as a foreground job, as a shell with job
// control does, and reports the job's process group.
int shell_running(int far, const test_child::Report& report, const char* command) {
  ::signal(SIGTTOU, SIG_IGN);
  pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(job, job);
  ::tcsetpgrp(far, job);
  report.send(job);
  ::waitpid(job, nullptr, 0);
  ::tcsetpgrp(far, ::getpgrp());  // back at the prompt
  report.send(0);
  return test_child::park();
}

TEST_F(WatchTest, AShellIsTitledByItsForegroundCommand) {
  // "sh -c " and this script make 130 characters.
  static const std::string script = "sleep 30; : " + std::string(112, 'x');
  proto::SessionInfo info = agent(AgentKind::Shell, Status::Idle);
  vorod::SessionHandle s = add(info);
  HeldTerminal term(s, observed.state,
                    [](int far, const test_child::Report& r) { return shell_running(far, r, script.c_str()); });
  ASSERT_TRUE(term.attached());
  std::optional<long> job = term.program().receive();
  ASSERT_TRUE(job);

  // The job's command line shows once the shell has exec'd in it.
  for (int i = 0; i < 100 && procs::command_line(static_cast<int>(*job)) != "sh -c " + script; ++i) ::usleep(10'000);
  tick(s, T + 100, /*every_second=*/false);
  EXPECT_EQ(s->info().status, Status::Idle);  // commands are looked at once a second
  tick(s, T + 200);
  info = s->info();
  EXPECT_EQ(info.status, Status::Working);
  ASSERT_TRUE(info.title);
  EXPECT_EQ(utf8::count(*info.title), 120u);
  EXPECT_EQ(*info.title, std::string("sh -c sleep 30; : ") + std::string(101, 'x') + "…");

  ::kill(static_cast<pid_t>(-*job), SIGKILL);
  ASSERT_TRUE(term.program().receive());  // back at the prompt
  tick(s, T + 6000);
  info = s->info();
  EXPECT_EQ(info.status, Status::Idle);
  EXPECT_FALSE(info.title);
  EXPECT_TRUE(info.unread);  // it ran for more than 5 s
}

}  // namespace
