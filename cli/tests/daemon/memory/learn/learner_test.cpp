// The memory learner on its own state, driven in process with a fake clock:
// when queued work is ready, what intake queues, what is stored without a
// model, and what the model passes make of the answers of a stand-in
// service.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/learn/learn.h"
#include "cli/daemon/memory/cards.h"
#include "cli/daemon/memory/learn/digest.h"
#include "cli/daemon/memory/learn/intake.h"
#include "cli/daemon/memory/learn/learner_state.h"
#include "cli/daemon/memory/learn/store_ops.h"
#include "cli/daemon/memory/store.h"
#include "cli/tests/daemon/observed_state.h"
#include "core/memory/utilities.h"
#include "core/proto/session.h"
#include "core/times.h"
#include "core/utf8.h"
#include "core/vault/index.h"
#include "tests/support/fake_model.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using memory::Candidate;
using memory::Pair;
using test_support::FakeModel;
using test_support::ScopedEnv;
using vorod::learn::Observed;

// Checks the learner's rules by calling its functions on a LearnerState and handing them the time,
// so ages of minutes or a day need no waiting. The first tests cover when a queue is ready and
// which candidates can stand without a model. The fixture's tests then follow prompts, corrections
// and command facts into the queue, the store, the cards and the log. A call that completes a
// batch digests it before returning: an idle session lets the third statement reach the model
// inside observe, while a working one keeps candidates queued for inspection. Caches and the
// installed account outlive a test, so they are cleared around each one.
constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kDay = 86'400'000;
// A fixed time far from zero, so that taking minutes or a day from it does not wrap the unsigned
// value.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// Sessions that differ in their first byte, enough to tell them apart as keys without adding them
// to the daemon.
proto::SessionId sid(std::uint8_t n) {
  proto::SessionId id{};
  id.bytes[0] = n;
  return id;
}

// Has no text, since readiness depends on the time, the session and the number of candidates.
Candidate queued(std::uint64_t at, std::optional<proto::SessionId> session) {
  Candidate c;
  c.by = memory::Author::You{};
  c.at = at;
  c.session = session;
  return c;
}

// The time is all that the readiness of pairs needs besides their number.
Pair pair_at(std::uint64_t at) {
  Pair p;
  p.at = at;
  return p;
}

// Covers how count, age and working sessions combine. Three candidates go at once if none of their
// sessions works. Otherwise ten minutes are needed, and a working session of the first candidate
// holds the batch back until it is a day old.
TEST(LearnerReadiness, Extraction) {
  const proto::SessionId idle = sid(1), busy = sid(2);
  // A candidate without a session compares unequal to busy, so it never counts as working.
  const vorod::learn::WorkingTest working = [&](const std::optional<proto::SessionId>& s) { return s == busy; };
  struct Case {
    const char* name;
    std::vector<Candidate> items;
    std::uint64_t now;
    bool ready;
  };
  // The times in the table are relative to t. In "an older second one" the second candidate is
  // exactly ten minutes old at t and the case is ready, so the limit itself counts as reached.
  const std::uint64_t t = kNow;
  const Case cases[] = {
      {"empty", {}, t, false},
      {"two, five minutes old", {queued(t, idle), queued(t, idle)}, t + 5 * kMinute, false},
      {"two, eleven minutes old, none working", {queued(t, idle), queued(t, idle)}, t + 11 * kMinute, true},
      {"two, the first one's session working", {queued(t, busy), queued(t, idle)}, t + 11 * kMinute, false},
      {"the same a day later", {queued(t, busy), queued(t, idle)}, t + kDay, true},
      {"three idle at once", {queued(t, idle), queued(t, std::nullopt), queued(t, idle)}, t, true},
      {"three, the second working, at once", {queued(t, idle), queued(t, busy), queued(t, idle)}, t, false},
      {"three, the second working, ten minutes",
       {queued(t, idle), queued(t, busy), queued(t, idle)},
       t + 10 * kMinute,
       true},
      {"three, the first working, ten minutes",
       {queued(t, busy), queued(t, idle), queued(t, idle)},
       t + 10 * kMinute,
       false},
      {"three, the first working, a day", {queued(t, busy), queued(t, idle), queued(t, idle)}, t + kDay, true},
      // The oldest counts, wherever it stands in the queue.
      {"an older second one", {queued(t, idle), queued(t - 10 * kMinute, idle)}, t, true},
      {"a clock that went back", {queued(t, idle)}, t - kMinute, false},
  };
  for (const Case& c : cases) {
    // In the last case now is a minute before the candidate's time. A plain unsigned difference
    // would wrap to a huge age and call it ready, where false is expected.
    memory::Queue q;
    q.items = c.items;
    EXPECT_EQ(c.ready, vorod::learn::ready_for_extraction(q, working, c.now)) << c.name;
  }
}

// Three pairs are ready whatever their age, and fewer wait for a day: one millisecond short is too
// early, the full day is enough.
TEST(LearnerReadiness, Condensation) {
  struct Case {
    const char* name;
    std::vector<Pair> pairs;
    std::uint64_t now;
    bool ready;
  };
  const std::uint64_t t = kNow;
  // The newer first pair shows a difference from extraction. The second pair is a day old and the
  // first is new, and the queue is not ready, so the front pair's age decides here.
  const Case cases[] = {
      {"none", {}, t + 2 * kDay, false},
      {"two an hour old", {pair_at(t), pair_at(t)}, t + 60 * kMinute, false},
      {"two, a day less a millisecond", {pair_at(t), pair_at(t)}, t + kDay - 1, false},
      {"two a day old", {pair_at(t), pair_at(t)}, t + kDay, true},
      {"a newer first pair", {pair_at(t + kDay), pair_at(t)}, t + kDay, false},
      {"three at once", {pair_at(t), pair_at(t), pair_at(t)}, t, true},
  };
  for (const Case& c : cases) {
    memory::Queue q;
    q.pairs = c.pairs;
    EXPECT_EQ(c.ready, vorod::learn::ready_for_condensation(q, c.now)) << c.name;
  }
}

TEST(LearnerReadiness, StrongOnlyKeepsTheStrongAtTheirOwnPlace) {
  // Three candidates with a strong one in the middle, so that an index into the batch differs from
  // an index into the result.
  std::vector<Candidate> batch(3);
  batch[0].sentence = "We went with SQLite.";
  batch[1].sentence = "We went with SQLite because the app runs offline.";
  batch[1].strong = memory::Kind::Decision;
  batch[2].sentence = "Turns out the build only works with Node 20.";
  const std::vector<memory::Proposal> kept = vorod::learn::strong_only(batch);
  ASSERT_EQ(1U, kept.size());
  // The excerpt is the candidate's index in the batch, 1, though it is the only one kept and
  // stands at 0. A caller needs it to find the candidate again.
  EXPECT_EQ(1U, kept[0].excerpt);
  // The reason from "because" on and the full stop are not part of the text.
  EXPECT_EQ("We went with SQLite", kept[0].text);
}

// A cloud signed in through a stand-in account whose proxy is the fake service.
class CloudAccount : public ai::Account {
 public:
  explicit CloudAccount(std::string address) : address_(std::move(address)) {}
  bool signed_in() override { return true; }
  // Succeeds without any sign-in traffic, so the requests the fake service records are those of
  // the model passes.
  Result<ai::Route> refresh_session() override { return ai::Route{true, address_, "token"}; }
  void drop_access_token() override {}

 private:
  std::string address_;
};

// Each test gets its own home, project, model service and learner. The learner runs inside the
// test process, so queues and tables can be read and filled directly.
class Learner : public ::testing::Test {
 protected:
  // The caches of memories and cards live in the process, not in the home. Without this a test
  // could see what the one before it stored.
  void SetUp() override {
    memory::forget_cache();
    memory::forget_cards();
    learner_.daemon = observed_.state;
  }
  void TearDown() override {
    // The account is installed for the whole process and points at this test's service. Left in
    // place, it would give a model to the next test that counts on having none.
    ai::install_account(nullptr);
    memory::forget_cache();
    memory::forget_cards();
  }

  // The status matters most: Working holds a batch back and Idle lets it be digested at once. The
  // turn count is what a correction without a turn of its own falls back on.
  vorod::SessionHandle add_session(proto::Status status, std::uint32_t turns = 3) {
    proto::SessionInfo info;
    info.project = project();
    info.cwd = project();
    info.status = status;
    info.turns = turns;
    info.agent.kind = proto::AgentKind::Claude;
    return observed_.add(std::move(info));
  }

  Observed prompt(const std::string& text, const std::optional<proto::SessionId>& session, std::uint64_t at,
                  std::uint8_t by = vorod::learn::kByUser) {
    // The time in the job is when the text was sent, while observe takes the current time
    // separately, so a test can set the two apart.
    Observed job;
    job.project = project().string();
    job.cwd = project().string();
    job.session_name = "Claude Code";
    job.source = vorod::learn::Source::Prompt;
    job.author_flag = by;
    job.text = text;
    job.at = at;
    job.turn = 4;
    job.session = session;
    return job;
  }

  // What the learner logs while `work` runs.
  template <class F>
  std::string logged(F work) {
    ::testing::internal::CaptureStderr();
    // gtest allows one capture of stderr at a time, so calls to this function must not be nested.
    work();
    return ::testing::internal::GetCapturedStderr();
  }

  // Copies the items out while the entry is held, so a list taken earlier does not change when
  // more is stored.
  std::vector<memory::Memory> items() {
    std::vector<memory::Memory> out;
    memory::with_entry(project(), [&](memory::CacheEntry& entry) { out = entry.store.items; });
    return out;
  }
  // Makes an entry when the project has none, which the pruning test relies on. To check that an
  // entry is gone, look in the table instead.
  memory::Queue& queue() { return vorod::learn::queue_of(learner_.queues, project()); }
  const fs::path& project() const { return project_.path(); }

  // The model answers through a signed-in cloud account.
  void sign_in() { ai::install_account(std::make_shared<CloudAccount>(model_.root())); }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  // Without keys the only way to a model is the account that sign_in() installs, so a test that
  // leaves it out runs without one.
  ScopedEnv no_key_{"OPENROUTER_API_KEY", std::nullopt};
  ScopedEnv no_openai_{"OPENAI_API_KEY", std::nullopt};
  FakeModel model_;
  ScopedEnv base_{"VORO_OPENROUTER_BASE", model_.base()};
  test_state::ObservedState observed_;
  vorod::learn::LearnerState learner_;
};

TEST_F(Learner, DecisionsOfAPromptAreStoredAtOnceAndOnlyTheTextBeforeThemIsQueued) {
  const proto::SessionId id = add_session(proto::Status::Working)->info().id;
  // A statement with its reason, then the heading and two answered questions. The two parts must
  // take different ways: the answers to the store and the statement to the queue.
  const std::string text =
      "We went with SQLite because the app runs offline.\nDecisions already made:\n- Use Postgres? Yes.\n"
      "- Which port? 5433.";
  // The session is working and there is a single candidate, so nothing is digested and the queue
  // can be checked afterwards.
  const std::string log = logged([&] { vorod::learn::observe(learner_, prompt(text, id, kNow), kNow); });
  std::vector<memory::Memory> stored = items();
  ASSERT_EQ(2U, stored.size());
  EXPECT_EQ("Use Postgres? \u2192 Yes", stored[0].text);
  EXPECT_EQ(memory::Kind::Decision, stored[0].kind);
  EXPECT_TRUE(stored[0].origin.by.is<memory::Author::You>());
  EXPECT_EQ(memory::Via::Answer, stored[0].origin.via);
  EXPECT_TRUE(stored[0].status.is<memory::Status::Active>());
  // For a listed decision, the stored text also serves as its quote.
  EXPECT_EQ(stored[0].text, stored[0].origin.quote);
  EXPECT_NE(std::string::npos, log.find("memory: pre-flight decision (" + stored[0].id + ")")) << log;
  ASSERT_EQ(1U, queue().items.size());
  EXPECT_EQ("We went with SQLite because the app runs offline.", queue().items[0].sentence);
  // The stated reason makes the sentence strong, which lets it be stored later even if no model
  // can read it.
  EXPECT_EQ(memory::Kind::Decision, queue().items[0].strong);
  EXPECT_EQ(memory::Via::Said, queue().items[0].via);

  // Again: the decisions merge, the statement is known to the queue.
  const std::string again = logged([&] { vorod::learn::observe(learner_, prompt(text, id, kNow + 1), kNow + 1); });
  EXPECT_EQ(2U, items().size());
  EXPECT_EQ(std::string::npos, again.find("pre-flight")) << again;
  EXPECT_EQ(1U, queue().items.size());
}

TEST_F(Learner, OnlyWhatTheUserTypedIsTheirs) {
  const proto::SessionId id = add_session(proto::Status::Working)->info().id;
  const std::string text =
      "We went with SQLite because the app runs offline.\nDecisions already made:\n- Use Postgres? Yes.";
  // Much the same text gave stored decisions and a candidate in the test above. Only the author
  // differs here, and nothing is kept.
  vorod::learn::observe(learner_, prompt(text, id, kNow, vorod::learn::kByOther), kNow);
  EXPECT_TRUE(items().empty());
  EXPECT_TRUE(queue().items.empty());
}

TEST_F(Learner, NearDuplicatesAndTheThirtyFirstCandidate) {
  const proto::SessionId id = add_session(proto::Status::Working)->info().id;
  // Thirty statements that share no word but "went with" and "because".
  const auto word = [](int i, char tag) {
    // Spells i as two letters, low one first: 0 gives "aa", 26 gives "ab" and 27 gives "bb".
    // Together with the tag, each word in the loop is different.
    return std::string("zq") + tag + std::string(1, static_cast<char>('a' + i % 26)) +
           std::string(1, static_cast<char>('a' + i / 26));
  };
  // The working session keeps the queue from being digested, which lets it grow to its limit of
  // thirty.
  for (int i = 0; i < 31; ++i) {
    const std::string text = "We went with " + word(i, 'x') + " because " + word(i, 'y') + " " + word(i, 'z') + ".";
    vorod::learn::observe(learner_, prompt(text, id, kNow + static_cast<std::uint64_t>(i)), kNow);
  }
  ASSERT_EQ(30U, queue().items.size());
  EXPECT_EQ(kNow + 1, queue().items.front().at);  // the first one was pushed out
  // Most of the words of a queued sentence: not queued again.
  vorod::learn::observe(
      learner_,
      prompt("We went with " + word(30, 'x') + " because " + word(30, 'y') + " " + word(30, 'z') + " indeed.", id,
             kNow + 100),
      kNow);
  EXPECT_EQ(30U, queue().items.size());
  // The last time is still that of the thirty-first statement, so the near duplicate neither
  // replaced it nor renewed it.
  EXPECT_EQ(kNow + 30, queue().items.back().at);
  // The file holds what the learner holds.
  const Json file = Json::parse(home_.read(fs::path("memory") / vorod::learn::queue_path(project()).filename()));
  // The file is compared after the refused duplicate, with the queue at its limit, so the push-out
  // has been saved too.
  EXPECT_EQ(30U, file["items"].size());
}

TEST_F(Learner, AfterAnUndoTheNextPromptIsACorrectionForTenMinutes) {
  const proto::SessionId id = add_session(proto::Status::Working)->info().id;
  // Marks an undo at kNow. It is what gives the prompts below their meaning, as neither is phrased
  // as a decision or a fact.
  vorod::learn::turn_undone(learner_, id, kNow);
  // Longer than a candidate may be: of its more than 700 characters, 600 are kept.
  const std::string plain = "no, not like that, put the old menu back " + std::string(700, 'x');
  vorod::learn::observe(learner_, prompt(plain, id, kNow + 9 * kMinute), kNow + 9 * kMinute);
  ASSERT_EQ(1U, queue().items.size());
  EXPECT_EQ(memory::Via::Correction, queue().items[0].via);
  // The limit counts characters of UTF-8 text and not bytes.
  EXPECT_EQ(600U, utf8::count(queue().items[0].text));
  EXPECT_FALSE(queue().items[0].strong);

  // Exactly ten minutes after the undo the window is closed, so the same kind of remark is no
  // longer taken.
  vorod::learn::observe(learner_, prompt("the footer is wrong too, put it back", id, kNow + 10 * kMinute),
                        kNow + 10 * kMinute);
  EXPECT_EQ(1U, queue().items.size());
}

TEST_F(Learner, AReviewMessageQueuesPairsAndNoCandidate) {
  const proto::SessionId id = add_session(proto::Status::Working)->info().id;
  // The review form: a numbered entry with file, line and the code in question, and the user's
  // remark indented below it.
  const std::string review =
      "I reviewed your changes. Please adjust:\n1. src/app.ts:12 (`if (a) { if (b) { go(); } }`)\n"
      "   Use an early return here.\n";
  vorod::learn::observe(learner_, prompt(review, id, kNow), kNow);
  EXPECT_TRUE(queue().items.empty());
  ASSERT_EQ(1U, queue().pairs.size()) << "the review form was not read";
  // The user described this change in words, and the pair says so.
  EXPECT_TRUE(queue().pairs[0].said);
  // The session comes from the prompt that carried the review.
  EXPECT_EQ(id, queue().pairs[0].session);
}

TEST_F(Learner, ATurnEndLinksOnlyTheSessionsRecentCandidatesWithoutAPoint) {
  const proto::SessionId a = sid(1), b = sid(2);
  memory::Queue& q = queue();
  // Candidates in turn: too old, fitting, of another session, and one that gets a point of its own
  // below. The new point belongs on the second alone.
  q.items = {queued(kNow - 40 * kMinute, a), queued(kNow - 5 * kMinute, a), queued(kNow - 5 * kMinute, b),
             queued(kNow - kMinute, a)};
  q.items[3].point = "p-old";
  vorod::learn::turn_ended(learner_, a, "p-new", {"src/app.ts"}, kNow);
  EXPECT_FALSE(q.items[0].point);
  EXPECT_EQ("p-new", q.items[1].point);
  EXPECT_EQ(std::vector<std::string>{"src/app.ts"}, q.items[1].files);
  EXPECT_FALSE(q.items[2].point);
  // A candidate that is already linked keeps its point, even though it is the newest of the
  // session.
  EXPECT_EQ("p-old", q.items[3].point);
  // The end of the turn is also recorded under its session, apart from the candidates it was
  // linked to.
  ASSERT_TRUE(learner_.turn_ends.contains(a));
  EXPECT_EQ(kNow, learner_.turn_ends[a].at);
}

TEST_F(Learner, CorrectionsAreTakenOnceByHash) {
  // Seven turns, a number used nowhere else here, so the turn filled in below can be traced to the
  // session.
  const proto::SessionId id = add_session(proto::Status::Working, 7)->info().id;
  std::vector<Pair> seventeen;
  for (int i = 0; i < 17; ++i) {
    // The pairs differ in their line number alone, and that is enough for seventeen different
    // hashes.
    seventeen.push_back(memory::make_pair("src/a.ts", static_cast<std::uint32_t>(i + 1), "if (x) { y(); }",
                                          "if (!x) return;\ny();", false));
  }
  // Gives the first pair a time of its own, which must be left as it is, while the others arrive
  // without one.
  seventeen[0].at = 5;
  std::string log = logged([&] { vorod::learn::take_corrections(learner_, id, seventeen, kNow); });
  EXPECT_NE(std::string::npos, log.find("memory: 17 correction(s) about " + id.short_id())) << log;
  // Seventeen pairs are more than enough for condensation, but no model can be reached, so they
  // stay. The queue keeps sixteen of them.
  ASSERT_EQ(16U, queue().pairs.size());
  // Hashes outlast the pairs they came from. That is how the dropped first pair is still
  // recognised when it comes again.
  EXPECT_EQ(17U, queue().hashes.size());
  EXPECT_EQ(2U, queue().pairs.front().line);  // the oldest was dropped
  EXPECT_EQ(7U, queue().pairs.front().turn);  // no turn: the session's count
  EXPECT_EQ(kNow, queue().pairs.front().at);  // at 0: now
  EXPECT_EQ(id, queue().pairs.front().session);

  // The first one again, though it left the kept pairs: known by its hash.
  log = logged([&] { vorod::learn::take_corrections(learner_, id, {seventeen[0]}, kNow); });
  EXPECT_EQ(std::string::npos, log.find("correction(s)")) << log;
  EXPECT_EQ(16U, queue().pairs.size());
}

TEST_F(Learner, CorrectionsWaitForNoOneWhenTheyAreOffOrTheSessionIsGone) {
  const proto::SessionId id = add_session(proto::Status::Working)->info().id;
  const std::vector<Pair> one = {memory::make_pair("a.ts", 1, "var a = 1;", "const a = 1;", false)};
  // Session 9 was never added to the daemon, so its correction is not taken.
  vorod::learn::take_corrections(learner_, sid(9), one, kNow);
  EXPECT_TRUE(queue().pairs.empty());
  // Written after the learner was set up and already used, so the setting has to be read when
  // corrections arrive.
  home_.write("settings.json", R"({"memory_corrections": false})");
  vorod::learn::take_corrections(learner_, id, one, kNow);
  EXPECT_TRUE(queue().pairs.empty());
}

TEST_F(Learner, ACommandFactIsTheAgentsFactViaCommand) {
  const proto::SessionId id = add_session(proto::Status::Working)->info().id;
  std::string log = logged([&] {
    // The failing command comes first, then the one that passed. The fact is worded from what the
    // second adds to the first.
    vorod::learn::command_fact(learner_, vorod::learn::CommandFact{"npm test", "npm test --runInBand", "", id});
  });
  std::vector<memory::Memory> stored = items();
  ASSERT_EQ(1U, stored.size()) << log;
  EXPECT_EQ("`npm test` only passes with `--runInBand`", stored[0].text);
  EXPECT_EQ(memory::Via::Command, stored[0].origin.via);
  EXPECT_TRUE(stored[0].origin.by.is<memory::Author::Agent>());
  EXPECT_EQ(id, stored[0].origin.session);
  // The quote keeps both commands whole, while the text names the added flag only.
  EXPECT_EQ("npm test \u2192 npm test --runInBand", stored[0].origin.quote);
  EXPECT_NE(std::string::npos,
            log.find("memory: " + id.short_id() + " learned a fact from a command (" + stored[0].id + ")"))
      << log;

  // A session that ended before its job was handled teaches nothing.
  vorod::learn::command_fact(learner_, vorod::learn::CommandFact{"cargo test", "cargo test -j1", "", sid(9)});
  // Still the one fact from before: session 9 is unknown to the daemon.
  EXPECT_EQ(1U, items().size());
}

TEST_F(Learner, AForgetDropsTheQueueEvenWithMemoryOff) {
  add_session(proto::Status::Working);
  // Filled and saved by hand, so there is both an entry and a file for the forget to remove.
  queue().items = {queued(kNow, std::nullopt)};
  vorod::learn::save_queue(learner_.queues, project());
  ASSERT_TRUE(fs::exists(vorod::learn::queue_path(project())));
  home_.write("settings.json", R"({"memory": false})");
  // This sentence would be queued with memory on, as its like is in other tests. That the count
  // stays 1 shows the switch is checked on this path.
  vorod::learn::handle(learner_, Observed(prompt("We went with Bun because it starts fast.", std::nullopt, kNow)));
  EXPECT_EQ(1U, queue().items.size());  // memory off: nothing observed
  vorod::learn::handle(learner_, vorod::learn::Forget{project()});
  // Both the file and the entry must go. A file left behind would be adopted at the next start,
  // and an entry left behind could be saved again.
  EXPECT_FALSE(fs::exists(vorod::learn::queue_path(project())));
  EXPECT_FALSE(learner_.queues.entries.contains(project().string()));
}

TEST_F(Learner, PruningBoundsTheTables) {
  // An entry exactly a day old goes and one a millisecond younger stays.
  learner_.turn_ends[sid(1)] = {"p", kNow - kDay, {}};
  learner_.turn_ends[sid(2)] = {"p", kNow - kDay + 1, {}};
  // Undos are kept for ten minutes, the same time in which a prompt after one counts as a
  // correction.
  learner_.undos[sid(1)] = kNow - 10 * kMinute;
  learner_.undos[sid(2)] = kNow - 10 * kMinute + 1;
  queue();  // an empty queue with no file
  vorod::learn::prune(learner_, kNow);
  EXPECT_FALSE(learner_.turn_ends.contains(sid(1)));
  EXPECT_TRUE(learner_.turn_ends.contains(sid(2)));
  EXPECT_FALSE(learner_.undos.contains(sid(1)));
  EXPECT_TRUE(learner_.undos.contains(sid(2)));
  EXPECT_TRUE(learner_.queues.entries.empty());
}

// ---- the model passes

TEST_F(Learner, ExtractionAsksOnceAndStoresWhatSurvivesTheChecks) {
  // The session is idle, so the third prompt completes the batch and the request is made inside
  // that call.
  const proto::SessionId id = add_session(proto::Status::Idle)->info().id;
  sign_in();
  // A vault value, and one of the project's own credential files.
  vault::set_extra_values("test", {"hunter2-stored-secret"});
  // A secret that only the project's own file holds, beside the vault value set above, as the two
  // are looked up in different places.
  project_.write(".env", "DB_PASSWORD=velvetmarmalade\n");
  // Four items for three outcomes: one to keep, two holding a secret of each origin, and one whose
  // kind does not exist.
  model_.push(FakeModel::says(
      R"([{"c":1,"k":"decision","t":"Use SQLite","why":"the app runs offline"},)"
      R"({"c":2,"k":"fact","t":"The build logs in as velvetmarmalade on CI"},)"
      R"({"c":2,"k":"fact","t":"The deploy key is hunter2-stored-secret"},{"c":3,"k":"banana","t":"x"}])"));
  std::string log = logged([&] {
    vorod::learn::observe(learner_, prompt("We went with SQLite for the cache.", id, kNow), kNow);
    vorod::learn::observe(learner_, prompt("Turns out the build needs hunter2-stored-secret in CI.", id, kNow + 1),
                          kNow + 1);
    vorod::learn::observe(learner_, prompt("Remember that the staging deploy runs at night.", id, kNow + 2), kNow + 2);
  });
  // Cleared before the assertions, since a fatal one would leave the test and the value would stay
  // in the process.
  vault::set_extra_values("test", {});
  ASSERT_EQ(1U, model_.requests().size()) << log;
  const auto request = model_.requests()[0];
  EXPECT_EQ("memory", request.header("X-Voro-Feature"));
  const Json body = Json::parse(request.body);
  // Extraction may answer with up to 300 tokens. Condensation, tested below, asks for 250.
  EXPECT_EQ(300, body["max_completion_tokens"]);
  const std::string system = body["messages"][0]["content"];
  EXPECT_TRUE(system.starts_with("Extract durable memory of a software project")) << system;
  EXPECT_NE(std::string::npos, system.find("t: one sentence in English, up to 160 characters.")) << system;
  const std::string user = body["messages"][1]["content"];
  EXPECT_TRUE(user.starts_with("Excerpts:\n[1] (You) We went with SQLite for the cache.\n[2] (You) ")) << user;
  EXPECT_NE(std::string::npos, user.find("\n[3] (You) Remember that the staging deploy runs at night.\n")) << user;
  // The second prompt held the vault value, so it was taken out between the queue and the request.
  EXPECT_EQ(std::string::npos, user.find("hunter2")) << user;
  // The batch leaves the queue whatever became of its items, so a dropped one is not asked about
  // again.
  EXPECT_TRUE(queue().items.empty());

  std::vector<memory::Memory> stored = items();
  ASSERT_EQ(1U, stored.size()) << log;
  EXPECT_EQ("Use SQLite", stored[0].text);
  EXPECT_EQ("the app runs offline", stored[0].why);
  EXPECT_TRUE(stored[0].status.is<memory::Status::Pending>());  // said in passing: the user confirms
  EXPECT_EQ(memory::Via::Said, stored[0].origin.via);
  EXPECT_EQ("We went with SQLite for the cache.", stored[0].origin.quote);
  // One secret caught by the answer's check, one by the project's credential file: both read the same.
  const std::string dropped = "memory: item dropped (t with a secret)";
  const std::size_t first = log.find(dropped);
  // The search goes on one character after the first hit to prove there are two such lines, one
  // for each secret.
  ASSERT_NE(std::string::npos, first) << log;
  EXPECT_NE(std::string::npos, log.find(dropped, first + 1)) << log;
  EXPECT_EQ(std::string::npos, log.find("t holds a secret")) << log;
  EXPECT_NE(std::string::npos, log.find("memory: item dropped (invalid k)")) << log;
  // Excerpt 3 is the one counted: its only item had an invalid kind, so it is treated as having
  // none.
  EXPECT_NE(std::string::npos, log.find(": 1 of 3 excerpts with nothing to keep")) << log;
  const std::vector<memory::Card> cards = memory::cards();
  ASSERT_EQ(1U, cards.size());
  EXPECT_EQ("I noted a decision of yours", cards[0].title);
  EXPECT_EQ(stored[0].id, cards[0].memory);

  // The call was counted before its answer, and saved with the store.
  const Json file = Json::parse(home_.read(memory::store_path(project()).lexically_relative(home_.path())));
  EXPECT_EQ(1, file["calls"]["extract"]) << file.dump();
}

TEST_F(Learner, AnAnswerOfProseKeepsNothing) {
  const proto::SessionId id = add_session(proto::Status::Idle)->info().id;
  sign_in();
  // There is no array anywhere in this answer. It is taken as nothing to keep and not as a failure
  // that would put the excerpts back.
  model_.push(FakeModel::says("I found nothing worth keeping here."));
  const std::string log = logged([&] {
    // The first two calls only queue their statement. The third makes the request, which uses up
    // the one scripted answer.
    for (int i = 0; i < 3; ++i) {
      const std::string text[] = {"We went with SQLite for the cache.", "Turns out the build only works with Node 20.",
                                  "Remember that the staging deploy runs at night."};
      vorod::learn::observe(learner_, prompt(text[i], id, kNow + static_cast<std::uint64_t>(i)), kNow);
    }
  });
  EXPECT_NE(std::string::npos, log.find("memory of " + project().string() + ": 3 of 3 excerpts with nothing to keep"))
      << log;
  EXPECT_TRUE(items().empty());
}

TEST_F(Learner, WithoutAModelOnlyTheStrongStay) {
  const proto::SessionId id = add_session(proto::Status::Idle)->info().id;
  // Neither an account nor a key is set. One statement gives its reason with "because" and two do
  // not.
  const std::string log = logged([&] {
    vorod::learn::observe(learner_, prompt("We went with Postgres because the tests need it.", id, kNow), kNow);
    vorod::learn::observe(learner_, prompt("Turns out the build only works with Node 20.", id, kNow), kNow);
    vorod::learn::observe(learner_, prompt("Remember that the staging deploy runs at night.", id, kNow), kNow);
  });
  EXPECT_TRUE(model_.requests().empty());
  std::vector<memory::Memory> stored = items();
  ASSERT_EQ(1U, stored.size()) << log;
  EXPECT_EQ("We went with Postgres", stored[0].text);
  EXPECT_NE(std::string::npos, log.find("memory: 2 weak excerpt(s) with no model to read; left out")) << log;
  // The weak ones are gone as well. Candidates do not wait for a model to turn up, whereas
  // correction pairs do.
  EXPECT_TRUE(queue().items.empty());
}

TEST_F(Learner, TheTwentyFirstExtractionOfTheDayGoesWithoutTheModel) {
  const proto::SessionId id = add_session(proto::Status::Idle)->info().id;
  sign_in();
  // Uses up the day's twenty calls in advance, counted for the day that kNow falls on, as the
  // prompts below are judged by that day.
  for (int i = 0; i < 20; ++i) vorod::learn::count_extraction(project(), vorod::learn::today(kNow));
  vorod::learn::observe(learner_, prompt("We went with Postgres because the tests need it.", id, kNow), kNow);
  vorod::learn::observe(learner_, prompt("Turns out the build only works with Node 20.", id, kNow), kNow);
  vorod::learn::observe(learner_, prompt("Remember that the staging deploy runs at night.", id, kNow), kNow);
  // A model is reachable here, so it is the count that prevents the request. The batch is then
  // handled as if there were no model, and the strong statement is stored.
  EXPECT_TRUE(model_.requests().empty());
  EXPECT_EQ(1U, items().size());
}

TEST_F(Learner, AnAgentNeverReplacesTheUsersItemOnItsOwn) {
  const proto::SessionId id = add_session(proto::Status::Idle)->info().id;
  sign_in();
  // The user's own active item, put into the store directly so that no part of the learner is
  // involved in making it.
  memory::Memory mine;
  mine.kind = memory::Kind::Decision;
  mine.text = "Use MySQL for the reports";
  mine.origin.by = memory::Author::You{};
  mine.seen = 1;
  mine.status = memory::Status::Active{};
  const memory::Outcome added = memory::update(*observed_.state, project(), mine);
  // The model's answer has to name this item, so its id is needed before the answer is scripted.
  // std::get throws if the update did anything but add.
  const std::string old_id = std::get<memory::Added>(added).id;
  model_.push(FakeModel::says(R"([{"c":1,"k":"decision","t":"Use ClickHouse for the reports","replaces":")" + old_id +
                              R"("}])"));
  memory::Queue& q = queue();
  // Built by hand because these come from the agent and not from a prompt. Three of them from an
  // idle session are ready at once.
  for (int i = 0; i < 3; ++i) {
    Candidate c = queued(kNow, id);
    c.by = memory::Author::Agent{proto::AgentKind::Claude, "Claude Code"};
    c.via = memory::Via::Extracted;
    c.text = c.sentence = "The reports run on MySQL, part " + std::to_string(i);
    q.items.push_back(c);
  }
  // Nothing was observed, so the digest has to be called here.
  vorod::learn::digest_queues(learner_, kNow);
  std::vector<memory::Memory> stored = items();
  ASSERT_EQ(2U, stored.size());
  EXPECT_TRUE(stored[0].status.is<memory::Status::Active>());
  EXPECT_TRUE(stored[1].status.is<memory::Status::Pending>());
  // The link to the old item is kept on the pending one. The user's item stays active beside it,
  // and no card is made for an agent's proposal.
  EXPECT_EQ(old_id, stored[1].replaces);
  EXPECT_TRUE(memory::cards().empty());
}

// Pairs from two turns of one session, as the restore-point thread gives them.
std::vector<Pair> three_pairs(const proto::SessionId& id) {
  std::vector<Pair> out;
  for (std::uint32_t i = 0; i < 3; ++i) {
    Pair p = memory::make_pair("src/app.ts", 10 + i, "if (a) {\n  if (b) {\n    go();", "if (!a) return;\nif (b) go();",
                               false);
    // Pairs 0 and 1 belong to turn 4 and pair 2 to turn 5. An answer that cites 0 and 2 thus rests
    // on two turns.
    p.turn = i < 2 ? 4 : 5;
    p.at = kNow + i;
    p.session = id;
    out.push_back(p);
  }
  return out;
}

TEST_F(Learner, CondensationLearnsAnActivePreferenceFromTwoTurns) {
  const proto::SessionId id = add_session(proto::Status::Idle)->info().id;
  sign_in();
  model_.push(
      FakeModel::says(R"([{"pref":"Early return instead of nested if","avoid":[],"files":["*.ts"],"pairs":[0,2]}])"));
  // Three pairs are ready at once, so the request is made and its answer stored before this call
  // returns.
  const std::string log = logged([&] { vorod::learn::take_corrections(learner_, id, three_pairs(id), kNow); });
  ASSERT_EQ(1U, model_.requests().size()) << log;
  const Json body = Json::parse(model_.requests()[0].body);
  EXPECT_EQ(250, body["max_completion_tokens"]);
  const std::string user = body["messages"][1]["content"];
  // A line break becomes a return sign between spaces and the indentation after it stays, so each
  // pair takes one line and still shows its nesting.
  EXPECT_EQ(0U, user.find("Pairs:\n[0] src/app.ts:10 agent: if (a) { \u23ce   if (b) { \u23ce     go(); | you: if (!a) "
                          "return; \u23ce if (b) go();\n[1] src/app.ts:11 "))
      << user;
  std::vector<memory::Memory> stored = items();
  ASSERT_EQ(1U, stored.size()) << log;
  EXPECT_EQ(memory::Kind::Preference, stored[0].kind);
  EXPECT_TRUE(stored[0].status.is<memory::Status::Active>());
  // Two of the three pairs were cited, and the preference counts as seen twice.
  EXPECT_EQ(2U, stored[0].seen);
  // The quote comes from the first cited pair, with each run of white space, line breaks included,
  // reduced to a single space.
  EXPECT_EQ("src/app.ts:10: if (a) { if (b) { go(); \u2192 if (!a) return; if (b) go();", stored[0].origin.quote);
  EXPECT_NE(std::string::npos, log.find("memory: preference active (" + stored[0].id + "), 2 correction(s)")) << log;
  const std::vector<memory::Card> cards = memory::cards();
  ASSERT_EQ(1U, cards.size());
  EXPECT_EQ("I learned a way of yours", cards[0].title);
  // Pair 1 was not cited and leaves the queue as well, as it has been read.
  EXPECT_TRUE(queue().pairs.empty());
}

TEST_F(Learner, ASilentServiceEndsAtTheLimitAndThePairsGoBackInFront) {
  // Shortens the wait for an answer to 300 ms, so the silent service does not hold up the test.
  ScopedEnv shorter("VORO_TEST_MEMORY_MODEL_MS", "300");
  const proto::SessionId id = add_session(proto::Status::Idle)->info().id;
  sign_in();
  model_.push(FakeModel::silence());
  std::vector<Pair> pairs = three_pairs(id);
  const std::string log = logged([&] { vorod::learn::take_corrections(learner_, id, pairs, kNow); });
  EXPECT_NE(std::string::npos, log.find("memory: corrections wait (")) << log;
  ASSERT_EQ(3U, queue().pairs.size());
  // Compared by hash and position: the pairs are back in their old order, so the oldest is still
  // in front for the next attempt.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pairs[i].hash, queue().pairs[i].hash);
  const Json file = Json::parse(home_.read(memory::store_path(project()).lexically_relative(home_.path())));
  EXPECT_EQ(1, file["calls"]["condense"]) << file.dump();  // the day's call stays used
}

TEST_F(Learner, CondensationWaitsForAReachableModelAndTheSetting) {
  const proto::SessionId id = add_session(proto::Status::Idle)->info().id;
  // Three pairs are enough for a request, but without a model they stay queued and are not
  // dropped.
  vorod::learn::take_corrections(learner_, id, three_pairs(id), kNow);  // no account, no key
  EXPECT_EQ(3U, queue().pairs.size());
  sign_in();
  home_.write("settings.json", R"({"memory_corrections": false})");
  // Now the model is reachable and the setting is off. The pairs are neither sent nor thrown away,
  // so they are still there if it is turned on again.
  vorod::learn::digest_queues(learner_, kNow);
  EXPECT_TRUE(model_.requests().empty());
  EXPECT_EQ(3U, queue().pairs.size());
}

TEST_F(Learner, QueuedCandidatesComeBackAfterARestart) {
  // The working session keeps both statements in the queue, and at the end it is also what delays
  // the digest.
  const proto::SessionId id = add_session(proto::Status::Working)->info().id;
  vorod::learn::observe(learner_, prompt("We went with SQLite for the cache.", id, kNow), kNow);
  vorod::learn::observe(learner_, prompt("Turns out the build only works with Node 20.", id, kNow), kNow);
  ASSERT_EQ(2U, queue().items.size());

  // A second state beside the first one, sharing the daemon and the home. What it finds can only
  // come from the saved files.
  vorod::learn::LearnerState after;  // a new daemon: nothing in memory
  after.daemon = observed_.state;
  vorod::learn::adopt_queues(after);
  ASSERT_TRUE(after.queues.entries.contains(project().string()));
  // Read from the table of the new state, because queue() looks at the old one.
  EXPECT_EQ(2U, after.queues.entries.at(project().string()).queue.items.size());
  vorod::learn::digest_queues(after, kNow + 11 * kMinute);  // still working: not yet
  EXPECT_EQ(2U, after.queues.entries.at(project().string()).queue.items.size());
  // At a day old the batch is taken although its session still works. No model is reachable, and
  // the queue is emptied all the same.
  vorod::learn::digest_queues(after, kNow + kDay);
  EXPECT_TRUE(after.queues.entries.at(project().string()).queue.items.empty());
}

}  // namespace
