/*
 * Checks how settings text becomes OpenRouter settings, which error a bad value gives, and how a
 * model entry is found by its id. The text cases go through two helpers: read expects success and
 * hands back the settings, refusal expects failure and hands back the error text. File loading is
 * tested in a temporary directory, where a missing file, a stored one and a folder each give a
 * different outcome. The tests share no state, so they can run in any order.
 */
#include "core/openrouter/settings.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

using openrouter::Model;
using openrouter::OpenRouterSettings;
using openrouter::Routing;
using openrouter::Sort;

OpenRouterSettings read(const std::string& text) {
  Result<OpenRouterSettings> got = openrouter::read_settings(text);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // result that holds settings.
  EXPECT_TRUE(got) << text << ": " << got.error().text();
  // EXPECT_TRUE does not stop the test, so a failed read goes on with default settings instead of
  // dereferencing an empty result.
  return got ? *got : OpenRouterSettings{};
}

std::string refusal(const std::string& text) {
  Result<OpenRouterSettings> got = openrouter::read_settings(text);
  EXPECT_FALSE(got) << text;
  // An unexpected success gives an empty text, which then also fails the caller's comparison with
  // a reason.
  return got ? "" : got.error().text();
}

TEST(OpenRouterSettings, WhatCannotHoldTheKeyGivesTheDefaults) {
  // Neither blank text, nor a top level that is not an object, nor a null or empty openrouter
  // value is an error.
  for (const char* text : {"", " \n\t", "[1,2]", "\"openrouter\"", "{}", R"({"openrouter":null})",
                           R"({"theme":"dark","openrouter":{}})", R"({"openrouter":[]})"}) {
    EXPECT_EQ(read(text), OpenRouterSettings{}) << text;
  }
  // Pins the default to a literal true. Comparing parsed defaults with built ones would pass for
  // either value.
  Routing defaults;
  EXPECT_TRUE(defaults.allow_fallbacks);
  EXPECT_EQ(read(R"({"openrouter":{"routing":{}}})").routing, defaults);
}

TEST(OpenRouterSettings, ReadsEveryFieldAndTheArrayForm) {
  // The first model is an object with an unknown key, extra, which is skipped. The second is a
  // list read by position: id, name, context. Its missing places keep their defaults, as the
  // comparison with glm below shows.
  OpenRouterSettings s = read(R"({"openrouter":{"models":[
      {"id":"qwen/qwen3-coder","name":"Qwen","context":262144,"max_output":null,"prompt":3,"completion":0.5,
       "cache_read":null,"reasoning":true,"prefer":["a","b"],"avoid":["c"],"only_preferred":true,"extra":{}},
      ["z-ai/glm-4.6","GLM",128000]],
    "routing":{"sort":"throughput","allow_fallbacks":false,"deny_data_collection":true,"zdr":true,
               "max_prompt":1,"max_completion":null}}})");
  ASSERT_EQ(s.models.size(), 2u);
  const Model& q = s.models[0];
  EXPECT_EQ(q.id, "qwen/qwen3-coder");
  EXPECT_EQ(q.context, 262144u);
  EXPECT_FALSE(q.max_output);
  EXPECT_FALSE(q.cache_read);
  EXPECT_EQ(q.prompt, 3.0);  // an integer reads as a float
  EXPECT_EQ(q.completion, 0.5);
  EXPECT_TRUE(q.reasoning);
  EXPECT_EQ(q.prefer, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(q.avoid, (std::vector<std::string>{"c"}));
  EXPECT_TRUE(q.only_preferred);
  Model glm;
  glm.id = "z-ai/glm-4.6";
  glm.name = "GLM";
  glm.context = 128000;
  EXPECT_EQ(s.models[1], glm);
  EXPECT_EQ(s.routing.sort, Sort::Throughput);
  EXPECT_FALSE(s.routing.allow_fallbacks);
  EXPECT_TRUE(s.routing.deny_data_collection);
  EXPECT_TRUE(s.routing.zdr);
  EXPECT_EQ(s.routing.max_prompt, 1.0);
  EXPECT_FALSE(s.routing.max_completion);

  OpenRouterSettings only_routing = read(R"({"openrouter":{"routing":{"allow_fallbacks":false}}})");
  EXPECT_TRUE(only_routing.models.empty());
  Routing expected;
  expected.allow_fallbacks = false;
  EXPECT_EQ(only_routing.routing, expected);
  // The list form works at each level: place 0 of openrouter holds the models, place 1 the
  // routing, and place 0 of the routing is the sort.
  EXPECT_EQ(read(R"({"openrouter":[[],["latency"]]})").routing.sort, Sort::Latency);
}

TEST(OpenRouterSettings, AKeyWrittenTwiceCountsWithItsLastValue) {
  // There are two repeats here: zdr inside the first routing object, and openrouter itself, whose
  // second object is the one that gives the sort.
  OpenRouterSettings s = read(R"({"openrouter":{"routing":{"zdr":true,"zdr":false}},
                                  "openrouter":{"routing":{"sort":"price"}}})");
  EXPECT_EQ(s.routing.sort, Sort::Price);
  EXPECT_FALSE(s.routing.zdr);
}

TEST(OpenRouterSettings, AValueThatDoesNotReadRefusesWithTheKeyAtFault) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Indexes in the reported path count from 0, so a fault in the second model reads models[1]. A
  // whole number must also be written as one: 5.0 and 1e3 are refused although their values are
  // whole. Sort names are case-sensitive, and a list longer than the fields is refused, not cut.
  const Case cases[] = {
      {R"({"openrouter":"on"})", "openrouter must be an object or a list"},
      {R"({"openrouter":3})", "openrouter must be an object or a list"},
      {R"({"openrouter":{"models":[{"id":"a","context":-1}]}})",
       "openrouter.models[0].context must be a whole number of 0 or more"},
      {R"({"openrouter":{"models":[{"id":"a"},{"id":"b","context":5.0}]}})",
       "openrouter.models[1].context must be a whole number of 0 or more"},
      {R"({"openrouter":{"models":[{"context":1e3}]}})",
       "openrouter.models[0].context must be a whole number of 0 or more"},
      {R"({"openrouter":{"models":[{"max_output":-3}]}})",
       "openrouter.models[0].max_output must be a whole number of 0 or more"},
      {R"({"openrouter":{"models":[{"reasoning":null}]}})", "openrouter.models[0].reasoning must be true or false"},
      {R"({"openrouter":{"models":[{"prompt":null}]}})", "openrouter.models[0].prompt must be a number"},
      {R"({"openrouter":{"models":[{"id":7}]}})", "openrouter.models[0].id must be a text"},
      {R"({"openrouter":{"models":[{"prefer":"a"}]}})", "openrouter.models[0].prefer must be a list of texts"},
      {R"({"openrouter":{"models":[{"prefer":["a",1]}]}})", "openrouter.models[0].prefer must be a list of texts"},
      {R"({"openrouter":{"models":{}}})", "openrouter.models must be a list"},
      {R"({"openrouter":{"models":[["a","b",1,null,0,0,null,false,[],[],false,"extra"]]}})",
       "openrouter.models[0] has 12 values, more than its 11 fields"},
      {R"({"openrouter":{"routing":{"sort":"Price"}}})",
       "openrouter.routing.sort must be one of default, price, throughput, latency"},
      {R"({"openrouter":{"routing":{"zdr":"yes"}}})", "openrouter.routing.zdr must be true or false"},
      {R"({"openrouter":{}} x)", "settings.json is not valid JSON: "},
      {R"({"openrouter":)", "settings.json is not valid JSON: "},
  };
  for (const Case& c : cases) {
    std::string got = refusal(c.text);
    // Only the start is compared, because the message for invalid JSON goes on with details of the
    // fault after its colon.
    EXPECT_EQ(got.substr(0, std::string(c.reason).size()), c.reason) << c.text << "\n" << got;
  }
  EXPECT_EQ(refusal("{").find("[json."), std::string::npos);
}

TEST(OpenRouterSettings, LoadsFromAFileAndRefusesOneItCannotRead) {
  test_support::TempDir dir;
  // A missing file counts as success with the defaults. Only something that exists and cannot be
  // read is refused, like the folder below.
  Result<OpenRouterSettings> missing = openrouter::load_settings(dir.path() / "settings.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, OpenRouterSettings{});

  dir.write("settings.json", R"({"openrouter":{"routing":{"zdr":true}}})");
  Result<OpenRouterSettings> stored = openrouter::load_settings(dir.path() / "settings.json");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->routing.zdr);

  std::filesystem::create_directories(dir.path() / "folder.json");
  EXPECT_FALSE(openrouter::load_settings(dir.path() / "folder.json"));
}

TEST(OpenRouterSettings, TheEntryIsTheFirstWithTheSameIdByteForByte) {
  // Two entries share the id m and a third differs only in case. The first m wins, M is a separate
  // entry, and the trailing space in "m " is not trimmed away.
  OpenRouterSettings s = read(R"({"openrouter":{"models":[{"id":"m","name":"first"},{"id":"m","name":"second"},
                                                             {"id":"M","name":"upper"}]}})");
  // ASSERT ends the test here on null, before the next line dereferences the pointer.
  ASSERT_NE(openrouter::find_model(s, "m"), nullptr);
  EXPECT_EQ(openrouter::find_model(s, "m")->name, "first");
  EXPECT_EQ(openrouter::find_model(s, "M")->name, "upper");
  EXPECT_EQ(openrouter::find_model(s, "m "), nullptr);
}

}  // namespace
