// The noticed feed over a daemon state made in memory and a clock the tests
// set: keys, the error tracker's gates, one round's order, limits, owners,
// saving and sending, TODO cards, the invitation, and the user's answers.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/daemon/tasks/queue.h"
#include "cli/tests/daemon/double/sessions.h"
#include "core/paths.h"
#include "core/proto/conflicts.h"
#include "core/proto/queue.h"
#include "core/proto/server_msg.h"

namespace {

namespace nt = vorod::noticed;
using test_double::Board;

// Every time in these tests is this base plus a written offset, so no result depends on when the
// tests run.
constexpr std::uint64_t kT0 = 1'760'000'000'000;  // a Unix time in ms

// The commit summary is the same in every finding, which is why the request texts expected below
// all say "(Add the cart)".
nt::TodoFinding finding(const std::filesystem::path& project, const std::string& commit, std::uint64_t at,
                        std::vector<nt::TodoItem> items) {
  return {project, commit, "Add the cart", at, std::move(items)};
}

// Forty characters is the length of a full SHA-1 in hex. A letter beyond 'f' is no hex digit, yet
// it serves where the hash is only an identity, as 'g' does below; a saved head has to look like a
// real commit.
std::string hash_of(char c) { return std::string(40, c); }

// A page-error card as the browser side makes them, planted in the state.
nt::NoticedCard console_card(const std::filesystem::path& project, const std::string& text, std::uint64_t at,
                             std::optional<proto::SessionId> agent = std::nullopt) {
  // The card names the agent that reported the error but sets no owner. Owner is worked out by a
  // round from that agent and its status, so a test that needs one has to run a round first.
  nt::NoticedCard c;
  c.card.key = nt::card_key(project, intel::Source::Console, text);
  c.card.project = project;
  c.card.source = intel::Source::Console;
  c.card.title = text;
  c.card.first_at = c.card.last_at = at;
  c.card.request = "Fix: " + text;
  c.tree = project;
  c.agent = agent;
  return c;
}

nlohmann::ordered_json signals_file() {
  // A round leaves the write to the store's writer thread.
  signals::flush();
  // Parsing is told not to throw: text that is not JSON comes back as a discarded value.
  std::ifstream in(paths::signals_path());
  return nlohmann::ordered_json::parse(in, nullptr, false);
}

TEST(NoticedKey, NamesProjectSourceAndTheTextsHash) {
  const std::filesystem::path project = "/w/shop";
  const std::string prefix = "noticed:" + paths::project_key(project);
  // The 64-bit FNV-1a of "" is its offset basis; of "a" a known value.
  EXPECT_EQ(nt::card_key(project, intel::Source::Todo, ""), prefix + ":todo:cbf29ce484222325");
  // The same text gives the same hash under both sources, so the source word alone keeps these two
  // keys apart.
  EXPECT_EQ(nt::card_key(project, intel::Source::Console, "a"), prefix + ":console:af63dc4c8601ec8c");
  EXPECT_EQ(nt::card_key(project, intel::Source::Service, "a"), prefix + ":service:af63dc4c8601ec8c");
}

TEST(NoticedTrack, ASecondSightingAGapLaterEarnsACard) {
  struct Case {
    const char* what;
    std::uint8_t step;
    std::vector<std::uint64_t> after;  // ms after the first sighting
    bool earned;
  };
  // Offsets run from the first sighting, which is itself counted. Under the raised gates 120, 240
  // and 360 s make four counted sightings and earn a card, while 120 and 240 s make three and do
  // not. 600'001 is one millisecond past ten minutes, so that sighting is a first one again.
  const std::vector<Case> cases = {
      {"30 s later", 0, {30'000}, true},
      {"10 s later", 0, {10'000}, false},
      {"10 s, then 30 s after the first", 0, {10'000, 30'000}, true},
      {"past the window the count starts over", 0, {600'001}, false},
      {"raised gates: 30 s later", 1, {30'000}, false},
      {"raised gates: four counted", 1, {120'000, 240'000, 360'000}, true},
      {"raised gates: three counted", 1, {120'000, 240'000}, false},
  };
  for (const Case& c : cases) {
    // The tracker starts as if the first sighting had just been noted: one place, one hit, one
    // counted, all its times at kT0.
    nt::ErrorTracker t{"page:x", {{1, 1}}, kT0, kT0, kT0, 1, 1};
    bool earned = false;
    // Only the answer to the last sighting is kept, so a row states what its final offset earns
    // after the earlier ones have been tracked.
    for (std::uint64_t after : c.after) earned = nt::track(t, kT0 + after, false, {1, 1}, nt::gates_of(c.step));
    EXPECT_EQ(earned, c.earned) << c.what;
  }
  // Places count as sightings: two pages showing it earn a card at once.
  nt::ErrorTracker t{"page:x", {{1, 1}}, kT0, kT0, kT0, 1, 1};
  EXPECT_TRUE(nt::track(t, kT0 + 1, true, {2, 1}, nt::gates_of(0)));
  EXPECT_EQ(t.hits, 2u);
  // One millisecond is too short a gap to count, so hits rises to 2 while counted stays at 1; the
  // card comes from the second place alone.
  EXPECT_EQ(t.counted, 1u);
}

// Cards are reached through nt::lock() and tasks through the queue's snapshot, neither through the
// board. The exact counts in the tests hold only if each test starts with no cards and no queued
// task.
class NoticedFeed : public ::testing::Test {
 protected:
  nt::RoundReport round(std::vector<nt::TodoFinding> findings = {}, std::uint64_t at = kT0) {
    nt::RoundInput in;
    in.on = true;
    in.now = at;
    in.findings = std::move(findings);
    // Views are taken afresh for each round, so a session status that a test has just changed is
    // the one that decides ownership.
    in.views = vorod::culprit::session_views(*board.state);
    return nt::noticed_loop(*board.state, in);
  }
  // Reads the current cards without running a round, so it also shows cards planted directly in
  // the state.
  std::vector<intel::Suggestion> listed() { return nt::build_list(); }

  Board board;
  // Has to stay below board, because members are initialised in declaration order and this one
  // reads board.folder.
  std::filesystem::path other = board.folder.path() / "blog";
};

TEST_F(NoticedFeed, KeepsTheThreeNewestCardsOfEachProjectOldestFirst) {
  std::vector<nt::TodoFinding> found;
  for (int i = 1; i <= 4; ++i) {
    found.push_back(finding(board.project, hash_of(static_cast<char>('a' + i)), kT0 + i * 1000,
                            {{"src/app.ts", 1, "TODO: step " + std::to_string(i)}}));
  }
  found.push_back(finding(other, hash_of('f'), kT0 + 500, {{"post.md", 2, "TODO: draft"}}));
  // The same project spelled another way counts with it, and is the oldest.
  found.push_back(finding(board.folder.path().string() + "//./shop/", hash_of('g'), kT0, {{"a.ts", 1, "TODO: step 0"}}));
  nt::RoundReport first = round(found);
  EXPECT_TRUE(first.saved);
  EXPECT_TRUE(first.sent);
  std::vector<std::string> details;
  for (const intel::Suggestion& s : listed()) details.push_back(s.detail.substr(0, s.detail.find(" · ")));
  // The shop has five findings, at 0, 1000, 2000, 3000 and 4000 ms; the limit drops steps 0 and 1.
  // The blog's, at 500 ms, has its own limit and comes first by age. Were the other spelling taken
  // for a separate project, step 0 would survive at the head of the list.
  EXPECT_EQ(details, (std::vector<std::string>{"TODO: draft", "TODO: step 2", "TODO: step 3", "TODO: step 4"}));

  // Saved in the record's order of keys; the same round again sends nothing.
  const nlohmann::ordered_json saved = signals_file();
  ASSERT_EQ(saved["noticed"]["cards"].size(), 4u);
  std::vector<std::string> keys;
  // The order can be checked only because the file is read as ordered_json; plain nlohmann::json
  // would sort the keys by name.
  for (auto it = saved["noticed"]["cards"][0].begin(); it != saved["noticed"]["cards"][0].end(); ++it) {
    keys.push_back(it.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"card", "tree", "label", "service", "agent", "crashed"}));
  // All six findings come in again, including the two the limit dropped. They have to be dropped
  // again without counting as a change.
  nt::RoundReport again = round(found);
  EXPECT_FALSE(again.saved);
  EXPECT_FALSE(again.sent);
}

TEST_F(NoticedFeed, TodoCardsWordTheirItemsAndFiles) {
  struct Case {
    std::vector<nt::TodoItem> items;
    std::string title;
  };
  const std::vector<Case> cases = {
      {{{"src/app.ts", 3, "TODO: handle errors */"}}, "You left a TODO in app.ts"},
      {{{"a/x.ts", 1, "FIXME: one"}}, "You left a FIXME in x.ts"},
      {{{"a/x.ts", 1, "FIXME: one"}, {"b/y.ts", 2, "FIXME: two"}}, "You left 2 FIXMEs in x.ts and y.ts"},
      {{{"a/x.ts", 1, "FIXME: one"}, {"b/y.ts", 2, "FIXME: two"}, {"b/y.ts", 9, "TODO: three"}},
       "You left 3 TODOs in x.ts and y.ts"},
      {{{"x.ts", 1, "TODO a"}, {"y.ts", 1, "TODO b"}, {"z/x.ts", 1, "TODO c"}, {"w.ts", 1, "TODO d"}},
       "You left 4 TODOs in 3 files"},
  };
  std::vector<nt::TodoFinding> found;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // One project each, so the limit of three keeps them all.
    found.push_back(finding(board.folder.path() / ("p" + std::to_string(i)), hash_of(static_cast<char>('a' + i)),
                            kT0 + i, cases[i].items));
  }
  round(found);
  const std::vector<intel::Suggestion> cards = listed();
  ASSERT_EQ(cards.size(), cases.size());
  // The findings are one millisecond apart in the order of the cases, so the oldest-first list
  // puts the card of case i at index i.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cards[i].title, cases[i].title);
    EXPECT_EQ(cards[i].count, cases[i].items.size());
    EXPECT_EQ(cards[i].source, intel::Source::Todo);
    EXPECT_FALSE(cards[i].owner);
  }
  // The request shortens the commit to seven characters and gives whole paths with line numbers,
  // where the title has bare file names. The text of the item is passed on as found, comment end
  // included.
  EXPECT_EQ(cards[0].request,
            "In commit aaaaaaa (Add the cart), this TODO was left:\n- src/app.ts:3: TODO: handle errors */\n"
            "Resolve each one or explain why one should wait.");
  EXPECT_TRUE(cards[0].detail.starts_with("TODO: handle errors */ · in the commit of ")) << cards[0].detail;
  EXPECT_EQ(cards[2].request,
            "In commit ccccccc (Add the cart), these TODOs were left:\n- a/x.ts:1: FIXME: one\n- b/y.ts:2: FIXME: "
            "two\nResolve each one or explain why one should wait.");
}

TEST_F(NoticedFeed, ACommitGivesOneCardAndADismissedOneNeverComesBack) {
  const nt::TodoFinding f = finding(board.project, hash_of('1'), kT0, {{"app.ts", 1, "TODO: x"}});
  round({f});
  // The key is made from the commit's hash, so finding the commit a minute later meets the
  // existing card instead of adding one.
  round({f}, kT0 + 60'000);
  std::vector<intel::Suggestion> cards = listed();
  ASSERT_EQ(cards.size(), 1u);
  const std::string key = cards[0].key;
  EXPECT_EQ(key, nt::card_key(board.project, intel::Source::Todo, hash_of('1')));
  // Do hands an owner-less TODO card to the task queue, titled by its source.
  EXPECT_TRUE(nt::act(board.state, key, intel::SignalAct::Do));
  const std::vector<proto::QueuedTask> queued = tasks::queue_snapshot();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].request.name, "TODOs");
  EXPECT_EQ(queued[0].request.prompt, cards[0].request);
  // is_active is true for a key that has been put away, not for a card on show. Do leaves it
  // false, which is what lets a later round make the card again.
  EXPECT_FALSE(signals::is_active(key)) << "Do puts nothing away";
  // The same commit found again makes the card anew; Dismiss keeps it away.
  round({f}, kT0 + 61'000);
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_TRUE(nt::act(board.state, key, intel::SignalAct::Dismiss));
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(signals::is_active(key));
  round({f}, kT0 + 120'000);
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(signals_file()["noticed"]["cards"].empty());
}

TEST_F(NoticedFeed, ThreeNotNowRaiseTheGatesOnceAndOneDoItLowersThem) {
  {
    // The lock ends with this block, before gate() takes it again and the feed's own functions
    // run.
    nt::Locked l = nt::lock();
    for (int i = 0; i < 5; ++i) {
      l.state.cards.push_back(console_card(board.folder.path() / std::to_string(i), "boom " + std::to_string(i), kT0));
    }
  }
  // Returns a copy of the gate, made before the temporary lock is released at the end of the
  // statement.
  auto gate = [] { return nt::lock().state.sources["console"]; };
  std::vector<std::string> keys;
  for (const intel::Suggestion& s : listed()) keys.push_back(s.key);
  ASSERT_EQ(keys.size(), 5u);
  nt::act(board.state, keys[0], intel::SignalAct::Later);
  nt::act(board.state, keys[1], intel::SignalAct::Later);
  // The pair holds the Not now answers counted so far and the step of the gates. Two answers give
  // {2, 0}; the third sets the count back to 0 and raises the step, giving {0, 1}.
  EXPECT_EQ(gate(), (signals::SourceGate{2, 0}));
  nt::act(board.state, keys[2], intel::SignalAct::Later);
  EXPECT_EQ(gate(), (signals::SourceGate{0, 1}));
  EXPECT_EQ(signals_file()["noticed"]["sources"]["console"]["step"], 1);
  // A day away, not for good.
  EXPECT_TRUE(signals::is_active(keys[0]));
  EXPECT_NE(signals_file()["dismissed"][keys[0]], 0);
  nt::act(board.state, keys[3], intel::SignalAct::Dismiss);
  // Dismiss is no Not now: it adds nothing to the count and leaves the step alone. In the file, 0
  // marks a key put away for good.
  EXPECT_EQ(gate(), (signals::SourceGate{0, 1}));
  EXPECT_EQ(signals_file()["dismissed"][keys[3]], 0);
  // Do on the last card: no owner, so it becomes a task; the gates are normal again.
  nt::act(board.state, keys[4], intel::SignalAct::Do);
  EXPECT_EQ(gate(), (signals::SourceGate{0, 0}));
  EXPECT_FALSE(signals::is_active(keys[4]));
  const std::vector<proto::QueuedTask> queued = tasks::queue_snapshot();
  // One task from five answers: Later and Dismiss queue nothing.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].request.name, "Page error");
  EXPECT_EQ(queued[0].request.prompt, "Fix: boom 4");
  EXPECT_EQ(queued[0].request.cwd, board.folder.path() / "4");
}

TEST_F(NoticedFeed, DoItHandsTheRequestToTheIdleAgentThatReportedIt) {
  vorod::Session& a = board.add("A", board.project, {{1, "build the cart"}});
  {
    nt::Locked l = nt::lock();
    l.state.cards.push_back(console_card(board.project, "TypeError: x is undefined", kT0, a.id()));
  }
  // The planted card names only its agent. This round turns that into the owner, because A is
  // idle.
  round();
  std::vector<intel::Suggestion> cards = listed();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].owner, a.id());
  EXPECT_TRUE(nt::act(board.state, cards[0].key, intel::SignalAct::Do));
  // No terminal runs here, so the request waits in A's queue.
  const proto::SessionInfo info = a.info();
  ASSERT_EQ(info.queue.size(), 1u);
  EXPECT_EQ(info.queue[0], "Fix: TypeError: x is undefined");
  EXPECT_TRUE(listed().empty());

  // A working agent owns nothing.
  {
    nt::Locked l = nt::lock();
    l.state.cards.push_back(console_card(board.project, "again", kT0, a.id()));
  }
  {
    // The session's lock is held for the status change alone and released before the round looks
    // at the sessions.
    vorod::Session::Guard core = a.lock();
    core->info.status = proto::Status::Working;
  }
  round();
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_FALSE(listed()[0].owner);
}

TEST_F(NoticedFeed, OtherKeysAreLeftToTheirOwnersAndUnknownOnesStillSave) {
  EXPECT_FALSE(nt::act(board.state, "double:a:b", intel::SignalAct::Dismiss));
  EXPECT_FALSE(signals::is_active("double:a:b"));
  // The answer tells whether the key belongs to the feed, judged by its prefix, not whether a card
  // was found. A key with no card behind it is still put away and saved.
  EXPECT_TRUE(nt::act(board.state, "noticed:gone", intel::SignalAct::Later));
  EXPECT_TRUE(signals::is_active("noticed:gone"));
  EXPECT_TRUE(signals_file().contains("noticed"));
}

TEST_F(NoticedFeed, AnInvitationNeedsTheAppAndLastsHalfAnHour) {
  nt::RoundInput off;
  off.now = kT0;
  off.candidate = console_card(board.project, "the dev server crashed", kT0);
  // No app connected: nothing made, nothing remembered.
  nt::noticed_loop(*board.state, off);
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(signals::is_active("noticed:invite"));

  // The same input is used again with the same candidate, so the connected app is the only
  // difference between this round and the silent one.
  off.app_following = true;
  nt::RoundReport made = nt::noticed_loop(*board.state, off);
  EXPECT_TRUE(made.sent);
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed()[0].title, "the dev server crashed");
  // For the invitation the put-away key is set as soon as it is made, while it is still on show;
  // it records that the user has been invited.
  EXPECT_TRUE(signals::is_active("noticed:invite"));
  {
    nt::Locked l = nt::lock();
    EXPECT_TRUE(l.state.sent_invite);
  }
  // Never a second one, and this one ends 30 minutes after it was seen.
  off.candidate = console_card(board.project, "another crash", kT0);
  off.now = kT0 + 1'800'000;
  nt::noticed_loop(*board.state, off);
  ASSERT_EQ(listed().size(), 1u);
  // At exactly 1,800,000 ms the invitation was still listed; one millisecond more ends it. Another
  // candidate is waiting in this round too, and the list still becomes empty.
  off.now = kT0 + 1'800'001;
  nt::RoundReport gone = nt::noticed_loop(*board.state, off);
  EXPECT_TRUE(gone.sent);
  EXPECT_TRUE(listed().empty());
}

TEST_F(NoticedFeed, SwitchingTheFeedOffClearsCardsAndHeads) {
  round({finding(board.project, hash_of('2'), kT0, {{"app.ts", 1, "TODO: x"}})});
  {
    nt::Locked l = nt::lock();
    l.state.todo_heads[board.project.string()] = hash_of('2');
    l.state.trackers["k"] = {};
  }
  nt::RoundInput off;
  off.now = kT0;
  off.invited = true;
  nt::RoundReport r = nt::noticed_loop(*board.state, off);
  EXPECT_TRUE(r.saved);
  // The first round sent a list with one card, so the empty list is a change the app has to hear.
  EXPECT_TRUE(r.sent);
  EXPECT_TRUE(listed().empty());
  nt::Locked l = nt::lock();
  EXPECT_TRUE(l.state.todo_heads.empty());
  EXPECT_TRUE(l.state.trackers.empty());
}

TEST(NoticedLoad, SkipsCardsThatDoNotReadAndHeadsThatAreNotCommits) {
  test_support::TempHome home;
  nt::NoticedCard good = console_card("/w/shop", "boom", kT0);
  nlohmann::ordered_json card = nlohmann::ordered_json::parse(*proto::to_json_text(good));
  nlohmann::ordered_json no_request = card;
  no_request["card"].erase("request");
  // The optional fields of a card may be left out or null.
  nlohmann::ordered_json bare = card;
  bare.erase("service");
  bare["card"]["owner"] = nullptr;
  bare["card"].erase("minutes");
  signals::Noticed saved;
  // Of the four texts, the first lacks a required field and the third is no object. The second and
  // fourth are kept, in their saved order.
  saved.cards = {no_request.dump(), card.dump(), "[1,2]", bare.dump()};
  // Only a full hash passes as a head. HEAD is a name git can resolve, but it is no commit hash,
  // so it is dropped as well.
  saved.todo_heads = {{"/w/a", hash_of('e')}, {"/w/b", "--output=x"}, {"/w/c", "HEAD"}};
  saved.sources["console"] = {1, 1};
  const nt::NoticedState st = nt::load(saved);
  ASSERT_EQ(st.cards.size(), 2u);
  EXPECT_EQ(st.cards[0], good);
  // The fields left out or null take their defaults, the same values console_card leaves in place,
  // so the bare card equals the full one.
  EXPECT_EQ(st.cards[1], good);
  EXPECT_EQ(st.todo_heads, (std::map<std::string, std::string>{{"/w/a", hash_of('e')}}));
  EXPECT_EQ(st.sources.at("console"), (signals::SourceGate{1, 1}));
  EXPECT_TRUE(st.sent.empty());
  EXPECT_FALSE(st.invitation);
}

}  // namespace

namespace {

// An app that connects before any round was sent must still hear a card go.
TEST_F(NoticedFeed, TheFirstListOfANewAppCountsAsSent) {
  {
    nt::Locked l = nt::lock();
    l.state.cards.push_back(console_card(board.project, "boom", kT0));
  }
  // The reply also records its list as the one last sent. Without that the record would still be
  // empty when the card is dismissed, the empty list would look like no change, and the app would
  // go on showing the card.
  const proto::ServerMsg first = nt::initial_reply(*board.state);
  // Points into first, which has to outlive each use of told below.
  const auto* told = first.get_if<proto::ServerMsg::Suggestions>();
  ASSERT_TRUE(told);
  ASSERT_EQ(told->cards.size(), 1u);
  nt::RoundReport same = round();
  EXPECT_FALSE(same.sent);
  nt::act(board.state, told->cards[0].key, intel::SignalAct::Dismiss);
  nt::Locked l = nt::lock();
  EXPECT_TRUE(l.state.sent.empty());
}

}  // namespace

namespace {

// A card whose folder is no text (bytes that are not UTF-8) has no JSON form:
// it is left out of what the signals store keeps, and the others are not.
TEST(NoticedItemJson, ACardThatDoesNotConvertGivesNone) {
  nt::NoticedCard kept;
  kept.card.key = "a";
  kept.tree = "/work/P";
  kept.label = "web";
  nt::NoticedCard broken = kept;
  // The byte 0xff occurs nowhere in valid UTF-8. The tree is all that differs from the kept card,
  // so it alone decides that there is no text.
  broken.tree = std::string("/work/\xff");
  const std::optional<std::string> text = nt::item_json(kept);
  ASSERT_TRUE(text);
  const nlohmann::json parsed = nlohmann::json::parse(*text);
  EXPECT_EQ(parsed.value("tree", ""), "/work/P");
  EXPECT_EQ(parsed.value("label", ""), "web");
  EXPECT_FALSE(nt::item_json(broken));
}

}  // namespace
