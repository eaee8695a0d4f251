#include "core/memory/search.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/proto/codec.h"
#include "core/proto/memory_store.h"

namespace {

using memory::Memory;

Memory item(std::string text, memory::Kind kind = memory::Kind::Fact, std::vector<std::string> files = {}) {
  Memory m;
  m.text = std::move(text);
  m.kind = kind;
  m.files = std::move(files);
  m.origin.by = memory::Author::Agent{proto::AgentKind::Claude, "claude"};
  return m;
}

std::vector<std::size_t> positions(const std::vector<memory::Hit>& hits) {
  std::vector<std::size_t> out;
  for (const memory::Hit& h : hits) out.push_back(h.position);
  return out;
}

TEST(MemorySearch, OneItemStillWeighsItsWords) {
  const memory::SearchIndex index = memory::build_index({item("postgres listens on 5433")});
  const std::vector<memory::Hit> hits = memory::search(index, "postgres", std::nullopt, {});
  ASSERT_EQ(1U, hits.size());
  // N = 1 + 16, df = 1, tf = 1, length = average.
  const float idf = std::log(1.0F + (17.0F - 1.0F + 0.5F) / 1.5F);
  EXPECT_FLOAT_EQ(idf * 2.2F / (1.0F + 1.2F), hits[0].score);
  // A repeated query word counts once.
  EXPECT_FLOAT_EQ(hits[0].score, memory::search(index, "postgres postgres Postgres", std::nullopt, {})[0].score);
}

TEST(MemorySearch, RanksFiltersAndKeepsStoreOrderOnTies) {
  const memory::SearchIndex index = memory::build_index({
      item("redis holds the sessions", memory::Kind::Decision),
      item("redis redis cache warmup"),
      item("redis holds the sessions"),
      item("nothing related"),
  });
  EXPECT_EQ((std::vector<std::size_t>{1, 0, 2}), positions(memory::search(index, "redis", std::nullopt, {})));
  EXPECT_EQ((std::vector<std::size_t>{0}), positions(memory::search(index, "redis", memory::Kind::Decision, {})));
  EXPECT_TRUE(memory::search(index, "kafka", std::nullopt, {}).empty());
  EXPECT_TRUE(memory::search(index, "", std::nullopt, {}).empty());
}

TEST(MemorySearch, PathBonusByGlobOrEnding) {
  const memory::SearchIndex index = memory::build_index({
      item("routes are typed", memory::Kind::Fact, {"src/api/**"}),
      item("users are cached", memory::Kind::Fact, {"user.ts"}),
      item("nothing about paths"),
  });
  const std::vector<memory::Hit> glob = memory::search(index, "", std::nullopt, {"./src/api/routes/index.ts"});
  ASSERT_EQ(1U, glob.size());
  EXPECT_EQ(0U, glob[0].position);
  EXPECT_FLOAT_EQ(1.5F, glob[0].score);
  EXPECT_EQ((std::vector<std::size_t>{0, 1}),
            positions(memory::search(index, "", std::nullopt, {"src/api/routes/user.ts"})));
}

TEST(MemoryLine, Shapes) {
  const std::uint64_t mar3 = 1772539200000ULL;  // 2026-03-03 12:00 UTC
  Memory decision = item("Use Node 20", memory::Kind::Decision);
  decision.origin.by = memory::Author::You{};
  decision.why = "because CI uses Node 20";
  decision.origin.at = mar3;
  decision.confirmed = true;
  EXPECT_EQ("\u2022 Use Node 20 \u2014 because CI uses Node 20 \u00b7 decision \u00b7 you, Mar 3",
            memory::line(decision, mar3, true));
  EXPECT_EQ("\u2022 Use Node 20 \u00b7 decision \u00b7 you, Mar 3", memory::line(decision, mar3, false));

  Memory fact = item("Line\none");
  fact.origin.at = mar3;
  fact.why = "   ";
  EXPECT_EQ("\u2022 Line one \u00b7 fact \u00b7 claude, unconfirmed, Mar 3", memory::line(fact, mar3, true));

  Memory rule = item("pnpm test works");
  rule.origin.via = memory::Via::Command;
  rule.origin.at = mar3;
  rule.why = "because npm test fails";
  rule.confirmed = true;
  EXPECT_EQ("\u2022 pnpm test works \u2014 because npm test fails \u00b7 fact \u00b7 claude (command), Mar 3",
            memory::line(rule, mar3, true));
  fact.why = "Porque sim";
  EXPECT_NE(std::string::npos, memory::line(fact, mar3, true).find("because Porque sim"));
}

TEST(MemoryStoreRecord, ReadsWhatTheFileHolds) {
  const char* item_json =
      R"({"id":"m_aaaaaa","kind":"Fact","text":"t","files":[],"avoid":[],)"
      R"("origin":{"by":"You","via":"Tool","at":1,"quote":"q"},"evidence":[],"seen":1,"against":0,)"
      R"("reach":{"deliveries":0},"status":"Active","confirmed":false,"edited":false,"extra":3})";
  Result<memory::Store> store = proto::from_json_text<memory::Store>(std::string(R"({"project":"/p","items":[)") +
                                                                      item_json + "]}");
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_EQ(1U, store->items.size());
  EXPECT_EQ(std::nullopt, store->items[0].why);
  EXPECT_EQ(0U, store->calls.day);

  const std::pair<const char*, const char*> bad[] = {
      {R"({"items":[]})", "missing field `project`"},
      {R"({"project":"/p","calls":{"day":1,"extract":0,"condense":0}})", "missing field `review`"},
      {R"({"project":"/p","project":"/q"})", "project"},
  };
  for (const auto& [text, want] : bad) {
    Result<memory::Store> read = proto::from_json_text<memory::Store>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(std::string::npos, read.error().text().find(want)) << read.error().text();
  }
}

}  // namespace
