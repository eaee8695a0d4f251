// The records a plug-in host reads from the daemon: written with every key,
// read with the reader's exact messages.
#include "core/plugin/records.h"

#include <string>

#include <gtest/gtest.h>

#include "core/central/json_strict.h"
#include "core/proto/plugin.h"

namespace {

using plugin::Agent;
using plugin::Context;
using plugin::EventData;

template <class T>
std::string text_error(std::string_view text) {
  auto got = plugin::read_record_text<T>(text);
  return got ? "(read)" : got.error().text();
}

template <class T>
std::string value_error(std::string_view text) {
  auto value = json_strict::parse(text);
  if (!value) return "(no JSON: " + value.error().text() + ")";
  auto got = plugin::read_record<T>(*value);
  return got ? "(read)" : got.error().text();
}

TEST(PluginRecords, WritersPutEveryKeyInOrder) {
  EventData e{"turn_done", 1760000000000, "/p", {Agent{"s1", "fix", "claude", "idle", "/p", std::nullopt}}, std::nullopt};
  EXPECT_EQ(
      R"({"topic":"turn_done","at":1760000000000,"project":"/p","agents":[{"id":"s1","name":"fix","cli":"claude",)"
      R"("status":"idle","project":"/p","branch":null}],"detail":null})",
      *proto::to_json_text(e));
  EXPECT_EQ(R"({"project":null,"agent":null})", *proto::to_json_text(Context{}));
  plugin::Boot boot{"/home/u/.voro/plugins/x", "x", std::string(64, 'a'), std::string(64, 'b'), "engine 1"};
  const std::string line = *proto::to_json_text(boot);
  EXPECT_EQ(R"({"dir":"/home/u/.voro/plugins/x","name":"x","wasm_sha256":")" + std::string(64, 'a') +
                R"(","cwasm_sha256":")" + std::string(64, 'b') + R"(","engine":"engine 1"})",
            line);
  auto back = plugin::read_record_text<plugin::Boot>(line + " \r\n");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(boot, *back);
}

TEST(PluginRecords, ReadsEventsAgentsAndContexts) {
  const auto plain = plugin::read_record_text<EventData>(
      R"({"topic":"turn_done","at":1760000000000,"project":"/p","agents":[],"detail":null})");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ((EventData{"turn_done", 1760000000000, "/p", {}, std::nullopt}), *plain);
  const auto no_detail =
      plugin::read_record_text<EventData>(R"({"topic":"turn_done","at":1760000000000,"project":"/p","agents":[]})");
  ASSERT_TRUE(no_detail);
  EXPECT_EQ(*plain, *no_detail);

  // Keys a newer daemon adds are skipped, even repeated; the order is free.
  const auto agent = plugin::read_record_text<Agent>(
      R"({"cwd":1,"project":"/p","id":"s","cwd":[2],"name":"n","cli":"codex","status":"idle"})");
  ASSERT_TRUE(agent) << agent.error().text();
  EXPECT_EQ((Agent{"s", "n", "codex", "idle", "/p", std::nullopt}), *agent);

  for (const char* text : {"{}", R"({"agent":null})", R"({"project":null})"}) {
    const auto context = plugin::read_record_text<Context>(text);
    ASSERT_TRUE(context) << text;
    EXPECT_EQ(Context{}, *context);
  }
  const auto list = plugin::read_record_text<std::vector<Agent>>(
      R"([{"id":"a","name":"n","cli":"claude","status":"idle","project":"/p","branch":"main"}])");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(1u, list->size());
  EXPECT_EQ(std::optional<std::string>("main"), (*list)[0].branch);
}

TEST(PluginRecords, ReaderMessages) {
  struct Case {
    const char* name;
    std::string text;
    std::string from_value;  // errors of a value carry no position
    std::string from_text;
  };
  const std::string event_head = R"({"topic":"t","project":"/p","agents":[],)";
  const Case cases[] = {
      {"not an object", "null", "invalid type: null, expected struct EventData",
       "invalid type: null, expected struct EventData at line 1 column 4"},
      {"a negative time", event_head + R"("at":-1})", "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64 at line 1 column 47"},
      {"a time with a fraction", event_head + R"("at":1.5})", "invalid type: floating point `1.5`, expected u64",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 48"},
      {"no agents", R"({"topic":"t","at":1,"project":"/p"})", "missing field `agents`",
       "missing field `agents` at line 1 column 35"},
      {"a known key twice", R"({"topic":"t","at":1,"topic":"u","project":"/p","agents":[]})", "duplicate field `topic`",
       "duplicate field `topic` at line 1 column 27"},
      {"an agent without status, on the second line",
       R"({"topic":"t","project":"/p","at":1,)" "\n" R"("agents":[{"id":"a","name":"n","cli":"c","project":"/p"}]})",
       "missing field `status`", "missing field `status` at line 2 column 56"},
      {"the first missing key in the table's order", R"({"detail":"x"})", "missing field `topic`",
       "missing field `topic` at line 1 column 14"},
      {"a detail of the wrong type", event_head + R"("at":1,"detail":5})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 57"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.from_value, value_error<EventData>(c.text));
    EXPECT_EQ(c.from_text, text_error<EventData>(c.text));
  }
  EXPECT_EQ("missing field `status`", value_error<Agent>(R"({"id":"a","name":"n","cli":"c","project":"/p"})"));
  EXPECT_EQ("duplicate field `id`", value_error<Agent>(R"({"id":"a","id":"b"})"));
  EXPECT_EQ("invalid type: string \"x\", expected struct Agent", value_error<Context>(R"({"agent":"x"})"));
  EXPECT_EQ("invalid type: map, expected a sequence", value_error<std::vector<Agent>>("{}"));
}

TEST(PluginRecords, TextMustEndAfterTheValue) {
  const std::string boot = R"({"dir":"/d","name":"x","wasm_sha256":"a","cwasm_sha256":"b","engine":"e"})";
  EXPECT_EQ("(read)", text_error<plugin::Boot>(boot + " \t\r\n"));
  EXPECT_EQ("trailing characters at line 1 column 76", text_error<plugin::Boot>(boot + "  x"));
  EXPECT_EQ("trailing characters at line 1 column 74", text_error<plugin::Boot>(boot + "{}"));
  EXPECT_EQ("missing field `engine` at line 1 column 60",
            text_error<plugin::Boot>(R"({"dir":"/d","name":"x","wasm_sha256":"a","cwasm_sha256":"b"})"));
  EXPECT_EQ("invalid type: null, expected struct Boot at line 1 column 4", text_error<plugin::Boot>("null"));
}

}  // namespace
