// The learner's steps on a project's store: known items, daily budgets,
// evidence, preferences and what memory already knows.
#include "cli/daemon/memory/learn/store_ops.h"

#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "cli/daemon/memory/store.h"
#include "core/memory/merge.h"
#include "core/memory/search.h"
#include "core/memory/text.h"
#include "core/times.h"
#include "tests/support/temp_home.h"
#include "tests/support/zone.h"

namespace {

namespace fs = std::filesystem;
using memory::Memory;

proto::SessionId session(std::uint8_t n) {
  proto::SessionId id{};
  id.bytes[0] = n;
  return id;
}

Memory item(std::string id, memory::Kind kind, std::string text, memory::Status status = memory::Status::Active{}) {
  Memory m;
  m.id = std::move(id);
  m.kind = kind;
  m.text = std::move(text);
  m.origin.by = memory::Author::You{};
  m.origin.at = 1000;
  m.seen = 1;
  m.status = std::move(status);
  return m;
}

memory::Evidence evidence(std::uint8_t s, std::uint32_t turn, std::uint64_t at) {
  return memory::Evidence{session(s), turn, at, "quote " + std::to_string(at)};
}

class MemoryLearnStore : public ::testing::Test {
 protected:
  void SetUp() override { memory::forget_cache(); }
  void TearDown() override { memory::forget_cache(); }

  // Puts `items` (and `tombstones`) in the project's cached store.
  void fill(std::vector<Memory> items, std::vector<std::string> tombstones = {}) {
    memory::with_entry(project(), [&](memory::CacheEntry& entry) {
      entry.store.items = std::move(items);
      entry.store.tombstones = std::move(tombstones);
      entry.index.reset();
    });
  }
  memory::Store store() {
    memory::Store out;
    memory::with_entry(project(), [&](memory::CacheEntry& entry) { out = entry.store; });
    return out;
  }
  const fs::path& project() const { return project_.path(); }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
};

TEST_F(MemoryLearnStore, KnownForExcerptsOnAFullStore) {
  std::vector<Memory> items;
  for (int i = 0; i < 500; ++i) {
    items.push_back(item("m_" + std::to_string(i), memory::Kind::Fact, "topic" + std::to_string(i) + " postgres port"));
  }
  items[0].status = memory::Status::Stale{"gone", 5};
  fill(items);
  std::vector<memory::Candidate> batch(5);
  for (memory::Candidate& c : batch) c.text = "postgres port";
  const vorod::learn::KnownForExcerpts known = vorod::learn::known_for_excerpts(project(), batch, 86400000);
  // Every candidate hits the same first three items (equal scores keep store
  // order); the Stale one among them never enters the list.
  ASSERT_EQ(2U, known.known.size());
  EXPECT_EQ("m_1", known.known[0].id);
  EXPECT_EQ("m_2", known.known[1].id);
  EXPECT_TRUE(known.may_extract);

  std::vector<memory::Candidate> many;
  for (int i = 1; i < 40; ++i) {
    memory::Candidate c;
    c.text = "topic" + std::to_string(i);
    many.push_back(c);
  }
  EXPECT_EQ(12U, vorod::learn::known_for_excerpts(project(), many, 86400000).known.size());
}

TEST_F(MemoryLearnStore, CountersRollOverAtLocalMidnight) {
  const test_support::Zone zone("America/Sao_Paulo");
  // 2026-03-10 02:30 UTC is 23:30 of the 9th in São Paulo (UTC-3).
  const std::uint64_t late = 1773109800000ULL;
  const std::uint64_t day = vorod::learn::today(late);
  EXPECT_EQ(1773025200000ULL, day);  // 2026-03-09 00:00 at UTC-3
  const std::uint64_t next = vorod::learn::today(late + 3600000);  // 00:30 of the 10th
  EXPECT_EQ(day + 86400000ULL, next);

  memory::with_entry(project(), [&](memory::CacheEntry& entry) { entry.store.calls = memory::Calls{day, 20, 4, 7}; });
  EXPECT_FALSE(vorod::learn::known_for_excerpts(project(), {}, day).may_extract);
  EXPECT_FALSE(vorod::learn::known_preferences(project(), day).may_condense);
  EXPECT_TRUE(vorod::learn::known_for_excerpts(project(), {}, next).may_extract);
  EXPECT_EQ((memory::Calls{next, 0, 0, 0}), store().calls);

  for (int i = 0; i < 19; ++i) vorod::learn::count_extraction(project(), next);
  EXPECT_TRUE(vorod::learn::known_for_excerpts(project(), {}, next).may_extract);  // the 20th is allowed
  vorod::learn::count_extraction(project(), next);
  EXPECT_FALSE(vorod::learn::known_for_excerpts(project(), {}, next).may_extract);  // the 21st not
  for (int i = 0; i < 3; ++i) vorod::learn::count_condensation(project(), next);
  EXPECT_TRUE(vorod::learn::known_preferences(project(), next).may_condense);
  vorod::learn::count_condensation(project(), next);
  EXPECT_FALSE(vorod::learn::known_preferences(project(), next).may_condense);
}

TEST_F(MemoryLearnStore, KnownPreferences) {
  std::vector<Memory> items;
  for (int i = 0; i < 20; ++i) items.push_back(item("m_p" + std::to_string(i), memory::Kind::Preference, "p"));
  items[1].status = memory::Status::Superseded{std::nullopt, 1};
  items.insert(items.begin(), item("m_f", memory::Kind::Fact, "f"));
  fill(items);
  const vorod::learn::KnownPreferences known = vorod::learn::known_preferences(project(), 1);
  ASSERT_EQ(15U, known.known.size());
  EXPECT_EQ("m_p0", known.known[0].id);
  EXPECT_EQ("m_p2", known.known[1].id);
}

TEST_F(MemoryLearnStore, AddEvidenceActivatesAPendingPreferenceSeenInTwoTurns) {
  Memory pending = item("m_a", memory::Kind::Preference, "Use tabs", memory::Status::Pending{});
  pending.against = 1;
  Memory disputed = pending;
  disputed.id = "m_b";
  disputed.against = 3;
  fill({pending, disputed});
  const std::vector<memory::Evidence> two = {evidence(1, 1, 10), evidence(2, 4, 20)};
  const std::optional<Memory> active = vorod::learn::add_evidence(project(), "m_a", two, 2, {"tab()"});
  ASSERT_TRUE(active);
  EXPECT_TRUE(active->status.is<memory::Status::Active>());
  EXPECT_EQ(3U, active->seen);
  EXPECT_EQ(std::vector<std::string>{"tab()"}, active->avoid);
  EXPECT_EQ(std::nullopt, vorod::learn::add_evidence(project(), "m_b", two, 2, {}));
  EXPECT_TRUE(store().items[1].status.is<memory::Status::Pending>());
  EXPECT_EQ(std::nullopt, vorod::learn::add_evidence(project(), "m_zz", two, 2, {}));
}

TEST_F(MemoryLearnStore, EvidenceKeepsTheNewestEight) {
  Memory m = item("m_a", memory::Kind::Fact, "x");
  for (std::uint64_t at = 8; at >= 1; --at) m.evidence.push_back(evidence(1, 1, at));
  m.avoid = {"old()"};
  fill({m});
  EXPECT_EQ(std::nullopt, vorod::learn::add_evidence(project(), "m_a", {evidence(2, 2, 10), evidence(3, 3, 9)}, 2, {"n()"}));
  const Memory after = store().items[0];
  std::vector<std::uint64_t> ats;
  for (const memory::Evidence& e : after.evidence) ats.push_back(e.at);
  EXPECT_EQ(std::vector<std::uint64_t>({10, 9, 8, 7, 6, 5, 4, 3}), ats);
  EXPECT_EQ(std::vector<std::string>{"old()"}, after.avoid);
}

// The plain reading of "already known": item by item, its text and then its
// search text, then the forgotten claims.
bool plainly_known(const memory::Store& store, std::string_view text) {
  for (const Memory& item : store.items) {
    const bool learning = item.status.is<memory::Status::Active>() || item.status.is<memory::Status::Pending>();
    if (!learning) continue;
    if (memory::similarity(text, item.text) >= 0.6F || memory::similarity(text, memory::search_text(item)) >= 0.6F) {
      return true;
    }
  }
  const memory::Claim claim = memory::claim(text);
  return std::any_of(store.tombstones.begin(), store.tombstones.end(),
                     [&](const std::string& stone) { return memory::same_claim(claim, memory::parse_claim(stone)); });
}

TEST_F(MemoryLearnStore, AlreadyKnownAgreesWithItsPlainReading) {
  // Few words, so that texts, reasons and files often share most of them.
  const std::vector<std::string> words = {"deploy", "deploys", "Deploy_script", "script", "tests", "test", "the",
                                          "on",     "Fridays", "CI",            "parseXMLFile", "xml", "caf\u00e9",
                                          "cafe",   "sdk/pin.json", "pin", "never", "a", "\u00c9t\u00e9", "ete"};
  std::mt19937 rng(25101);
  const auto phrase = [&](int most) {
    std::string out;
    for (int n = std::uniform_int_distribution<int>(0, most)(rng); n > 0; --n) {
      out += words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)] + " ";
    }
    return out;
  };
  const std::vector<memory::Status> statuses = {memory::Status::Active{}, memory::Status::Pending{},
                                                memory::Status::Stale{}, memory::Status::Superseded{"m_z", 1}};
  for (int round = 0; round < 300; ++round) {
    std::vector<Memory> items;
    for (int n = std::uniform_int_distribution<int>(0, 12)(rng); n > 0; --n) {
      Memory m = item("m_" + std::to_string(n), memory::Kind::Fact, phrase(4),
                      statuses[std::uniform_int_distribution<std::size_t>(0, statuses.size() - 1)(rng)]);
      if (rng() % 2 == 0) m.why = phrase(3);
      for (int f = static_cast<int>(rng() % 3); f > 0; --f) m.files.push_back(phrase(1));
      items.push_back(std::move(m));
    }
    std::vector<std::string> stones;
    if (rng() % 4 == 0) stones.push_back(memory::claim_text(memory::claim(phrase(3))));
    fill(items, stones);
    for (int ask = 0; ask < 8; ++ask) {
      const std::string text = phrase(4);
      ASSERT_EQ(plainly_known(store(), text), vorod::learn::already_known(project(), text)) << text;
    }
    // An item added behind the cache's back is still seen.
    memory::with_entry(project(), [&](memory::CacheEntry& entry) {
      entry.store.items.push_back(item("m_new", memory::Kind::Fact, "Deploy script on Fridays"));
    });
    EXPECT_TRUE(vorod::learn::already_known(project(), "deploy script on fridays"));
  }
}

TEST_F(MemoryLearnStore, LookupsAndChanges) {
  Memory agent_fact = item("m_a", memory::Kind::Fact, "API tests need Postgres 16", memory::Status::Stale{"old", 1});
  agent_fact.origin.by = memory::Author::Agent{proto::AgentKind::Codex, "codex"};
  Memory pref = item("m_p", memory::Kind::Preference, "Use tabs for indentation in Go files");
  Memory with_why = item("m_w", memory::Kind::Decision, "Pin the SDK");
  with_why.why = "version two breaks the build on CI";
  with_why.files = {"sdk/pin.json"};
  fill({agent_fact, pref, with_why}, {memory::claim_text(memory::claim("Deploy on Fridays"))});

  const auto replaced = vorod::learn::replaced_item(project(), "m_a");
  ASSERT_TRUE(replaced);
  EXPECT_EQ("m_a", replaced->first);
  EXPECT_TRUE(replaced->second.is<memory::Author::Agent>());
  EXPECT_EQ(std::nullopt, vorod::learn::replaced_item(project(), "m_x"));

  vorod::learn::supersede(project(), "m_x", "m_new", 5);
  EXPECT_TRUE(store().items[1].status.is<memory::Status::Active>());
  vorod::learn::supersede(project(), "m_p", "m_new", 5);
  EXPECT_EQ(memory::Status(memory::Status::Superseded{"m_new", 5}), store().items[1].status);
  EXPECT_EQ(std::nullopt, vorod::learn::find_similar_preference(project(), "Use tabs for indentation in Go files"));

  fill({agent_fact, pref, with_why}, {memory::claim_text(memory::claim("Deploy on Fridays"))});
  EXPECT_EQ("m_p", vorod::learn::find_similar_preference(project(), "use tabs for indentation in go files!"));
  EXPECT_EQ(std::nullopt, vorod::learn::find_similar_preference(project(), "Pin the SDK"));

  EXPECT_TRUE(vorod::learn::matches_forgotten(project(), "deploy on fridays"));
  EXPECT_FALSE(vorod::learn::matches_forgotten(project(), "Use tabs"));

  EXPECT_TRUE(vorod::learn::already_known(project(), "use tabs for indentation in Go files"));
  EXPECT_FALSE(vorod::learn::already_known(project(), "API tests need Postgres 16"));  // only a Stale item says it
  EXPECT_TRUE(vorod::learn::already_known(project(), "Pin SDK: version two breaks the build on CI sdk/pin.json"));
  EXPECT_TRUE(vorod::learn::already_known(project(), "Deploy on Fridays"));

  Memory fresh = item("", memory::Kind::Preference, "Prefer early returns over nested ifs");
  const std::optional<std::string> id = vorod::learn::add_preference(project(), fresh);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, store().items.back().id);
  EXPECT_EQ(std::nullopt, vorod::learn::add_preference(project(), fresh));  // merged into the one just added
}

TEST(MemoryLearnStoreSources, DistinctCount) {
  Memory m;
  EXPECT_EQ(1U, vorod::learn::distinct_count(m));
  m.evidence = {evidence(1, 1, 1), evidence(1, 1, 2), evidence(1, 2, 3), memory::Evidence{std::nullopt, std::nullopt, 4, ""}};
  EXPECT_EQ(3U, vorod::learn::distinct_count(m));
}

}  // namespace
