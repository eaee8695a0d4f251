#include "core/memory/merge.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/memory/text.h"

namespace {

using memory::Memory;
using memory::Store;

Memory item(std::string id, std::string text, memory::Kind kind = memory::Kind::Fact, bool by_user = false,
            std::uint64_t at = 1000) {
  Memory m;
  m.id = std::move(id);
  m.kind = kind;
  m.text = std::move(text);
  if (by_user) {
    m.origin.by = memory::Author::You{};
  } else {
    m.origin.by = memory::Author::Agent{proto::AgentKind::Claude, "claude"};
  }
  m.origin.at = at;
  m.origin.quote = m.text;
  m.seen = 1;
  m.status = memory::Status::Active{};
  return m;
}

template <class T>
bool is(const memory::Outcome& o) {
  return std::holds_alternative<T>(o);
}

TEST(MemoryMerge, RepeatsReinforceTheirTwinOfTheSameKind) {
  Store store;
  ASSERT_TRUE(is<memory::Added>(memory::merge(store, item("m_1", "The tests need Postgres on port 5433"))));
  memory::Outcome again = memory::merge(store, item("m_2", "Postgres on port 5433: the tests need it", memory::Kind::Fact,
                                                     false, 2000));
  ASSERT_TRUE(is<memory::Merged>(again));
  EXPECT_EQ("m_1", std::get<memory::Merged>(again).id);
  EXPECT_EQ(2U, std::get<memory::Merged>(again).seen);
  ASSERT_EQ(1U, store.items.size());
  ASSERT_EQ(1U, store.items[0].evidence.size());
  EXPECT_EQ(2000U, store.items[0].evidence[0].at);
  // Kinds must match.
  EXPECT_TRUE(is<memory::Added>(memory::merge(store, item("m_3", "The tests need Postgres on port 5433",
                                                          memory::Kind::Decision))));
}

TEST(MemoryMerge, EvidenceKeepsTheNewestEight) {
  Store store;
  memory::merge(store, item("m_1", "The tests need Postgres on port 5433"));
  for (std::uint64_t at = 1; at <= 9; ++at) {
    memory::merge(store, item("m_x", "The tests need Postgres on port 5433", memory::Kind::Fact, false, at));
  }
  ASSERT_EQ(8U, store.items[0].evidence.size());
  EXPECT_EQ(9U, store.items[0].evidence.front().at);
  EXPECT_EQ(2U, store.items[0].evidence.back().at);
  EXPECT_EQ(10U, store.items[0].seen);
}

TEST(MemoryMerge, UsersRepeatConfirmsAPendingItem) {
  Store store;
  Memory pending = item("m_1", "Releases go out on Tuesdays");
  pending.status = memory::Status::Pending{};
  store.items.push_back(pending);
  memory::merge(store, item("m_2", "Releases go out on Tuesdays"));
  EXPECT_TRUE(store.items[0].status.is<memory::Status::Pending>());
  memory::merge(store, item("m_3", "Releases go out on Tuesdays", memory::Kind::Fact, true));
  EXPECT_TRUE(store.items[0].status.is<memory::Status::Active>());
  EXPECT_TRUE(store.items[0].confirmed);
}

TEST(MemoryMerge, TombstonesBlockAgreeingClaimsOnly) {
  Store store;
  memory::merge(store, item("m_1", "We deploy with Heroku"));
  ASSERT_TRUE(memory::forget_item(store, "m_1"));
  ASSERT_EQ(1U, store.tombstones.size());
  EXPECT_TRUE(is<memory::Refused>(memory::merge(store, item("m_2", "we deploy with heroku"))));
  EXPECT_TRUE(store.items.empty());
  // The negation may come in; the user's own statement clears the tombstone.
  EXPECT_TRUE(is<memory::Added>(memory::merge(store, item("m_3", "We no longer deploy with Heroku"))));
  EXPECT_TRUE(is<memory::Added>(memory::merge(store, item("m_4", "We deploy with Heroku", memory::Kind::Decision, true))));
  EXPECT_TRUE(store.tombstones.empty());
}

TEST(MemoryMerge, FullStoreEvictsOnlyWhatMayGo) {
  Store store;
  for (int i = 0; i < 500; ++i) {
    Memory m = item("m_" + std::to_string(i), "unique statement number " + std::to_string(i * 7919),
                    memory::Kind::Decision, false, 5000 + static_cast<std::uint64_t>(i));
    store.items.push_back(std::move(m));
  }
  const Store before = store;
  EXPECT_TRUE(is<memory::Full>(memory::merge(store, item("m_new", "a brand new fact about caches"))));
  EXPECT_EQ(before, store);
  // An unconfirmed agent fact never delivered may go, the oldest first.
  store.items[10].kind = memory::Kind::Fact;
  store.items[20].kind = memory::Kind::Fact;
  store.items[20].origin.at = 1;
  ASSERT_TRUE(is<memory::Added>(memory::merge(store, item("m_new", "a brand new fact about caches"))));
  EXPECT_EQ(500U, store.items.size());
  EXPECT_TRUE(std::none_of(store.items.begin(), store.items.end(), [](const Memory& m) { return m.id == "m_20"; }));
  // A stale item never delivered goes before any fact.
  store.items[5].status = memory::Status::Stale{"gone", 9};
  store.items[5].reach.deliveries = 0;
  ASSERT_TRUE(is<memory::Added>(memory::merge(store, item("m_new2", "another fresh fact on queues"))));
  EXPECT_TRUE(std::none_of(store.items.begin(), store.items.end(), [](const Memory& m) { return m.id == "m_5"; }));
  EXPECT_TRUE(std::any_of(store.items.begin(), store.items.end(), [](const Memory& m) { return m.id == "m_10"; }));
}

TEST(MemoryMerge, TombstonesKeepTheNewest300WithoutRepeats) {
  Store store;
  for (int i = 0; i < 301; ++i) memory::add_tombstone(store, "statement " + std::to_string(i * 101));
  ASSERT_EQ(300U, store.tombstones.size());
  EXPECT_EQ(memory::claim_text(memory::claim("statement 101")), store.tombstones.front());
  memory::add_tombstone(store, "statement 30300");
  EXPECT_EQ(300U, store.tombstones.size());
}

TEST(MemoryMerge, UndoTwiceLeavesOneCopy) {
  Store store;
  memory::merge(store, item("m_1", "The cache lives in Redis"));
  std::optional<Memory> removed = memory::forget_item(store, "m_1");
  ASSERT_TRUE(removed);
  memory::restore_item(store, *removed);
  memory::restore_item(store, *removed);
  EXPECT_EQ(1U, store.items.size());
  EXPECT_TRUE(store.tombstones.empty());
}

TEST(MemoryMerge, Edits) {
  Store store;
  store.items.push_back(item("m_1", "Old text"));
  Memory pref = item("m_2", "Short commit titles", memory::Kind::Preference);
  pref.seen = 2;
  store.items.push_back(pref);
  Memory decision = item("m_3", "Use pnpm", memory::Kind::Decision);
  decision.replaces = "m_1";
  decision.status = memory::Status::Pending{};
  store.items.push_back(decision);

  auto error_of = [](const memory::EditResult& r) {
    const auto* e = std::get_if<memory::EditError>(&r);
    return e ? e->text : std::string();
  };
  EXPECT_EQ("Write the memory.", error_of(memory::apply_edit(store, memory::Edit::Change{"m_1", "   ", {}, {}, {}}, 5)));
  EXPECT_EQ("That memory no longer exists.", error_of(memory::apply_edit(store, memory::Edit::Dispute{"m_9"}, 5)));

  memory::apply_edit(store,
                     memory::Edit::Change{"m_1", " New\n text ", std::string("  "), {" a.ts ", "x://y", ""}, {"ab", "abc"}},
                     5);
  EXPECT_EQ("New text", store.items[0].text);
  EXPECT_EQ(std::nullopt, store.items[0].why);
  EXPECT_EQ((std::vector<std::string>{"a.ts"}), store.items[0].files);
  EXPECT_EQ((std::vector<std::string>{"abc"}), store.items[0].avoid);
  EXPECT_TRUE(store.items[0].confirmed && store.items[0].edited);

  memory::apply_edit(store, memory::Edit::Dispute{"m_2"}, 5);
  EXPECT_TRUE(store.items[1].status.is<memory::Status::Active>());
  memory::apply_edit(store, memory::Edit::Dispute{"m_2"}, 5);
  EXPECT_TRUE(store.items[1].status.is<memory::Status::Pending>());

  memory::apply_edit(store, memory::Edit::Confirm{"m_3", true}, 7);
  EXPECT_TRUE(store.items[2].status.is<memory::Status::Active>());
  EXPECT_EQ(std::nullopt, store.items[2].replaces);
  const auto* superseded = store.items[0].status.get_if<memory::Status::Superseded>();
  ASSERT_TRUE(superseded);
  EXPECT_EQ("m_3", superseded->by);
  EXPECT_EQ(7U, superseded->at);

  // Rejecting a decision that replaces nothing keeps it, superseded by none.
  memory::apply_edit(store, memory::Edit::Confirm{"m_3", false}, 8);
  EXPECT_TRUE(store.items[2].status.is<memory::Status::Superseded>());
  // Rejecting anything else forgets it and hands it back.
  const memory::EditResult rejected = memory::apply_edit(store, memory::Edit::Confirm{"m_2", false}, 9);
  ASSERT_TRUE(std::holds_alternative<Memory>(rejected));
  EXPECT_EQ(2U, store.items.size());
}

TEST(MemoryMerge, DeliveriesCountEveryTimeButTagsOnce) {
  Memory m = item("m_1", "x");
  proto::SessionId a;
  a.bytes = {1, 2, 3, 4, 9};
  proto::SessionId same_prefix;
  same_prefix.bytes = {1, 2, 3, 4, 7};
  memory::record_delivery(m, a, 10);
  memory::record_delivery(m, same_prefix, 11);
  memory::record_delivery(m, std::nullopt, 12);
  EXPECT_EQ(3U, m.reach.deliveries);
  EXPECT_EQ((std::vector<std::uint32_t>{0x01020304U}), m.reach.reached_by);
  EXPECT_EQ(12U, m.reach.last_at);
  for (std::uint8_t i = 0; i < 20; ++i) {
    proto::SessionId other;
    other.bytes[0] = static_cast<std::uint8_t>(100 + i);
    memory::record_delivery(m, other, 13);
  }
  EXPECT_EQ(16U, m.reach.reached_by.size());
  EXPECT_EQ(23U, m.reach.deliveries);
}

}  // namespace
