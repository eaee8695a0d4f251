/*
 * Exercises the store behind signals.json: dismissals with an end time, things said once, the
 * record of false spinning alarms, and the noticed feed. The fixture gives every test a temporary
 * home and a clock it can move. Calling open() again makes a second store over the same file,
 * which is how the tests tell what was saved from what is only in memory. Direct changes are on
 * disk when the call returns, while set_noticed_soon leaves the write to another thread, so
 * flush() or the store's end must come before the file is read.
 */
#include "cli/daemon/runtime/signals.h"

#include <sys/stat.h>

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

// Times are in milliseconds: 24 * 60 * 60 * 1000 is 86,400,000.
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kNow = 1'700'000'000'000;

class SignalStore : public testing::Test {
 protected:
  // A store over signals.json in the home folder whose clock reads `now`.
  signals::Store open() {
    // The clock reads the fixture's field at each call, so changing now also moves the time of
    // stores that are already open.
    return signals::Store(file(), [this] { return now; });
  }
  std::filesystem::path file() const { return home.path() / "signals.json"; }
  bool file_exists() const { return std::filesystem::exists(file()); }

  test_support::TempHome home;
  std::uint64_t now = kNow;
};

// An end time of 0 means for ever. Otherwise the end itself no longer counts: a mark until kNow is
// already over at kNow, and one until kNow + 1 ends when the clock gets there.
TEST_F(SignalStore, DismissalIsActiveUntilItsTime) {
  signals::Store store = open();
  store.set_until("double:a:b", 0);
  store.set_until("culprit:a:b", kNow);
  store.set_until("noticed:invite", kNow + 1);
  EXPECT_TRUE(store.is_active("double:a:b"));
  EXPECT_FALSE(store.is_active("culprit:a:b"));
  EXPECT_TRUE(store.is_active("noticed:invite"));
  EXPECT_FALSE(store.is_active("unknown"));
  now = kNow + 1;
  EXPECT_FALSE(store.is_active("noticed:invite"));
  EXPECT_TRUE(store.is_active("double:a:b"));
}

TEST_F(SignalStore, SayOnceOnlyOnceUntilThirtyDaysLater) {
  {
    signals::Store store = open();
    EXPECT_TRUE(store.say_once("told:x"));
    EXPECT_FALSE(store.say_once("told:x"));
  }
  now = kNow + 29 * kDay;
  // A refused call must not renew the mark. Counted anew from day 29, it would still hold on day
  // 31 and the last check would fail.
  EXPECT_FALSE(open().say_once("told:x"));
  now = kNow + 31 * kDay;
  EXPECT_TRUE(open().say_once("told:x"));
}

TEST_F(SignalStore, LoadDropsExpiredMarks) {
  {
    signals::Store store = open();
    store.set_until("culprit:yesterday", kNow - kDay);  // set while it was still ahead
    store.set_until("double:forever", 0);
    store.say_once("told:old");
  }
  // The said mark carries the time it was made, kNow, and is now 31 days old. The dismissal with 0
  // has no end and is the one mark left.
  now = kNow + 31 * kDay;
  signals::Signals loaded = open().snapshot();
  EXPECT_EQ((std::map<std::string, std::uint64_t>{{"double:forever", 0}}), loaded.dismissed);
  EXPECT_TRUE(loaded.said.empty());
}

TEST_F(SignalStore, ForgetPrefixesKeepsMarksForEver) {
  signals::Store store = open();
  store.set_until("told:a", kNow + kDay);
  store.set_until("told:forever", 0);
  store.set_until("double:a:b", kNow + kDay);
  store.say_once("told:a");
  store.say_once("conflict:a:b:");
  store.say_once("notified:a:b");
  // Prefixes apply to dismissals and said marks alike, and a key equal to the whole prefix goes
  // too. told:forever matches as well but stays, because its end time is 0.
  store.forget_prefixes({"told:", "conflict:a:b:"});
  signals::Signals s = store.snapshot();
  EXPECT_EQ((std::map<std::string, std::uint64_t>{{"double:a:b", kNow + kDay}, {"told:forever", 0}}), s.dismissed);
  EXPECT_EQ((std::map<std::string, std::uint64_t>{{"notified:a:b", kNow}}), s.said);
  EXPECT_EQ(s, open().snapshot()) << "the change was saved";
}

TEST_F(SignalStore, ForgetWithoutMatchWritesNothing) {
  signals::Store store = open();
  store.set_until("told:forever", 0);
  // With the file gone, a save would show by bringing it back. The one mark that matches is kept
  // for ever, so there is no change to save.
  std::filesystem::remove(file());
  store.forget_prefixes({"told:", "x:"});
  EXPECT_FALSE(file_exists());
}

// The share is not judged on the first five outcomes: one false alarm of two, or two of five, is
// more than a third and still doubles nothing.
TEST_F(SignalStore, SpinDoublesWhenMoreThanAThirdWereFalseAlarms) {
  signals::Store store = open();
  // Six outcomes with two false alarms: a third, not more.
  for (bool confirmed : {true, false, true, false, true}) EXPECT_FALSE(store.record_spin(confirmed).first);
  EXPECT_EQ((std::pair<bool, std::uint8_t>{false, 0}), store.record_spin(true));
  // Three false alarms out of seven are more than a third.
  testing::internal::CaptureStderr();
  EXPECT_EQ((std::pair<bool, std::uint8_t>{true, 1}), store.record_spin(false));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            log.find("] spinning idle: 3 false alarms in the last episodes; the deadlines double (step 1)\n"))
      << log;
  // Doubling clears the outcomes, so the alarms that caused it cannot cause the next one.
  EXPECT_TRUE(store.snapshot().spin.outcomes.empty());
}

TEST_F(SignalStore, SpinStopsDoublingAtStepTwoAndKeepsTenOutcomes) {
  signals::Store store = open();
  std::uint8_t step = 0;
  // The sixth false alarm in a row doubles to step 1 and clears the list, and the twelfth doubles
  // to step 2.
  for (int i = 0; i < 12; ++i) step = store.record_spin(false).second;
  EXPECT_EQ(2, step);
  EXPECT_EQ(2, store.spin_step());
  // Outcomes alternate from true, so five of eleven are false alarms, well over a third, yet step
  // 2 is the last. Ten are kept: the first true is dropped, leaving false in front and the
  // eleventh, true, at the back.
  for (int i = 0; i < 11; ++i) EXPECT_FALSE(store.record_spin(i % 2 == 0).first);
  std::vector<bool> outcomes = store.snapshot().spin.outcomes;
  ASSERT_EQ(10u, outcomes.size());
  EXPECT_FALSE(outcomes.front()) << "the oldest of the eleven went";
  EXPECT_TRUE(outcomes.back());
}

TEST_F(SignalStore, FileIsVersionedJsonInKeyOrder) {
  signals::Store store = open();
  store.set_until("double:a:b", 0);
  store.say_once("told:x");
  store.record_spin(false);
  signals::Noticed noticed;
  noticed.sources["svc"] = {2, 1};
  noticed.todo_heads["/p"] = "abc";
  // A card is JSON text in memory but is saved as a nested object, not as a quoted string.
  noticed.cards = {R"({"card":{"key":"k"},"tree":"/p"})"};
  store.set_noticed(noticed);
  EXPECT_EQ(R"({
  "dismissed": {
    "double:a:b": 0
  },
  "said": {
    "told:x": 1700000000000
  },
  "spin": {
    "outcomes": [
      false
    ],
    "step": 0
  },
  "noticed": {
    "sources": {
      "svc": {
        "streak": 2,
        "step": 1
      }
    },
    "todo_heads": {
      "/p": "abc"
    },
    "cards": [
      {
        "card": {
          "key": "k"
        },
        "tree": "/p"
      }
    ]
  },
  "version": 1
})",
            home.read("signals.json"));
  EXPECT_EQ(noticed, open().noticed());
}

// The noticed feed's writes go through the writer thread; the file never
// falls behind a later write, and what is pending at the end is not lost.
TEST_F(SignalStore, WritesLeftToTheWriterLandNewestAndBeforeTheStoreGoes) {
  signals::Noticed last;
  {
    signals::Store store = open();
    signals::Noticed n;
    n.cards = {R"({"card":{"key":"k"},"tree":"/p"})"};
    for (int i = 0; i < 50; ++i) {
      n.todo_heads["/p"] = std::to_string(i);
      store.set_noticed_soon(n);
    }
    // Without this wait the second store could read the file before the writer thread has saved
    // round 49.
    store.flush();
    EXPECT_EQ(n, open().noticed());
    // A direct write carries the pending record with it.
    n.todo_heads["/p"] = "direct";
    store.set_noticed_soon(n);
    store.set_until("double:a:b", 0);
    EXPECT_EQ(n, open().noticed());
    last.sources["svc"] = {1, 0};
    // No flush follows, so it is the store's destructor that has to get this record onto the disk.
    store.set_noticed_soon(last);
  }
  signals::Store reopened = open();
  EXPECT_EQ(last, reopened.noticed());
  EXPECT_TRUE(reopened.is_active("double:a:b"));
}

TEST_F(SignalStore, ARecordLeftToBeMadeIsMadeOnceAndANewerOneWins) {
  signals::Store store = open();
  // Atomic because the writer thread may be the one to run the function.
  std::atomic<int> made = 0;
  signals::Noticed a;
  a.todo_heads["/p"] = "a";
  store.set_noticed_soon(std::function<signals::Noticed()>([&] {
    ++made;
    return a;
  }));
  EXPECT_EQ(a, store.noticed());
  // The function refers to locals that are destroyed before the store, so it must have run, or
  // been replaced, before the test ends.
  store.flush();
  EXPECT_EQ(1, made.load()) << "made by the reader or the writer, once";
  EXPECT_EQ(a, open().noticed());
  signals::Noticed b;
  b.todo_heads["/p"] = "b";
  // The writer may or may not have started on this one when b arrives; in either case b must be
  // what stays in memory and in the file.
  store.set_noticed_soon(std::function<signals::Noticed()>([&] { return a; }));
  store.set_noticed(b);
  store.flush();
  EXPECT_EQ(b, open().noticed());
  EXPECT_EQ(b, store.noticed());
}

TEST_F(SignalStore, MissingKeysReadEmpty) {
  home.write("signals.json", R"({"version": 1})");
  EXPECT_EQ(signals::Signals{}, open().snapshot());
  home.write("signals.json",
             R"({"said": {"a": 1699999999995}, "spin": {}, "noticed": {"cards": [1, "x"]}, "extra": true})");
  signals::Signals s = open().snapshot();
  // Five milliseconds old, the mark is far from expiry. Cards of any JSON type are kept as their
  // text, so the string x keeps its quotes.
  EXPECT_EQ((std::map<std::string, std::uint64_t>{{"a", kNow - 5}}), s.said);
  EXPECT_EQ((std::vector<std::string>{"1", "\"x\""}), s.noticed.cards);
}

TEST_F(SignalStore, UnreadableFileIsSetAsideAndTheStoreStartsEmpty) {
  home.write("signals.json", "{not json");
  signals::Store store = open();
  // Capturing can begin after open() because the file is first read when the store is first asked
  // something.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(store.is_active("double:a:b"));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("; signals start from zero\n")) << log;
  EXPECT_FALSE(file_exists());
  bool aside = false;
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    aside |= entry.path().filename().string().starts_with("signals.json.bad-");
  }
  EXPECT_TRUE(aside);
  store.set_until("double:a:b", 0);
  EXPECT_TRUE(open().is_active("double:a:b")) << "the next change writes a fresh file";
}

TEST_F(SignalStore, AMarkOfTheWrongTypeDropsAloneAndTheFileIsKept) {
  home.write("signals.json", R"({"dismissed": {"a": "soon", "b": 0}, "version": 1})");
  testing::internal::CaptureStderr();
  signals::Signals expected;
  expected.dismissed["b"] = 0;
  // One bad entry costs only itself. Unlike a file that does not parse, this one stays in place,
  // and a copy is set aside beside it.
  EXPECT_EQ(expected, open().snapshot());
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("1 entry that could not be read was left out"));
  bool copy = false;
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    copy |= entry.path().filename().string().starts_with("signals.json.bad-");
  }
  EXPECT_TRUE(copy);
  EXPECT_TRUE(std::filesystem::exists(home.path() / "signals.json"));
}

TEST_F(SignalStore, FailedSaveKeepsTheStateInMemory) {
  signals::Store store = open();
  std::filesystem::create_directories(file() / "blocked");
  testing::internal::CaptureStderr();
  store.set_until("double:a:b", 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("signals.json")) << log;
  EXPECT_TRUE(store.is_active("double:a:b"));
}

// The free functions do not use the fixture's clock; an end time of 0 holds whatever the time is.
TEST_F(SignalStore, ProcessWideStoreLivesInTheHomeFolder) {
  signals::set_until("double:a:b", 0);
  EXPECT_TRUE(signals::is_active("double:a:b"));
  EXPECT_TRUE(file_exists());
}

}  // namespace
