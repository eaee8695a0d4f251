/*
 * Checks what is handed to each agent CLI so that it runs a model through OpenRouter: environment
 * variables for Claude Code, arguments for Codex and a JSON config for OpenCode. The builders take
 * a model id, an optional Model entry with limits and provider lists, and the Routing choices. A
 * null entry means that no limits are known, so none are written. The JSON of provider_preferences
 * reappears inside the Claude variables and the OpenCode config. Results are mostly compared as
 * whole text, so the order of keys and entries counts too.
 */
#include "core/openrouter/agents.h"

// These must come before the include to have an effect. Without exceptions, toml::parse returns a
// result that tests false on an error, and the checks below rely on that instead of catching.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using openrouter::EnvList;
using openrouter::Model;
using openrouter::Routing;
using openrouter::Sort;

const std::string kSession = "0a1b2c3d-1111-4000-8000-00000000abcd";

std::string prefs(const Routing& r, const Model* entry) {
  return openrouter::provider_preferences(r, entry).dump();
}

// Gives the first entry with this name, or null when there is none. The pointer leads into env, so
// it must not be used after the list is gone.
const std::string* env_value(const EnvList& env, const std::string& name) {
  for (const auto& [n, v] : env) {
    if (n == name) return &v;
  }
  return nullptr;
}

// The entries after each "-c", parsed as one TOML document each.
std::vector<std::string> config_entries(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  // Writing the bound as i + 1 avoids size() - 1, which would wrap around on an empty list. It
  // also leaves out a final "-c" that has no entry after it.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-c") out.push_back(args[i + 1]);
  }
  return out;
}

TEST(ProviderPreferences, WritesOnlyWhatSaysSomethingInItsOrder) {
  Routing plain;
  EXPECT_EQ(prefs(plain, nullptr), "{}");

  Model m;
  // The preferred list is written twice: as the order to try and, with only_preferred set, as the
  // only providers allowed.
  m.prefer = {"a", "b"};
  m.avoid = {"c"};
  m.only_preferred = true;
  Routing all;
  all.sort = Sort::Latency;
  all.allow_fallbacks = false;
  all.deny_data_collection = true;
  all.zdr = true;
  all.max_prompt = 0.5;
  // Prices are floating point, so the 2 is written as 2.0.
  all.max_completion = 2;
  EXPECT_EQ(prefs(all, &m),
            R"({"order":["a","b"],"only":["a","b"],"ignore":["c"],"allow_fallbacks":false,)"
            R"("data_collection":"deny","zdr":true,"sort":"latency","max_price":{"prompt":0.5,"completion":2.0}})");

  // With no preferred providers the flag writes nothing, since an empty "only" list would leave no
  // provider to choose.
  Model only_without_list;
  only_without_list.only_preferred = true;
  EXPECT_EQ(prefs(plain, &only_without_list), "{}");

  Routing prompt_only;
  prompt_only.max_prompt = 1.25;
  // The default sort is not written, and neither is the completion price that was not set.
  prompt_only.sort = Sort::Default;
  EXPECT_EQ(prefs(prompt_only, nullptr), R"({"max_price":{"prompt":1.25}})");
}

TEST(ClaudeEnv, NamesTheModelAndItsLimits) {
  Routing plain;
  const EnvList bare = openrouter::claude_env("z-ai/glm-4.6", nullptr, plain, kSession);
  const EnvList expected{
      {"ANTHROPIC_BASE_URL", "https://openrouter.ai/api"},
      {"ANTHROPIC_API_KEY", ""},
      {"ANTHROPIC_AUTH_TOKEN", ""},
      {"ANTHROPIC_MODEL", "z-ai/glm-4.6"},
      {"ANTHROPIC_DEFAULT_FABLE_MODEL", "z-ai/glm-4.6"},
      {"ANTHROPIC_DEFAULT_OPUS_MODEL", "z-ai/glm-4.6"},
      {"ANTHROPIC_DEFAULT_SONNET_MODEL", "z-ai/glm-4.6"},
      {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "z-ai/glm-4.6"},
      {"CLAUDE_CODE_SUBAGENT_MODEL", "z-ai/glm-4.6"},
      {"CLAUDE_CODE_EXTRA_BODY", R"({"session_id":")" + kSession + "\"}"},
      {"CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS", "1"},
  };
  // The whole list is compared, so an extra variable or a changed order fails as well. No context
  // or output limit appears, because there is no entry to take them from.
  EXPECT_EQ(bare, expected);

  struct Case {
    const char* model;
    std::uint64_t context;
    std::optional<std::uint64_t> max_output;
    // When false, the builder gets a null entry and the limits in the row are not used.
    bool with_entry;
    const char* main;                // ANTHROPIC_MODEL
    const char* context_tokens;      // nullptr: not set
    const char* output_tokens;       // nullptr: not set
    bool betas_off;
  };
  // An id starting with "anthropic/" gets the [1m] suffix from a context of 1000000 up, and 999999
  // is one short. The slash is part of the test, so "anthropicx/claude" and plain "anthropic"
  // count as other models. Those get their context as a variable instead, and their output limit
  // capped at 32000: 64000 becomes 32000, while 8192 stays. A limit of 0 is treated as unknown and
  // not set.
  const Case cases[] = {
      {"anthropic/claude-x", 1000000, 64000, true, "anthropic/claude-x[1m]", nullptr, nullptr, false},
      {"anthropic/claude-x", 999999, std::nullopt, true, "anthropic/claude-x", nullptr, nullptr, false},
      {"anthropic/claude-x", 0, std::nullopt, false, "anthropic/claude-x", nullptr, nullptr, false},
      {"anthropicx/claude", 1000000, std::nullopt, true, "anthropicx/claude", "1000000", nullptr, true},
      {"anthropic", 1000000, std::nullopt, true, "anthropic", "1000000", nullptr, true},
      {"qwen/q", 262144, 64000, true, "qwen/q", "262144", "32000", true},
      {"qwen/q", 0, 8192, true, "qwen/q", nullptr, "8192", true},
      {"qwen/q", 1, 0, true, "qwen/q", "1", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.context));
    Model m;
    m.id = c.model;
    m.context = c.context;
    m.max_output = c.max_output;
    const EnvList env = openrouter::claude_env(c.model, c.with_entry ? &m : nullptr, plain, kSession);
    EXPECT_EQ(*env_value(env, "ANTHROPIC_MODEL"), c.main);
    // The suffix goes on the main model only, and these variables keep the plain id.
    for (const char* tier : {"ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL", "CLAUDE_CODE_SUBAGENT_MODEL"}) {
      EXPECT_EQ(*env_value(env, tier), c.model);
    }
    const std::string* context = env_value(env, "CLAUDE_CODE_MAX_CONTEXT_TOKENS");
    // A dash stands for "not set" on both sides, so an absent variable can be compared without
    // following a null pointer.
    EXPECT_EQ(context ? *context : "-", c.context_tokens ? c.context_tokens : "-");
    const std::string* output = env_value(env, "CLAUDE_CODE_MAX_OUTPUT_TOKENS");
    EXPECT_EQ(output ? *output : "-", c.output_tokens ? c.output_tokens : "-");
    EXPECT_EQ(env_value(env, "CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS") != nullptr, c.betas_off);
  }

  Routing latency;
  latency.sort = Sort::Latency;
  // The list is a temporary, but it lives to the end of this statement, so the pointer into it is
  // still good here.
  EXPECT_EQ(*env_value(openrouter::claude_env("a/b", nullptr, latency, kSession), "CLAUDE_CODE_EXTRA_BODY"),
            R"({"provider":{"sort":"latency"},"session_id":")" + kSession + "\"}");
}

TEST(CodexArgs, DeclaresTheProviderInEntriesThatParseAsToml) {
  // Codex gets the sort as a suffix on the model id, here ":nitro", and not as provider
  // preferences.
  Routing throughput;
  throughput.sort = Sort::Throughput;
  const std::vector<std::string> args =
      openrouter::codex_args("/home/ana/.voro/bin/voro", "some/model", nullptr, throughput, kSession);
  const std::vector<std::string> expected{
      "-c", "model_provider=\"voro-openrouter\"",
      "-c", "model_providers.voro-openrouter.name=\"OpenRouter\"",
      "-c", "model_providers.voro-openrouter.base_url=\"https://openrouter.ai/api/v1\"",
      "-c", "model_providers.voro-openrouter.auth.command=\"/home/ana/.voro/bin/voro\"",
      "-c", "model_providers.voro-openrouter.auth.args=[\"secret\",\"print\",\"openrouter-coding\"]",
      "-c", "model_providers.voro-openrouter.http_headers={\"x-session-id\"=\"" + kSession + "\",\"X-Title\"=\"Voro\"}",
      "-m", "some/model:nitro"};
  EXPECT_EQ(args, expected);

  // Every path a home folder can have stays one TOML value: quotes,
  // backslashes, line ends, other control characters and bytes that are not UTF-8.
  const std::string odd = std::string("/tmp/a \"b\"\\c\nd\te\x01\x7f\xff/voro");
  // A known context adds one more entry, so the six from above become seven, with the context
  // window last.
  Model m;
  m.context = 200000;
  const std::vector<std::string> entries = config_entries(openrouter::codex_args(odd, "m", &m, Routing{}, kSession));
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries.back(), "model_context_window=200000");
  // Each entry must parse on its own, because each is passed as a separate argument.
  for (const std::string& entry : entries) {
    toml::parse_result parsed = toml::parse(entry);
    EXPECT_TRUE(parsed) << entry << ": " << (parsed ? "" : parsed.error().description());
  }
  // Index 3 is the command entry, after the provider choice, its name and its base URL.
  toml::parse_result command = toml::parse(entries[3]);
  ASSERT_TRUE(command);
  std::optional<std::string> read =
      command.table()["model_providers"]["voro-openrouter"]["auth"]["command"].value<std::string>();
  // Everything reads back unchanged except the byte 0xff, which is not UTF-8 and turns into
  // U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(read, std::string("/tmp/a \"b\"\\c\nd\te\x01\x7f\xEF\xBF\xBD/voro"));
}

TEST(ModelWithVariant, AddsTheSortsSuffixUnlessOneIsThere) {
  struct Case {
    const char* model;
    Sort sort;
    const char* out;
  };
  // Only price and throughput have a suffix. A colon anywhere in the id, even before the slash as
  // in "a:b/c", keeps it as it is.
  const Case cases[] = {
      {"a/b", Sort::Price, "a/b:floor"},        {"a/b", Sort::Throughput, "a/b:nitro"},
      {"a/b", Sort::Latency, "a/b"},            {"a/b", Sort::Default, "a/b"},
      {"a/b:free", Sort::Price, "a/b:free"},    {"a:b/c", Sort::Throughput, "a:b/c"},
  };
  for (const Case& c : cases) EXPECT_EQ(openrouter::model_with_variant(c.model, c.sort), c.out) << c.model;
}

TEST(OpenCodeConfig, NestsTheModelsLimitsAndPreferences) {
  EXPECT_EQ(openrouter::opencode_config("a/b", nullptr, Routing{}),
            R"({"provider":{"openrouter":{"models":{"a/b":{}}}}})");
  Model m;
  m.context = 128000;
  m.max_output = 16000;
  m.avoid = {"x"};
  // The limits go under "limit" and the provider preferences under "options", and each part is
  // left out when it has nothing to say.
  EXPECT_EQ(openrouter::opencode_config("a/b", &m, Routing{}),
            R"({"provider":{"openrouter":{"models":{"a/b":{"limit":{"context":128000,"output":16000},)"
            R"("options":{"provider":{"ignore":["x"]}}}}}}})");
  // An output limit without a context writes no "limit" at all, not half of one.
  Model no_context;
  no_context.max_output = 16000;
  EXPECT_EQ(openrouter::opencode_config("a/b", &no_context, Routing{}),
            R"({"provider":{"openrouter":{"models":{"a/b":{}}}}})");
}

TEST(CheckModelId, RefusesWhatALauncherCouldMistake) {
  // Spaces, colons and letters past ASCII are allowed.
  for (const char* ok : {"some/model", "a-b/c-d:nitro", "qwen/qwen3 coder", "m\u00e9/x"}) {
    EXPECT_TRUE(openrouter::check_model_id(ok)) << ok;
  }
  // A leading dash would make the id look like an option on a command line. Control characters are
  // refused wherever they stand, including DEL, U+0085 and the escape that starts a terminal color
  // code.
  for (const char* bad : {"-m", "--config=x", "a/b\n", "a\tb", "a\x7f", "a\u0085b", "a\x1b[31m"}) {
    Status got = openrouter::check_model_id(bad);
    // Stops here on an accepted id, because the next line needs an error to read.
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text(), "An OpenRouter model id cannot start with \u201c-\u201d or hold a control character.");
  }
}

}  // namespace
