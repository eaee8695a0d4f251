/*
 * Follows visited domains from memory to disk and back. record_visit gathers visits per session
 * and host in state shared by the process, take_pending empties it, and write_days merges the
 * result into one JSON file per day and deletes days past retention. Reading goes through
 * read_day, query or for_agent. Tests that call record_visit must leave nothing pending, or its
 * visits would leak into the next one; most others build a Pending by hand and pass their own
 * time.
 */
#include "core/audit/domains.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/audit/log.h"
#include "core/times.h"
#include "core/vault/index.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using namespace domains;

namespace {

// Noon UTC, so the local day is the same in every zone tests run in.
constexpr std::uint64_t kNoon = 1709640000000;  // 2024-03-05
constexpr std::uint64_t kDay = 86400000;
constexpr std::uint64_t kHour = 3600000;

const SessionId kA = *SessionId::parse("3f2a0000-0000-4000-8000-00000000000a");
const SessionId kB = *SessionId::parse("3f2a0000-0000-4000-8000-00000000000b");

// With this lookup the stored records keep no agent, command line or project name.
std::optional<SessionLabels> nobody(const SessionId&) { return std::nullopt; }

// Puts the whole count under a single cause, so the counts by cause still add up to the total
// after merging.
Visit visit(const std::string& host, std::uint64_t first, std::uint64_t last, std::uint64_t count) {
  return Visit{host, first, last, count, count, 0, 0, false};
}

// The host is both the key and a field of the visit, and taking the key from v keeps the two
// equal.
Pending one(const SessionId& session, const Visit& v) { return Pending{{session, {{v.host, v}}}}; }

TEST(Domains, RecordVisitCountsByCauseAndFlushLeavesNothingPending) {
  record_visit(kA, "example.com", Cause::Agent, false, kNoon);
  record_visit(kA, "example.com", Cause::Person, true, kNoon + 5);
  record_visit(kA, "example.com", Cause::Page, false, kNoon + 2);
  Pending pending = take_pending();
  const Visit& v = pending[kA]["example.com"];
  // The third visit is recorded last but happened at +2, so the last time stays at +5. The flag
  // stays true once any visit has set it.
  EXPECT_EQ(v, (Visit{"example.com", kNoon, kNoon + 5, 3, 1, 1, 1, true}));
  EXPECT_TRUE(take_pending().empty());
}

TEST(Domains, TwoFlushesOfOneHostOnOneDayMakeOneVisit) {
  test_support::TempHome home;
  vault::SecretIndex none;
  ASSERT_TRUE(write_days(dir(), one(kA, visit("a.com", kNoon + 10, kNoon + 20, 2)), none, kNoon, nobody).ok());
  // The second flush starts earlier and ends later than the first. The merged visit takes the
  // earliest start, the latest end and the sum 2 + 3 = 5.
  ASSERT_TRUE(write_days(dir(), one(kA, visit("a.com", kNoon, kNoon + 50, 3)), none, kNoon, nobody).ok());
  std::vector<AgentDomains> day = read_day(dir(), audit::day_of(kNoon));
  ASSERT_EQ(day.size(), 1u);
  ASSERT_EQ(day[0].hosts.size(), 1u);
  EXPECT_EQ(day[0].hosts[0], visit("a.com", kNoon, kNoon + 50, 5));
  EXPECT_FALSE(day[0].agent);
}

TEST(Domains, ThreeHundredHostsADayThenOtherButQueryMergesDaysWithoutLimit) {
  AgentDomains record{kA, std::nullopt, std::nullopt, std::nullopt, {}, 0};
  for (int i = 0; i < 300; ++i) merge_visit(record, visit("h" + std::to_string(i), kNoon, kNoon, 1));
  // The record already holds 300 hosts, so this one is not listed and its 4 visits go to other.
  merge_visit(record, visit("h301", kNoon, kNoon, 4));
  // A host already listed is still counted under its own name when the record is full.
  merge_visit(record, visit("h0", kNoon, kNoon, 1));
  EXPECT_EQ(record.hosts.size(), 300u);
  EXPECT_EQ(record.other, 4u);
  EXPECT_EQ(record.hosts[0].count, 2u);

  test_support::TempHome home;
  vault::SecretIndex none;
  Pending first, second;
  for (int i = 0; i < 300; ++i) {
    first[kA]["d1-" + std::to_string(i)] = visit("d1-" + std::to_string(i), kNoon, kNoon, 1);
    second[kA]["d2-" + std::to_string(i)] = visit("d2-" + std::to_string(i), kNoon + kDay, kNoon + kDay, 1);
  }
  ASSERT_TRUE(write_days(dir(), first, none, kNoon, nobody).ok());
  ASSERT_TRUE(write_days(dir(), second, none, kNoon + kDay, nobody).ok());
  // The limit of 300 holds for one day's record. Two days with different hosts merge into 600,
  // while asking for one day gives its 300.
  std::vector<AgentDomains> merged = query(dir(), std::nullopt);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].hosts.size(), 600u);
  EXPECT_EQ(query(dir(), audit::day_of(kNoon + kDay))[0].hosts.size(), 300u);
}

TEST(Domains, AVisitGoesToTheDayOfItsFirstTime) {
  test_support::TempHome home;
  vault::SecretIndex none;
  const std::uint64_t late = kNoon + 11 * kHour;  // late on the 5th wherever tests run
  // The visit starts at 23:00 UTC, ends two hours later and is written an hour after that. Neither
  // the end nor the time of writing may decide its day.
  ASSERT_TRUE(write_days(dir(), one(kA, visit("a.com", late, late + 2 * kHour, 1)), none, late + 3 * kHour, nobody)
                  .ok());
  EXPECT_EQ(read_day(dir(), audit::day_of(late)).size(), 1u);
  // Thirteen hours after late is noon UTC on the 6th, which names the next day's file whatever the
  // local zone.
  EXPECT_FALSE(fs::exists(dir() / (audit::day_of(late + 13 * kHour) + ".json")));
}

TEST(Domains, RetentionDeletesDaysBeforeTheCutOffOnly) {
  test_support::TempHome home;
  vault::SecretIndex none;
  const std::uint64_t march31 = 1711886400000;  // 2024-03-31 12:00 UTC
  // 7,776,000,000 ms is 90 days, so the cut-off falls on March 31 itself: that day is kept and the
  // one before it goes.
  const std::uint64_t now = march31 + 7776000000;
  // The last two names are not full dates, so retention must leave them alone.
  for (const char* name : {"2024-03-30.json", "2024-03-31.json", "2024-03-1.json", "notes.json"}) {
    home.write(fs::path("audit-domains") / name, "[]");
  }
  ASSERT_TRUE(write_days(dir(), one(kA, visit("a.com", now, now, 1)), none, now, nobody).ok());
  EXPECT_FALSE(fs::exists(dir() / "2024-03-30.json"));
  EXPECT_TRUE(fs::exists(dir() / "2024-03-31.json"));
  EXPECT_TRUE(fs::exists(dir() / "2024-03-1.json"));
  EXPECT_TRUE(fs::exists(dir() / "notes.json"));
}

TEST(Domains, AnObjectInADayFileIsReplacedByTheNewCountsAlone) {
  test_support::TempHome home;
  vault::SecretIndex none;
  // Valid JSON, but an object where a day file holds a list, so there are no records to merge
  // into.
  home.write(fs::path("audit-domains") / (audit::day_of(kNoon) + ".json"), R"({"session":"x"})");
  ASSERT_TRUE(write_days(dir(), one(kA, visit("a.com", kNoon, kNoon, 1)), none, kNoon, nobody).ok());
  std::vector<AgentDomains> day = read_day(dir(), audit::day_of(kNoon));
  ASSERT_EQ(day.size(), 1u);
  EXPECT_EQ(day[0].session, kA);
}

TEST(Domains, NamesLiveSessionsOnceWithStoredSecretsMasked) {
  test_support::TempHome home;
  vault::SecretIndex index = vault::index_values({"sk_live_0123456789"});
  LookUp labels = [](const SessionId& id) -> std::optional<SessionLabels> {
    // Only kA is known, so kB's record must still be written, without names.
    if (id != kA) return std::nullopt;
    return SessionLabels{"fix sk_live_0123456789", "Claude Code", "/w/p"};
  };
  Pending pending;
  pending[kA]["a.com"] = visit("a.com", kNoon, kNoon, 1);
  pending[kB]["b.com"] = visit("b.com", kNoon, kNoon, 1);
  ASSERT_TRUE(write_days(dir(), pending, index, kNoon, labels).ok());
  std::vector<AgentDomains> day = read_day(dir(), audit::day_of(kNoon));
  ASSERT_EQ(day.size(), 2u);
  // The mask is six dots for an 18-character secret, so it does not give away the length; the text
  // around it stays.
  EXPECT_EQ(day[0].agent, "fix \u2022\u2022\u2022\u2022\u2022\u2022");
  EXPECT_EQ(day[0].cli, "Claude Code");
  EXPECT_EQ(day[0].project, "/w/p");
  EXPECT_FALSE(day[1].agent);
  // Looks at the raw file too, so the secret can't have been stored and merely hidden on reading.
  EXPECT_EQ(home.read(fs::path("audit-domains") / (audit::day_of(kNoon) + ".json")).find("sk_live"), std::string::npos);
}

TEST(Domains, ForAgentWritesPendingVisitsFirstAndAnswersAnEmptyRecordForOthers) {
  test_support::TempHome home;
  // Retention runs against the clock: an old visit would be deleted at once.
  record_visit(kA, "a.com", Cause::Agent, true, times::now_ms());
  // No flush is called before this, so the visit can only be found if for_agent writes the pending
  // ones itself.
  AgentDomains got = for_agent(kA, nobody);
  ASSERT_EQ(got.hosts.size(), 1u);
  EXPECT_EQ(got.hosts[0].host, "a.com");
  AgentDomains empty = for_agent(kB, nobody);
  // A session without visits gets a record with its own id and nothing else, not an error.
  EXPECT_EQ(empty, (AgentDomains{kB, std::nullopt, std::nullopt, std::nullopt, {}, 0}));
}

TEST(Domains, PendingVisitsAreWrittenUnderTheHomeTheyWereMadeIn) {
  test_support::TempHome made_in;
  // Taken before the home changes, because dir() follows the current home and would name the other
  // folder afterwards.
  const fs::path folder = dir();
  const std::uint64_t now = times::now_ms();
  record_visit(kA, "a.com", Cause::Agent, true, now);
  test_support::TempHome later;  // the home changed before the flush
  flush(nobody);
  EXPECT_EQ(read_day(folder, audit::day_of(now)).size(), 1u);
  // The flush must not even create the folder in the new home.
  EXPECT_FALSE(fs::exists(dir()));
}

}  // namespace
