// The station module in the test's process: the run (decisions, limits,
// output, audit), the gate a remote machine passes through, and the approval
// question through the daemon's real questions with the sweep's clock given.
#include "cli/daemon/posto/posto.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/mesh/mesh.h"
#include "cli/daemon/posto/run.h"
#include "core/audit/log.h"
#include "core/postos/postos.h"
#include "core/proto/client_msg.h"
#include "core/proto/questions.h"
#include "core/proto/stations.h"
#include "tests/support/audit_chain.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using postos::PostoRule;
using postos::RunMode;
using postos::RunOutput;
using posto::RunContext;
using proto::ClientMsg;
using test_support::TempDir;
using test_support::TempHome;

// Reads the whole audit log again on each call, so a test can check it between runs. An event
// without a result becomes an empty string rather than being skipped, which keeps positions here
// equal to positions in the log.
std::vector<std::string> audit_results() {
  std::vector<std::string> out;
  for (const audit::Event& e : test_support::audit_events(audit::dir())) out.push_back(e.result.value_or(""));
  return out;
}

// The caller is the user at this machine, so no station rule is needed and a run is reported as
// allowed by "you". PATH is the whole login environment. ask_user stays unset until remote() fills
// it in.
RunContext user_context() {
  RunContext c;
  c.who = caller::Caller::user();
  c.label = "you";
  c.login_env = {{"PATH", "/usr/bin:/bin"}};
  return c;
}

// keep_output returns the kept text and whether anything was dropped. The limit counts bytes and
// is inclusive: 65536 bytes pass whole, 65537 lose one and set the flag.
TEST(PostoKeep, CutsAtTheLimitAndMendsTheLastCharacter) {
  EXPECT_EQ(std::make_pair(std::string(65536, 'a'), false), posto::keep_output(std::string(65536, 'a')));
  EXPECT_EQ(std::make_pair(std::string(65536, 'a'), true), posto::keep_output(std::string(65537, 'a')));
  // "é" (two bytes) starting at the last byte kept.
  const std::string straddling = std::string(65535, 'a') + "\xc3\xa9";
  // The input is 65537 bytes, so the cut leaves the first byte of the two-byte character alone at
  // the end. That byte is replaced by the three-byte U+FFFD, which makes the mended text 65538
  // bytes, longer than the cut itself.
  auto [text, cut] = posto::keep_output(straddling);
  EXPECT_TRUE(cut);
  EXPECT_EQ(std::string(65535, 'a') + "\xef\xbf\xbd", text);
  // An invalid byte in the middle is mended too, without any cut. The literals are split because
  // "\xffb" would be read as one hex escape.
  EXPECT_EQ("a\xef\xbf\xbd" "b", posto::keep_output("a\xff" "b").first);
  EXPECT_EQ(std::make_pair(std::string(), false), posto::keep_output(""));
}

TEST(PostoKeep, TimeLimits) {
  // The seconds asked for are clamped to 1 through 3600: zero becomes one second rather than no
  // limit, and 7200 comes down to an hour.
  EXPECT_EQ(1u, posto::time_limit(0));
  EXPECT_EQ(30u, posto::time_limit(30));
  EXPECT_EQ(3600u, posto::time_limit(7200));
}

TEST(PostoRun, ExitCodesOutputAndTheirAudit) {
  TempHome home;
  TempDir folder("voro-posto");
  struct Case {
    const char* command;
    std::optional<int> code;
    const char* stdout_text;
    const char* audit;
  };
  // The order matters: the checks after the loop read the audit entry of the third case by its
  // index. The pwd case has a null output because its text depends on the temporary folder. In the
  // last case the shell kills itself with a signal, so there is no exit code and the audit says
  // "interrupted".
  const Case cases[] = {
      {"true", 0, "", "ok"},
      {"exit 3", 3, "", "exited with 3"},
      {"  pwd  ", 0, nullptr, "ok"},
      {"echo out; echo err >&2", 0, "out\n", "ok"},
      {"kill -9 $$", std::nullopt, "", "interrupted"},
  };
  std::size_t entries = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Result<RunOutput> out = posto::run_command(user_context(), folder.path(), c.command, 10);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(c.code, out->code);
    if (c.stdout_text) EXPECT_EQ(c.stdout_text, out->stdout_text);
    EXPECT_EQ("you", out->allowed);
    // Each run must add exactly one entry, whether it succeeded or not. Asserting the count first
    // also means the entry read by back() belongs to this run.
    ASSERT_EQ(++entries, audit_results().size());
    EXPECT_EQ(c.audit, audit_results().back());
  }
  // A sixth run, after the five of the table. Its output is compared with the canonical path
  // because the temporary folder may be reached through a symbolic link, which pwd can print
  // resolved.
  Result<RunOutput> pwd = posto::run_command(user_context(), folder.path(), "pwd", 10);
  EXPECT_EQ(std::filesystem::canonical(folder.path()).string() + "\n", pwd->stdout_text);
  const std::vector<audit::Event> events = test_support::audit_events(audit::dir());
  // Index 2 is the padded "  pwd  " case, not the run just above, which has index 5.
  EXPECT_EQ("pwd", events[2].what);  // trimmed
  EXPECT_EQ("voro_run", events[2].via.value_or(""));
  EXPECT_EQ(folder.path(), events[2].project.value_or(""));
}

TEST(PostoRun, RefusesWhatCannotRun) {
  TempHome home;
  TempDir folder("voro-posto");
  const std::filesystem::path file = folder.write("a-file", "x");
  struct Case {
    std::filesystem::path folder;
    const char* command;
    std::string error;
  };
  // A plain file is refused in the same words as a missing folder, and a command of nothing but
  // spaces, tabs and newlines counts as empty.
  const Case cases[] = {
      {file, "ls", "the folder " + file.string() + " does not exist on this machine"},
      {folder.path() / "missing", "ls", "the folder " + (folder.path() / "missing").string() + " does not exist on this machine"},
      {folder.path(), " \n\t ", "empty command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Result<RunOutput> out = posto::run_command(user_context(), c.folder, c.command, 10);
    ASSERT_FALSE(out);
    EXPECT_EQ(c.error, out.error().text());
  }
  // These refusals come back as errors before anything runs, and they leave no audit entry.
  EXPECT_TRUE(audit_results().empty());
}

// The login environment given to the run holds just PATH, so the tilde has to be resolved from the
// HOME of this process, which is pointed at the temporary folder.
TEST(PostoRun, ATildeIsTheHomeFolder) {
  TempHome home;
  TempDir folder("voro-posto");
  test_support::ScopedEnv env("HOME", folder.path().string());
  std::filesystem::create_directory(folder.path() / "x");
  Result<RunOutput> out = posto::run_command(user_context(), "~/x", "pwd", 10);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(std::filesystem::canonical(folder.path() / "x").string() + "\n", out->stdout_text);
}

TEST(PostoRun, LimitsHoldWhateverTheCommandDoes) {
  TempHome home;
  TempDir folder("voro-posto");
  struct Case {
    const char* name;
    const char* command;
    std::uint32_t seconds;
    std::optional<int> code;
    std::size_t out_bytes, err_bytes;
    bool truncated;
  };
  // Output sizes are counted per stream, so the flood keeps 65536 bytes of each one, not of both
  // together. Reaching the time limit does not set the truncated flag, since that tells of dropped
  // bytes. In the last case the shell itself ended with 0, so the code is kept although the wait
  // ran to the deadline; "started" and its newline make 8 bytes.
  const Case cases[] = {
      {"70,000 bytes", "head -c 70000 /dev/zero | tr '\\0' a", 30, 0, 65536, 0, true},
      {"exactly 65,536", "head -c 65536 /dev/zero | tr '\\0' a", 30, 0, 65536, 0, false},
      // Filling standard error while standard output stays open must not
      // stall: both are read side by side, and what is past the cut drained.
      {"a flood on both", "head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero; echo done >&2", 30, 0, 65536,
       65536, true},
      {"past its limit", "sleep 30", 1, std::nullopt, 0, 0, false},
      // The shell is done, but a child it left holds the pipes: the deadline
      // ends the wait.
      {"a child holding the pipes", "sleep 30 & echo started", 1, 0, 8, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto began = std::chrono::steady_clock::now();
    Result<RunOutput> out = posto::run_command(user_context(), folder.path(), c.command, c.seconds);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(c.code, out->code);
    EXPECT_EQ(c.out_bytes, out->stdout_text.size());
    EXPECT_EQ(c.err_bytes, out->stderr_text.size());
    EXPECT_EQ(c.truncated, out->truncated);
    // Both sleeping cases sleep for 30 seconds with a limit of 1, so a run that waited for the
    // sleep to finish would fail here. The gap up to 25 seconds leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 25s);
  }
  // The fourth case, the one that ran past its limit, is audited with the same word as a command
  // killed by a signal.
  EXPECT_EQ("interrupted", audit_results()[3]);
}

TEST(PostoRun, TheRunGetsOnlyTheLoginEnvironment) {
  TempHome home;
  TempDir folder("voro-posto");
  test_support::ScopedEnv daemon_own("VORO_POSTO_TEST_ONLY_HERE", "leak");
  RunContext c = user_context();
  c.login_env["FROM_LOGIN"] = "yes";
  // The variable set in this process must expand to nothing, while the one added to login_env
  // arrives, hence "yes:" and a newline. The closing cat would add to the output, or hold the run
  // until its limit, if standard input were passed on.
  Result<RunOutput> out =
      posto::run_command(c, folder.path(), "echo \"$FROM_LOGIN:$VORO_POSTO_TEST_ONLY_HERE\"; cat", 10);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ("yes:\n", out->stdout_text);  // and standard input is empty
}

// A remote machine named "ss" in the mesh table, with rules for its folders.
class RemoteRun : public ::testing::Test {
 protected:
  // The process id in the endpoint name keeps test processes apart. The two rules are opposites:
  // "db" lets reading run but starts no agents, with approvals of 1 minute; "shut" runs nothing
  // but lets agents start. The gate test relies on that contrast.
  void SetUp() override {
    slot_ = mesh::register_machine("ep-ss-" + std::to_string(::getpid()), "ss");
    std::filesystem::create_directories(folder_.path() / "db");
    std::filesystem::create_directories(folder_.path() / "shut");
    ASSERT_TRUE(postos::save_rules({
        PostoRule{folder_.path() / "db", {"ss"}, RunMode::Leitura, false, 1},
        PostoRule{folder_.path() / "shut", {"ss"}, RunMode::Fechado, true, 15},
    }));
  }

  // Builds the context of a run asked for by "ss", with a fixed answer in place of the real
  // question. The callback records each command it is asked about and checks that the question
  // carries the "db" rule and folder, so a question about another folder fails the test. It
  // captures the fixture, so the context must not outlive it.
  RunContext remote(RunContext::Answer answer) {
    RunContext c = user_context();
    c.who = caller::Caller::peer(false, slot_);
    c.label = "ss";
    c.ask_user = [this, answer](const PostoRule& rule, const std::string& dir, const std::string& command) {
      asked_.push_back(command);
      EXPECT_EQ(1u, rule.approval_minutes);
      EXPECT_EQ((folder_.path() / "db").string(), dir);
      return answer;
    };
    return c;
  }

  // The answer is what the user would say if asked. A test that expects no question passes the
  // answer that would spoil its result.
  Result<RunOutput> run(RunContext::Answer answer, const std::string& sub, const std::string& command) {
    return posto::run_command(remote(answer), folder_.path() / sub, command, 10);
  }

  TempHome home_;
  TempDir folder_{"voro-posto"};
  std::uint32_t slot_ = 0;
  std::vector<std::string> asked_;
};

// Both ends of the pipe just read, so the rule alone lets the line run. The answer is Deny, so a
// question would have turned the success into a refusal.
TEST_F(RemoteRun, AReadingCommandRunsByTheRule) {
  std::filesystem::create_directory(folder_.path() / "db" / "x");
  Result<RunOutput> out = run(RunContext::Answer::Deny, "db", "ls -la | grep x");
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ("rule", out->allowed);
  EXPECT_NE(std::string::npos, out->stdout_text.find(" x\n"));
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(std::vector<std::string>{"ok"}, audit_results());
}

TEST_F(RemoteRun, AnythingElseAsksTheUserFirst) {
  struct Case {
    const char* command;
    RunContext::Answer answer;
    std::optional<std::string> error;
    std::vector<std::string> audit;
  };
  // An approved run leaves two entries, the approval and then the outcome; a denied or expired one
  // leaves a single entry, with different words for each. The second command begins with a
  // harmless ls, but the newline starts another command, so the whole text needs approval.
  const Case cases[] = {
      {"touch x", RunContext::Answer::Allow, std::nullopt, {"aprovado", "ok"}},
      {"ls\nrm x", RunContext::Answer::Deny, "Denied.", {"negado"}},
      {"touch y", RunContext::Answer::Expired, "Nobody approved in time: denied.", {"negado: sem resposta a tempo"}},
  };
  // The log is shared by the cases, so the expected entries pile up: after the second case they
  // are "aprovado", "ok", "negado". The list of questions is cleared for each case instead.
  std::vector<std::string> audit;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    asked_.clear();
    Result<RunOutput> out = run(c.answer, "db", c.command);
    EXPECT_EQ(std::vector<std::string>{c.command}, asked_);
    if (c.error) {
      ASSERT_FALSE(out);
      EXPECT_EQ(*c.error, out.error().text());
    } else {
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_EQ("approved by you", out->allowed);
    }
    audit.insert(audit.end(), c.audit.begin(), c.audit.end());
    EXPECT_EQ(audit, audit_results());
  }
  // The file made by the approved touch is still there, which shows that the denied rm did not
  // run; the expired touch left no file.
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "db" / "x"));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "db" / "y"));
}

// The answer is Allow in both runs, yet neither asks: approval cannot open a closed folder or
// stand in for a missing rule. The closed rule is audited, the missing one is not.
TEST_F(RemoteRun, RulesThatShutOrAreMissing) {
  const std::string shut = (folder_.path() / "shut").string();
  Result<RunOutput> closed = run(RunContext::Answer::Allow, "shut", "ls");
  ASSERT_FALSE(closed);
  EXPECT_EQ("The rule of " + shut + " does not allow running commands (nothing runs).", closed.error().text());
  EXPECT_EQ(std::vector<std::string>{"negado pela regra"}, audit_results());

  std::filesystem::create_directory(folder_.path() / "other");
  Result<RunOutput> none = run(RunContext::Answer::Allow, "other", "ls");
  ASSERT_FALSE(none);
  EXPECT_EQ("ss has no access to " + (folder_.path() / "other").string() + " on this machine.", none.error().text());
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(1u, audit_results().size());  // a run no rule matched leaves no entry
}

// check_remote_request gives back no value when the message may pass, or the text of the refusal.
// Ownership comes from note_started: one agent is noted for this machine, one for another, and the
// third is not noted at all, which makes it the user's.
TEST_F(RemoteRun, TheGate) {
  const std::uint32_t other = mesh::register_machine("ep-other-" + std::to_string(::getpid()), "other");
  const proto::SessionId mine = proto::SessionId::random();
  const proto::SessionId theirs = proto::SessionId::random();
  const proto::SessionId users = proto::SessionId::random();
  posto::note_started(mine, slot_);
  posto::note_started(theirs, other);
  const std::string touch_refusal = "ss can only touch the agents it started here.";
  auto create_in = [](std::filesystem::path dir) {
    proto::CreateRequest r;
    r.cwd = std::move(dir);
    return ClientMsg{ClientMsg::CreateSession{r}};
  };
  struct Case {
    const char* name;
    ClientMsg msg;
    std::optional<std::string> refusal;
  };
  const std::string db = (folder_.path() / "db").string();
  // One foreign agent in a SendText refuses the whole message, while an empty list has nobody to
  // refuse and passes. Agents may start in "shut/x", which does not exist, because the rule of a
  // folder covers what is below it and its closed run mode does not bar agents. Messages outside
  // the permitted kinds get the general refusal, as the two rule messages show.
  const Case cases[] = {
      {"ping", ClientMsg{ClientMsg::Ping{}}, std::nullopt},
      {"list", ClientMsg{ClientMsg::ListSessions{}}, std::nullopt},
      {"run", ClientMsg{ClientMsg::RunOnStation{1, db, "ls", 1}}, std::nullopt},
      {"label", ClientMsg{ClientMsg::SetCallerLabel{"x"}}, std::nullopt},
      {"kill own", ClientMsg{ClientMsg::Kill{mine}}, std::nullopt},
      {"kill another machine's", ClientMsg{ClientMsg::Kill{theirs}}, touch_refusal},
      {"kill the user's", ClientMsg{ClientMsg::Kill{users}}, touch_refusal},
      {"attach the user's", ClientMsg{ClientMsg::Attach{users, 80, 24}}, touch_refusal},
      {"send to own and foreign", ClientMsg{ClientMsg::SendText{{mine, users}, "rm -rf /\r"}}, touch_refusal},
      {"send to nobody", ClientMsg{ClientMsg::SendText{{}, "x"}}, std::nullopt},
      {"agents not allowed", create_in(db), "The rule of " + db + " does not let ss start agents there."},
      {"agents allowed", create_in(folder_.path() / "shut" / "x"), std::nullopt},
      {"no rule", create_in("/"), "ss has no access to / on this machine."},
      {"anything else", ClientMsg{ClientMsg::ListStationRules{}},
       "ss cannot do that on this machine: only start agents and run commands where the rules allow."},
      {"a rule edit", ClientMsg{ClientMsg::AddStationRule{}},
       "ss cannot do that on this machine: only start agents and run commands where the rules allow."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.refusal, posto::check_remote_request(slot_, c.msg));
  }
  const caller::Caller ss = caller::Caller::peer(false, slot_);
  EXPECT_TRUE(posto::visible_to(ss, mine));
  EXPECT_FALSE(posto::visible_to(ss, theirs));
  EXPECT_FALSE(posto::visible_to(ss, users));
  // With true as its first argument, a peer of the same slot sees the user's agent, as the user
  // does; with false it sees just the agents it started.
  EXPECT_TRUE(posto::visible_to(caller::Caller::peer(true, slot_), users));
  EXPECT_TRUE(posto::visible_to(caller::Caller::user(), theirs));
  // No machine is registered at this slot, so the refusal falls back to "unknown machine" in place
  // of a name.
  EXPECT_EQ("unknown machine can only touch the agents it started here.", posto::check_own_agent(users, 1u << 30));
}

TEST(PostoLabels, CallerLabels) {
  const std::uint32_t slot = mesh::register_machine("ep-label-" + std::to_string(::getpid()), "db-server");
  const proto::SessionId agent = proto::SessionId::random();
  // The number 901 stands for one connection. While no label is set for it, the name comes from
  // the caller alone, and an unregistered slot still gets a readable name.
  EXPECT_EQ("you", posto::caller_label(caller::Caller::user(), 901));
  EXPECT_EQ("agent " + agent.short_id(), posto::caller_label(caller::Caller::agent(agent), 901));
  EXPECT_EQ("db-server", posto::caller_label(caller::Caller::peer(false, slot), 901));
  EXPECT_EQ("unknown machine", posto::caller_label(caller::Caller::peer(true, 1u << 30), 901));
  // The label is added in brackets after the machine's name and does not replace it, so the user
  // can still see which machine is asking.
  posto::set_connection_label(901, "operation \"deploy\"");
  EXPECT_EQ("db-server (operation \"deploy\")", posto::caller_label(caller::Caller::peer(false, slot), 901));
  posto::forget_connection(901);
  EXPECT_EQ("you", posto::caller_label(caller::Caller::user(), 901));
}

// The question as the user sees it, and its expiry on the sweep's clock.
TEST(PostoApproval, TheQuestionExpiresAtItsDeadline) {
  TempHome home;
  vorod::DaemonState state;
  const PostoRule rule{"/srv/db", {"ss"}, RunMode::Leitura, false, 1};
  std::optional<RunContext::Answer> answer;
  // ask_daemon_user blocks until the question is settled, so it runs on a thread of its own while
  // this one finds the question and moves the clock. The answer is read after the join, so the two
  // threads do not race on it.
  std::thread asking([&] { answer = posto::ask_daemon_user(state, 77, "ss", rule, "/srv/db", "touch x"); });
  std::optional<ask::Question> asked;
  // The question appears at some moment after the thread starts, so it is polled for. The prefix
  // holds the 77 passed above, which picks out this question, and the copy stays readable once the
  // question closes.
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        for (const ask::Question& q : asks::open_questions()) {
          if (q.id.starts_with("run:77:")) asked = q;
        }
        return asked.has_value();
      },
      10s));
  EXPECT_EQ("ss wants to run in /srv/db:\ntouch x", asked->text);
  EXPECT_EQ("Rule of this folder: reading is free, the rest needs approval. No answer in 1 min counts as Deny.",
            asked->detail.value_or(""));
  ASSERT_EQ(2u, asked->options.size());
  EXPECT_EQ("Allow", asked->options[0].label);
  EXPECT_EQ("Deny", asked->options[1].label);
  // Index 1 is Deny, so silence counts as a refusal. The fallback of 9 matches no option and makes
  // a missing default fail.
  EXPECT_EQ(1u, asked->default_.value_or(9));
  // The rule's 1 minute becomes 60000 milliseconds after the time of asking.
  EXPECT_EQ(asked->asked_at + 60000, asked->deadline.value_or(0));
  // The sweep takes the time as an argument, so the minute passes without waiting. The first call
  // is one millisecond short of the deadline, the second exactly on it; by then the question must
  // have expired, or the join would not return.
  asks::sweep(state, asked->asked_at + 59999);
  asks::sweep(state, asked->asked_at + 60000);
  asking.join();
  EXPECT_EQ(RunContext::Answer::Expired, answer);
}

}  // namespace
