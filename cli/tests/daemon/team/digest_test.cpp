// The cutting rule of long texts and the digests of a session's activity:
// tables of cases for each.
#include <gtest/gtest.h>

#include "cli/daemon/session/session.h"
#include "cli/daemon/team/digest.h"
#include "core/proto/text.h"

namespace {

using proto::ActivityEntry;
using proto::ActivityKind;
using proto::Status;

// 300 ASCII characters with one line feed at `at` (none when at is npos).
std::string with_feed_at(std::size_t at) {
  // The feed replaces a letter instead of being inserted, so the text stays 300 bytes long and is
  // over the limit of 100 for every position used below. `at` must be npos or below 300, since
  // operator[] checks nothing.
  std::string text(300, 'x');
  if (at != std::string::npos) text[at] = '\n';
  return text;
}

// A text within the limit comes back unchanged. A longer one keeps its first `limit` characters
// plus an ellipsis, unless a line feed inside that part lies past limit / 2: then the text ends at
// the feed, with the ellipsis on a line of its own. With limit 100, a feed at 60 keeps 60 letters,
// while one at 40 stays inside the 100 characters kept.
TEST(ClipText, CutsAtALineFeedOnlyPastHalfTheLimitInBytes) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  };
  // 22 bytes in all: cut at 10, ten whole letters (20 bytes) must remain, which shows that the
  // limit counts characters and that no letter is split.
  const std::string e11 = "ééééééééééé";  // 11 two-byte letters
  for (const Case& c : std::vector<Case>{
           {"", 5, ""},
           {"short", 10, "short"},
           {std::string(100, 'a'), 100, std::string(100, 'a')},
           {std::string(101, 'a'), 100, std::string(100, 'a') + "…"},
           {with_feed_at(60), 100, std::string(60, 'x') + "\n…"},
           {with_feed_at(40), 100, with_feed_at(40).substr(0, 100) + "…"},
           // Exactly half is not past it.
           {with_feed_at(50), 100, with_feed_at(50).substr(0, 100) + "…"},
           {with_feed_at(51), 100, std::string(51, 'x') + "\n…"},
           {with_feed_at(150), 100, std::string(100, 'x') + "…"},
           {e11, 10, "éééééééééé…"},
           // The line feed is the 4th character but lies at byte 6, past
           // 10 / 2: the byte offset decides.
           {"ééé\néééééééééé", 10, "ééé\n…"},
       }) {
    EXPECT_EQ(proto::clip_text(c.text, c.limit), c.want) << c.text.substr(0, 40) << " / " << c.limit;
  }
}

// One session with two turns, in ascending time order. The second turn ends without an answer, and
// Started and Exited frame the rest, so the tables below can place their moment between any two
// steps.
std::vector<ActivityEntry> sample() {
  return {
      {100, ActivityKind::Started{"claude"}},
      {200, ActivityKind::Prompt{"build the api", std::nullopt}},
      {300, ActivityKind::TurnDone{"port 4317"}},
      {400, ActivityKind::Prompt{"add tests", std::nullopt}},
      {500, ActivityKind::TurnDone{std::nullopt}},
      {600, ActivityKind::Exited{0}},
  };
}

// The moment itself is included: at 200 the prompt stamped 200 is already there, but its turn
// counts from 300 on. The Exited entry at 600 changes nothing, so 10'000 gives the same summary as
// 500.
TEST(ActivityUntil, CountsOnlyTheEntriesUpToTheMoment) {
  struct Case {
    std::uint64_t until;
    std::vector<std::string> prompts;
    std::optional<std::string> answer;
    std::uint32_t turns;
  };
  for (const Case& c : std::vector<Case>{
           {50, {}, std::nullopt, 0},
           {200, {"build the api"}, std::nullopt, 0},
           {300, {"build the api"}, "port 4317", 1},
           // A turn without an answer counts but keeps the earlier answer.
           {500, {"build the api", "add tests"}, "port 4317", 2},
           {10'000, {"build the api", "add tests"}, "port 4317", 2},
       }) {
    team::ActivitySummary got = team::activity_until(sample(), c.until);
    EXPECT_EQ(got.prompts, c.prompts) << c.until;
    EXPECT_EQ(got.last_answer, c.answer) << c.until;
    EXPECT_EQ(got.turns, c.turns) << c.until;
  }
}

// `since` is inclusive too: from 500 the TurnDone stamped 500 counts, from 501 only the Exited at
// 600 is left and the session is not active. In the last case the note is older than `since`, and
// the later Exited does not make up for it.
TEST(ActivitySince, StartedAndExitedDoNotMakeASessionActive) {
  struct Case {
    std::vector<ActivityEntry> entries;
    std::uint64_t since;
    bool active;
  };
  for (const Case& c : std::vector<Case>{
           {{}, 0, false},
           {sample(), 500, true},
           {sample(), 501, false},
           {{{900, ActivityKind::Started{"claude"}}, {950, ActivityKind::Exited{0}}}, 100, false},
           {{{90, ActivityKind::Note{"old"}}, {950, ActivityKind::Exited{0}}}, 100, false},
       }) {
    EXPECT_EQ(team::active_since(c.entries, c.since), c.active) << c.since;
  }
}

// A working span runs from a Working entry to the next entry, or to `now` if none follows, and is
// clipped at `since`. In the last case 100-300 is cut to 200-300 (100) and 350-400 adds 50, hence
// 150. A span that ended before `since` must add 0: the times are unsigned, so 300 - 400 would
// wrap to a huge number.
TEST(WorkedSince, AddsTheWorkingSpansWithinSinceAndNow) {
  using History = std::vector<std::pair<std::uint64_t, Status>>;
  struct Case {
    History history;
    std::uint64_t since, now, want;
  };
  for (const Case& c : std::vector<Case>{
           {{}, 0, 1000, 0},
           {{{100, Status::Working}, {300, Status::Idle}}, 0, 1000, 200},
           // Working since before `since` and still working: only since..now.
           {{{100, Status::Working}}, 500, 800, 300},
           {{{100, Status::Working}, {300, Status::Idle}}, 400, 1000, 0},
           {{{100, Status::Working}, {300, Status::NeedsInput}, {350, Status::Working}, {400, Status::Idle}},
            200, 1000, 150},
       }) {
    EXPECT_EQ(team::worked_since(c.history, c.since, c.now), c.want);
  }
}

TEST(SnapshotSessions, CopiesTheNewest40EntriesInHandleOrder) {
  auto entries = [](std::uint64_t n) {
    std::vector<ActivityEntry> out;
    // Stamps run from 1 to n, so each entry's time is also its position, and the checks below can
    // tell from `at` which entries were kept.
    for (std::uint64_t i = 1; i <= n; ++i) out.push_back({i, ActivityKind::Note{std::to_string(i)}});
    return out;
  };
  EXPECT_TRUE(team::snapshot_sessions({}).empty());
  std::vector<vorod::SessionHandle> handles;
  const std::uint64_t sizes[] = {0, 40, 41, 400, 900};  // 900: the ring wrapped at 400
  for (std::uint64_t n : sizes) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    // The size travels in `turns`, so each snapshot tells how many entries its session was given,
    // even after the swap below.
    info.turns = static_cast<std::uint32_t>(n);
    handles.push_back(std::make_shared<vorod::Session>(info, "", entries(n)));
  }
  std::swap(handles[0], handles[4]);  // not in id or size order: kept as given
  const std::vector<team::SessionSnapshot> got = team::snapshot_sessions(handles);
  // Must stop the test on a mismatch, because the loop indexes both vectors with the same i.
  ASSERT_EQ(handles.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::uint64_t n = got[i].info.turns;
    EXPECT_EQ(handles[i]->lock()->info.id, got[i].info.id);
    ASSERT_EQ(std::min<std::uint64_t>(n, 40), got[i].entries.size()) << n;
    // front() and back() of an empty vector are undefined, so the session without entries ends
    // here.
    if (n == 0) continue;
    EXPECT_EQ(n, got[i].entries.back().at) << n;
    // The oldest entry kept: for 41 it is 41 - 40 + 1 = 2, for 900 it is 861, and for 40 it is 1,
    // where nothing was dropped.
    EXPECT_EQ(n - got[i].entries.size() + 1, got[i].entries.front().at) << n;
  }
}

}  // namespace
