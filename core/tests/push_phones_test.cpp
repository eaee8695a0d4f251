// The push relay's body and batches, and the fleet's phone clients file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/http/percent_encode.h"
#include "core/phones/clients.h"
#include "core/push/relay.h"

namespace {

using proto::SessionId;

TEST(PushRelay, BodyKeepsFiveKeysInOrder) {
  // A missing topic is written as null rather than left out, so the body has the same five keys
  // either way. Comparing the dumped text, not parsed JSON, is what makes key order part of the
  // check.
  EXPECT_EQ(push::relay_request("https://push.test/x", 60, push::Urgency::VeryLow, std::nullopt, "AbC_-").dump(),
            R"({"endpoint":"https://push.test/x","ttl":60,"urgency":"very-low","topic":null,"ciphertext":"AbC_-"})");
  EXPECT_EQ(push::relay_request("e", 0, push::Urgency::High, "t", "c").dump(),
            R"({"endpoint":"e","ttl":0,"urgency":"high","topic":"t","ciphertext":"c"})");
  EXPECT_EQ(push::urgency_text(push::Urgency::Low), "low");
  EXPECT_EQ(push::urgency_text(push::Urgency::Normal), "normal");
}

TEST(PushRelay, PercentEncoding) {
  EXPECT_EQ(http_query::percent_encode("a b"), "a%20b");
  // Encoding works on UTF-8 bytes, so this one character becomes two escapes.
  EXPECT_EQ(http_query::percent_encode("\u00e9"), "%C3%A9");
  EXPECT_EQ(http_query::percent_encode("~-._"), "~-._");
  EXPECT_EQ(http_query::percent_encode("/?"), "%2F%3F");
  EXPECT_EQ(http_query::percent_encode(""), "");
}

TEST(PushRelay, ABatchKeepsEachSessionsLastNotice) {
  struct Notice {
    std::optional<SessionId> session;
    int n = 0;
  };
  const SessionId a = *SessionId::parse("3f2a0000-0000-4000-8000-000000000001");
  const SessionId b = *SessionId::parse("3f2a0000-0000-4000-8000-000000000002");
  const auto session_of = [](const Notice& n) { return n.session; };
  std::vector<Notice> batch;
  for (const Notice& n : {Notice{a, 1}, Notice{b, 2}, Notice{a, 3}, Notice{a, 4}, Notice{std::nullopt, 5},
                          Notice{std::nullopt, 6}}) {
    // A newer notice removes its session's older one and goes to the end, not into the old slot.
    // The batch runs 1; 1,2; 2,3; 2,4; then 5 and 6 are appended, since notices without a session
    // never replace each other.
    push::add_to_batch(batch, n, session_of);
  }
  std::vector<int> kept;
  for (const Notice& n : batch) kept.push_back(n.n);
  EXPECT_EQ(kept, (std::vector<int>{2, 4, 5, 6}));
}

TEST(PhoneClients, FileLayout) {
  EXPECT_EQ(phones::clients_text({}), "{}");
  // Clients and their names come out sorted whatever order they were given in, and a client with
  // no names keeps its empty list.
  EXPECT_EQ(phones::clients_text({{"b", {"y", "x"}}, {"a", {}}}),
            "{\n  \"a\": [],\n  \"b\": [\n    \"x\",\n    \"y\"\n  ]\n}");
  EXPECT_EQ(phones::clients_text({{"m", {"caf\u00e9 \"1\""}}}), "{\n  \"m\": [\n    \"caf\u00e9 \\\"1\\\"\"\n  ]\n}");
}

TEST(PhoneClients, ReadingIsLenientAsAWhole) {
  const phones::ClientTable table{{"a", {}}, {"b", {"x", "y"}}};
  EXPECT_EQ(phones::read_clients(phones::clients_text(table)), table);
  // One wrong element, such as the number in the list of "a", empties the whole table; no partial
  // result is returned.
  for (const char* bad : {"[]", R"({"a":1})", R"({"a":[1]})", "{", ""}) {
    EXPECT_TRUE(phones::read_clients(bad).empty()) << bad;
  }
}

TEST(PhoneClients, WhatChanged) {
  const std::set<std::string> stored{"x", "y"};
  // Only the keys count here; the mapped numbers play no part.
  const std::set<std::string> current = phones::client_names(std::map<std::string, int>{{"z", 1}, {"y", 2}});
  // The order of arguments matters: the result holds names in the first set that the second lacks.
  // {y, z} against {x, y} gives z, and swapping them gives x.
  EXPECT_EQ(phones::difference(current, stored), std::vector<std::string>{"z"});
  EXPECT_EQ(phones::difference(stored, current), std::vector<std::string>{"x"});
  EXPECT_TRUE(phones::difference(stored, stored).empty());
}

}  // namespace
