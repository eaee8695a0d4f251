// The open questions on a daemon state without sockets: announcing, the
// session's status, answers, the sweep on explicit times, withdrawals and
// questions.json.
#include "cli/daemon/asks/asks.h"

#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/push/queue.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/session/session.h"
#include "core/ask/question.h"
#include "core/mcp/result.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using proto::Status;
using vorod::FrameQueue;

// Skips the first four bytes of the frame and decodes the rest, so a frame must hold at least four
// bytes: the size subtraction is unsigned. A failed decode records a test failure but still
// returns a Pong, which lets the caller go on and which `drained` leaves out of its names.
proto::ServerMsg decode(const vorod::SharedFrame& frame) {
  Result<proto::ServerMsg> msg =
      wire::decode<proto::ServerMsg>(std::span<const std::uint8_t>(frame->data() + 4, frame->size() - 4));
  EXPECT_TRUE(msg) << msg.error().text();
  return msg ? *msg : proto::ServerMsg{proto::ServerMsg::Pong{}};
}

// The message names a queue holds, oldest first; the queue is emptied.
std::vector<std::string> drained(FrameQueue& q) {
  std::vector<std::string> names;
  // Messages of other types are taken off the queue without being named, so the expected lists
  // below speak only about these two.
  while (std::optional<vorod::SharedFrame> f = q.try_recv()) {
    proto::ServerMsg msg = decode(*f);
    if (msg.is<proto::ServerMsg::Questions>()) names.push_back("Questions");
    else if (msg.is<proto::ServerMsg::PostQuestion>()) names.push_back("PostQuestion");
  }
  return names;
}

// The question list is reached through a free function and is shared by every test in the process,
// while `state_` is new for each one. Clearing the list on both sides keeps entries of one test
// from showing up in another, and `home_` gives questions.json a temporary home.
class Asks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(asks::question_list().mu);
    asks::question_list().entries.clear();
  }
  void TearDown() override {
    std::lock_guard<std::mutex> lock(asks::question_list().mu);
    asks::question_list().entries.clear();
  }

  // Each session gets a random id, so two sessions in one test stay distinct although both are
  // named "api". The handle returned is the object put into `state_`, so tests read status, queue
  // and activity from it directly.
  vorod::SessionHandle add_session(Status status) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = "api";
    info.status = status;
    info.agent.kind = proto::AgentKind::Shell;
    auto s = std::make_shared<vorod::Session>(info);
    vorod::insert_session(state_, s);
    return s;
  }
  // The test keeps the queue and reads from it what the daemon sends to this client. Ids count up
  // from 100, clear of the small connection numbers the tests use for askers.
  std::shared_ptr<FrameQueue> add_client(std::uint8_t kind) {
    auto q = std::make_shared<FrameQueue>();
    state_.clients[next_++] = vorod::ClientEntry{vorod::FrameSender(q), true, kind};
    return q;
  }
  // Options are chosen by index from zero: 0 is "Yes" and 1 is "No", so 2 is already out of range.
  // Without a session the question belongs to no agent, and no deadline is set unless the test
  // adds one.
  static ask::Question question(std::string id, std::optional<proto::SessionId> session, std::uint64_t asked_at = 1000) {
    ask::Question q;
    q.id = std::move(id);
    q.session = session;
    q.text = "Ship it?";
    q.options = {{"Yes", std::nullopt, std::nullopt}, {"No", std::nullopt, std::nullopt}};
    q.asked_at = asked_at;
    return q;
  }
  // Posts `q` for connection `connection` as a feature would, without waiting.
  void post(const ask::Question& q, vorod::ConnectionId connection) {
    {
      // The inner block ends the lock before `announce` runs; the mutex is not recursive, so a
      // callee that took it again under this lock would hang.
      std::lock_guard<std::mutex> lock(asks::question_list().mu);
      // A new entry has no outcome and no unattended time, and its only waiter is `connection`. A
      // later `wait_for_outcome` or `release_connection` must name the same number to act for this
      // asker.
      asks::question_list().entries.push_back({q, std::nullopt, std::nullopt, {connection}});
      asks::save_questions(asks::question_list().entries);
    }
    asks::announce(state_, q);
  }
  // Counts decided entries that nobody has collected as well, unlike `open_questions()`. The sweep
  // test relies on the difference: after a withdrawal one entry is left, yet no question is open.
  std::size_t entry_count() {
    std::lock_guard<std::mutex> lock(asks::question_list().mu);
    return asks::question_list().entries.size();
  }

  test_support::TempHome home_;
  // Keeps a VORO_NO_NOTIFY from the surrounding environment from suppressing PostQuestion in these
  // tests.
  test_support::ScopedEnv notify_{"VORO_NO_NOTIFY", std::nullopt};
  vorod::DaemonState state_;
  vorod::ConnectionId next_ = 100;
};

// Follows a question from post to collection: the idle session turns to NeedsInput with the
// question as its attention text, and returns to Idle, the status it had before, once the answer
// is in.
TEST_F(Asks, AnAnsweredQuestionShowsTheSessionWaitingAndBringsItBack) {
  vorod::SessionHandle s = add_session(Status::Idle);
  post(question("q1", s->id()), 7);
  EXPECT_EQ(Status::NeedsInput, s->info().status);
  EXPECT_EQ("Question: Ship it?", s->info().attention);

  // The wait blocks until an outcome exists, so it needs its own thread while this one answers.
  auto waiting = std::async(std::launch::async, [] { return asks::wait_for_outcome("q1", 7); });
  // Both refused replies leave the question open. Index 2 is past the two options and the text
  // beside it does not rescue the reply; text of blanks alone, without a choice, counts as no
  // answer.
  EXPECT_FALSE(asks::answer_question(state_, "q1", ask::Reply{2, std::string("and text")}));
  EXPECT_FALSE(asks::answer_question(state_, "q1", ask::Reply{std::nullopt, std::string("   ")}));
  EXPECT_TRUE(asks::answer_question(state_, "q1", ask::Reply{0, std::nullopt}));
  asks::WaitResult got = waiting.get();
  ASSERT_EQ(asks::WaitResult::Kind::Ended, got.kind);
  EXPECT_EQ("The user chose: Yes", ask::agent_answer(*got.question, *got.outcome, got.decided_at));
  EXPECT_EQ(Status::Idle, s->info().status);
  // The waiter has collected the outcome, so the entry is gone at once and no sweep is needed.
  EXPECT_EQ(0u, entry_count());
  const std::vector<proto::ActivityEntry> log = s->activity();
  ASSERT_FALSE(log.empty());
  const auto* asked = log.back().kind.get_if<proto::ActivityKind::Asked>();
  ASSERT_NE(nullptr, asked);
  EXPECT_EQ("Ship it?", asked->question);
  EXPECT_EQ("Yes", asked->answer);
  // An unknown or ended question takes any answer and changes nothing.
  EXPECT_TRUE(asks::answer_question(state_, "q1", ask::Reply{9, std::nullopt}));
}

// The counterpart of the Idle case: a session already in NeedsInput before the question does not
// return to that status but goes to Working, here after a withdrawal rather than an answer.
TEST_F(Asks, ASessionThatNeededInputReturnsToWorking) {
  vorod::SessionHandle s = add_session(Status::NeedsInput);
  post(question("q1", s->id()), 7);
  asks::deliver_answer(state_, "q1", ask::Outcome(ask::Outcome::Withdrawn{}));
  EXPECT_EQ(Status::Working, s->info().status);
}

// Both clients learn of the changed list through Questions, and only kind 5 also gets
// PostQuestion, after it. The table then shows that one quiet condition is enough to hold
// PostQuestion back while Questions still goes out.
TEST_F(Asks, KindFiveGetsPostQuestionKindOneOnlyQuestions) {
  test_support::ScopedEnv notify("VORO_NO_NOTIFY", std::nullopt);
  auto menu_bar = add_client(5);
  auto cli = add_client(1);
  post(question("q1", std::nullopt), 7);
  EXPECT_EQ((std::vector<std::string>{"Questions", "PostQuestion"}), drained(*menu_bar));
  EXPECT_EQ((std::vector<std::string>{"Questions"}), drained(*cli));

  struct Case {
    const char* name;
    std::optional<std::string> no_notify;
    const char* settings;
    ask::Urgency urgency;
  };
  // Each row changes one thing against the loud post above. The second row uses High urgency, so
  // urgency does not override the environment variable.
  const Case quiet[] = {
      {"low urgency", std::nullopt, "{}", ask::Urgency::Low},
      {"VORO_NO_NOTIFY empty", std::string(""), "{}", ask::Urgency::High},
      {"notifications off", std::nullopt, R"({"notifications": false})", ask::Urgency::Normal},
  };
  int n = 0;
  for (const Case& c : quiet) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv env("VORO_NO_NOTIFY", c.no_notify);
    // Written before every post, so "{}" puts back the default settings for the rows that test
    // something else.
    home_.write("settings.json", c.settings);
    // Earlier questions stay in the list during the loop, so each row needs its own id: quiet0,
    // quiet1, quiet2.
    ask::Question q = question("quiet" + std::to_string(n++), std::nullopt);
    q.urgency = c.urgency;
    post(q, 7);
    EXPECT_EQ((std::vector<std::string>{"Questions"}), drained(*menu_bar));
  }
}

// Notes pushed before a sender runs are dropped, not kept for later: q1 does not appear once the
// sender is switched on. Of the two pushed after that, the Low one is skipped and only q2 is left.
TEST_F(Asks, PhoneNotesAreDroppedWhileNoSenderRunsAndSkipLowUrgency) {
  asks::push_question(state_, question("q1", std::nullopt));
  push::set_sender_running(true);
  EXPECT_TRUE(push::take_notes(0).empty());
  ask::Question low = question("low", std::nullopt);
  low.urgency = ask::Urgency::Low;
  asks::push_question(state_, low);
  asks::push_question(state_, question("q2", std::nullopt));
  const std::vector<push::PhoneNote> notes = push::take_notes(0);
  // Switched off before the assertions, because a failing ASSERT returns from the test and the
  // flag, which is not part of `state_`, would stay on for later tests.
  push::set_sender_running(false);
  ASSERT_EQ(1u, notes.size());
  EXPECT_EQ((push::PhoneNote{"", "Ship it?", std::string("q2"), std::nullopt}), notes[0]);
}

// Two periods follow one another: an unattended question is withdrawn, then its uncollected
// outcome is forgotten. Both limits are strict, so exactly 45 000 ms changes nothing and 45 001 ms
// does.
TEST_F(Asks, TheSweepWithdrawsAnUnattendedQuestionOnlyAfter45001Ms) {
  vorod::SessionHandle s = add_session(Status::Working);
  post(question("q1", s->id()), 7);
  // Connection 7 is the only waiter, so releasing it leaves the question unattended and sets
  // `unattended_since`. The test reads that time back and builds the sweep times from it, which
  // avoids real waiting.
  asks::release_connection(7);
  std::uint64_t since = 0;
  {
    std::lock_guard<std::mutex> lock(asks::question_list().mu);
    since = *asks::question_list().entries.at(0).unattended_since;
  }
  asks::sweep(state_, since + 45000);
  EXPECT_EQ(1u, asks::open_questions().size());
  asks::sweep(state_, since + 45001);
  EXPECT_TRUE(asks::open_questions().empty());
  EXPECT_EQ(Status::Working, s->info().status);
  // Withdrawn and not collected, it is forgotten 45 001 ms after that.
  std::uint64_t decided = 0;
  {
    std::lock_guard<std::mutex> lock(asks::question_list().mu);
    // The outcome is stored as a pair with the time of the decision, and the second period counts
    // from that time, not from when the question became unattended.
    decided = asks::question_list().entries.at(0).outcome->second;
  }
  asks::sweep(state_, decided + 45000);
  EXPECT_EQ(1u, entry_count());
  asks::sweep(state_, decided + 45001);
  EXPECT_EQ(0u, entry_count());
}

// Two reasons for ending a question, told apart by one sweep each. At 4999 only q2 ends, since its
// session has exited; at 5000 q1 expires, so the deadline itself already counts as passed.
TEST_F(Asks, TheSweepExpiresAtTheDeadlineAndWithdrawsWhenTheAskerEnded) {
  vorod::SessionHandle alive = add_session(Status::Working);
  vorod::SessionHandle gone = add_session(Status::Exited);
  ask::Question expiring = question("q1", alive->id());
  expiring.deadline = 5000;
  expiring.default_ = 1;
  post(expiring, 7);
  ask::Question orphan = question("q2", gone->id());
  orphan.deadline = 5000;
  post(orphan, 8);
  // It does not matter whether these threads start waiting before or after the sweep: a decided
  // entry stays in the list until it is collected or forgotten.
  auto first = std::async(std::launch::async, [] { return asks::wait_for_outcome("q1", 7); });
  auto second = std::async(std::launch::async, [] { return asks::wait_for_outcome("q2", 8); });
  // The ended asker's question goes at once, deadline or not.
  asks::sweep(state_, 4999);
  EXPECT_TRUE(second.get().outcome->is<ask::Outcome::Withdrawn>());
  ASSERT_EQ(1u, asks::open_questions().size());
  EXPECT_EQ("q1", asks::open_questions()[0].id);
  asks::sweep(state_, 5000);
  asks::WaitResult expired = first.get();
  ASSERT_EQ(asks::WaitResult::Kind::Ended, expired.kind);
  EXPECT_TRUE(expired.outcome->is<ask::Outcome::Expired>());
  // Expiry is reported as its own outcome and not as a reply. The default, index 1 for "No", comes
  // back inside the question for the asker to apply.
  EXPECT_EQ(1u, expired.question->default_);
  // Neither the post nor the withdrawal changes the status of a session that has ended.
  EXPECT_EQ(Status::Exited, gone->info().status);
}

TEST_F(Asks, ALateAnswerReachesTheAgentAsAMessage) {
  vorod::SessionHandle s = add_session(Status::Working);
  post(question("q1", s->id()), 7);
  asks::release_connection(7);
  // The answer is still accepted with no connection waiting, because the question is open until a
  // sweep withdraws it. The text carries an escape character and a line break to show what becomes
  // of each.
  ASSERT_TRUE(asks::answer_question(state_, "q1", ask::Reply{1, std::string("ok\x1b[2J\nnow")}));
  std::uint64_t decided = 0;
  {
    std::lock_guard<std::mutex> lock(asks::question_list().mu);
    decided = asks::question_list().entries.at(0).outcome->second;
  }
  asks::sweep(state_, decided + 45001);
  EXPECT_EQ(0u, entry_count());
  // After the sweep the entry is gone and the answer stands in the session's queue as a message.
  // The escape character has been removed, leaving its harmless rest "[2J" as plain text, while
  // the line break is kept.
  EXPECT_EQ((std::vector<std::string>{
                "Your question \"Ship it?\" was answered after you stopped waiting. The user chose: No\nAnd wrote: "
                "ok[2J\nnow"}),
            s->info().queue);
}

// An agent may withdraw only the question of its own session, and the user may withdraw an agent's
// question. Agents without a session, unknown callers and the peer are refused with an error
// result.
TEST_F(Asks, WithdrawalsBelongToTheAskerOrTheUser) {
  const proto::SessionId a = add_session(Status::Working)->id();
  const proto::SessionId b = add_session(Status::Working)->id();
  post(question("q1", a), 7);
  // The allowed caller must come last. It removes q1, and withdrawing an id that is not in the
  // list reports success even to an unknown caller, so a refused row placed after it would see the
  // wrong text.
  const struct {
    caller::Caller who;
    bool allowed;
  } cases[] = {
      {caller::Caller::agent(b), false},
      {caller::Caller::unknown(), false},
      {caller::Caller::agent(std::nullopt), false},
      {caller::Caller::peer(false, 1), false},
      {caller::Caller::agent(a), true},
  };
  for (const auto& c : cases) {
    ordered_json result = asks::withdraw(state_, c.who, "q1");
    EXPECT_EQ(c.allowed ? "Question withdrawn." : "That question belongs to another agent.", mcp::result_text(result));
    EXPECT_EQ(!c.allowed, mcp::is_error(result));
  }
  EXPECT_EQ(0u, entry_count());
  post(question("q2", a), 7);
  EXPECT_EQ("Question withdrawn.", mcp::result_text(asks::withdraw(state_, caller::Caller::user(), "q2")));
  EXPECT_EQ("Question withdrawn.", mcp::result_text(asks::withdraw(state_, caller::Caller::unknown(), "never")));
}

// The `_id` argument names the question. A second call with the same id from the same session
// joins the open question instead of posting another, and the same id from a different session is
// turned away without waiting.
TEST_F(Asks, TheAskToolNeedsAnAgentAndJoinsOnlyItsOwnQuestion) {
  const proto::SessionId a = add_session(Status::Working)->id();
  const proto::SessionId b = add_session(Status::Working)->id();
  const ordered_json args = {{"question", "Ship it?"}, {"_id", "q1"}};
  EXPECT_EQ("voro_ask only works inside a Voro agent.",
            mcp::result_text(asks::handle_ask_tool(state_, 1, caller::Caller::user(), args)));
  EXPECT_EQ("question is required: the question, short and direct",
            mcp::result_text(asks::handle_ask_tool(state_, 1, caller::Caller::agent(a), {{"_id", "q1"}})));
  // The call blocks until the question ends, so it runs on its own thread; the wait below makes
  // sure q1 is open before the other callers use its id.
  auto first = std::async(std::launch::async, [&] { return asks::handle_ask_tool(state_, 1, caller::Caller::agent(a), args); });
  ASSERT_TRUE(test_support::wait_until([] { return asks::open_questions().size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ("That question belongs to another agent.",
            mcp::result_text(asks::handle_ask_tool(state_, 2, caller::Caller::agent(b), args)));
  auto second = std::async(std::launch::async, [&] { return asks::handle_ask_tool(state_, 3, caller::Caller::agent(a), args); });
  // Answering before the second call has joined would test something else, so the test waits until
  // the entry lists both connections.
  ASSERT_TRUE(test_support::wait_until(
      [] {
        std::lock_guard<std::mutex> lock(asks::question_list().mu);
        return asks::question_list().entries.at(0).waiters.size() == 2;
      },
      std::chrono::seconds(10)));
  ASSERT_TRUE(asks::answer_question(state_, "q1", ask::Reply{std::nullopt, std::string("later")}));
  // Only one of the two waiters collects the answer; the other finds the entry gone. Which one
  // wins depends on the threads, so the texts are sorted before comparing.
  std::vector<std::string> texts = {mcp::result_text(first.get()), mcp::result_text(second.get())};
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ((std::vector<std::string>{"The question no longer exists.", "The user answered: later"}), texts);
}

// Compares the whole file, so a new field, another key order or another indent breaks this test.
// Unset optional values are written as null, and an entry holds only its outcome and question:
// waiters and the unattended time are not saved.
TEST_F(Asks, TheFileIsPrivateSortedAndWithoutAFinalNewline) {
  post(question("q1", std::nullopt), 7);
  const fs::path file = asks::questions_path();
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const std::string text = home_.read("questions.json");
  ASSERT_FALSE(text.empty());
  EXPECT_NE('\n', text.back());
  EXPECT_EQ(R"({
  "questions": [
    {
      "outcome": null,
      "question": {
        "asked_at": 1000,
        "browser": false,
        "deadline": null,
        "default": null,
        "detail": null,
        "id": "q1",
        "options": [
          {
            "description": null,
            "icon": null,
            "label": "Yes"
          },
          {
            "description": null,
            "icon": null,
            "label": "No"
          }
        ],
        "session": null,
        "show": null,
        "text": "Ship it?",
        "urgency": "Normal"
      }
    }
  ],
  "version": 1
})",
            text);
}

// One bad entry does not cost the others. The entry without a question is skipped, q1 and q2 are
// loaded, and the untouched original is kept both in place and as a private copy named
// questions.json.bad-.
TEST_F(Asks, AnEntryWithoutItsQuestionIsSkippedAndTheFileKeptAside) {
  vorod::SessionHandle s = add_session(Status::Idle);
  const std::string q = R"({"id":"q1","session":")" + s->id().text() +
                        R"(","text":"Ship it?","options":[],"urgency":"Normal","asked_at":5})";
  // q1 has no outcome key and loads as open. q2 carries an outcome, a text answer "yes" with no
  // choice decided at time 9, and so counts as an entry but not as an open question.
  const std::string original = R"({"questions": [{"outcome": null}, {"question": )" + q +
                               R"(}, {"question": {"id":"q2","text":"Done?","options":[],"urgency":"Low","asked_at":6},)"
                               R"( "outcome": [{"Answered": [null, "yes"]}, 9]}], "version": 1})";
  home_.write("questions.json", original);
  ::chmod(asks::questions_path().c_str(), 0644);
  // The session must be in `state_` before the load, since loading its open question also moves it
  // from Idle to NeedsInput.
  asks::load_questions(state_);
  ASSERT_EQ(2u, entry_count());
  EXPECT_EQ(1u, asks::open_questions().size());
  EXPECT_EQ(Status::NeedsInput, s->info().status);
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(home_.path())) {
    if (e.path().filename().string().starts_with("questions.json.bad-")) aside.push_back(e.path());
  }
  ASSERT_EQ(1u, aside.size());
  EXPECT_EQ(original, home_.read(aside[0].filename()));
  struct stat st {};
  ASSERT_EQ(0, ::stat(aside[0].c_str(), &st));
  // The source was set to 0644 above, so the copy does not inherit its mode.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(original, home_.read("questions.json"));
}

// Here the document as a whole is unusable: a negative version, a version given as text, broken
// JSON, or no questions list. Unlike with a single bad entry, the file no longer stands at its
// path after the load.
TEST_F(Asks, AnUnreadableFileIsSetAsideAndTheListStartsEmpty) {
  for (const char* text : {R"({"questions": [], "version": -1})", R"({"questions": [], "version": "1"})", "{broken",
                           R"({"version": 1})"}) {
    SCOPED_TRACE(text);
    home_.write("questions.json", text);
    asks::load_questions(state_);
    EXPECT_EQ(0u, entry_count());
    EXPECT_FALSE(fs::exists(asks::questions_path()));
  }
}

// Device handoff and `post_question` follow the same joining rule as the ask tool, but report the
// result as a kind instead of a text. Releasing a connection ends its wait with NotWaiting.
TEST_F(Asks, DaemonFeaturesJoinTheirOwnQuestionAndTellAnotherAsker) {
  const proto::SessionId a = add_session(Status::Working)->id();
  const proto::SessionId b = add_session(Status::Working)->id();
  auto first = std::async(std::launch::async, [&] {
    return asks::ask_device_handoff(state_, 1, a, "h1", std::string(200, 'r'));
  });
  ASSERT_TRUE(test_support::wait_until([] { return asks::open_questions().size() == 1; }, std::chrono::seconds(10)));
  const ask::Question q = asks::open_questions().at(0);
  // Of the 200 characters of the reason, 139 are kept and an ellipsis follows, which makes 140
  // after the fixed opening words.
  EXPECT_EQ("The agent asked: " + std::string(139, 'r') + "\u2026", q.text);
  EXPECT_EQ(ask::Urgency::High, q.urgency);
  ASSERT_EQ(2u, q.options.size());
  EXPECT_EQ("Give back to the agent", q.options[0].label);
  EXPECT_EQ(asks::WaitResult::Kind::OtherAsker, asks::ask_device_handoff(state_, 2, b, "h1", "again").kind);
  auto joined = std::async(std::launch::async, [&] {
    // The error given in place of a question goes unused here, because h1 is already open for
    // session `a` and the call joins it. With the new id "other" below, the same kind of argument
    // yields Invalid and its text.
    return asks::post_question(state_, 3, a, "h1", Error("not a question"));
  });
  ASSERT_TRUE(test_support::wait_until(
      [] {
        std::lock_guard<std::mutex> lock(asks::question_list().mu);
        return asks::question_list().entries.at(0).waiters.size() == 2;
      },
      std::chrono::seconds(10)));
  asks::release_connection(1);
  asks::release_connection(3);
  EXPECT_EQ(asks::WaitResult::Kind::NotWaiting, first.get().kind);
  EXPECT_EQ(asks::WaitResult::Kind::NotWaiting, joined.get().kind);
  asks::WaitResult invalid = asks::post_question(state_, 4, a, "other", Error("bad question"));
  EXPECT_EQ(asks::WaitResult::Kind::Invalid, invalid.kind);
  EXPECT_EQ("bad question", invalid.error);
}

}  // namespace
