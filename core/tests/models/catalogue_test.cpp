/*
 * Checks the lists of models and efforts offered for each kind of agent, and the has_model and
 * has_effort checks that go with them. Each test fills the fixture's ModelCache by hand and passes
 * it to the functions, so no settings file has to exist. Option 0 is the default: it carries no
 * value, and its detail names the configured choice or, without one, the text in kOwn. Labels and
 * details depend on the language set for the thread, which the fixture puts back to English before
 * each test.
 */
#include "core/models/catalogue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/i18n.h"

namespace {

using models::CodexModel;
using models::ModelCache;
using models::PickOption;
using proto::AgentKind;

// Detail of the default option when there is no current choice to name. It is the English text, so
// comparisons with it hold only under the English override.
const std::string kOwn = "If you pick nothing, the CLI uses its own";

std::vector<std::string> values(const std::vector<PickOption>& options) {
  std::vector<std::string> out;
  // The default option has no value, so a marker takes its place and the lists can be compared as
  // plain strings, position included.
  for (const PickOption& o : options) out.push_back(o.value.value_or("(default)"));
  return out;
}

std::vector<std::string> labels(const std::vector<PickOption>& options) {
  std::vector<std::string> out;
  for (const PickOption& o : options) out.push_back(o.label);
  return out;
}

// Arguments go into CodexModel by position. Slug and name are both strings, so swapping them would
// still compile.
CodexModel codex(std::string slug, std::string name, std::vector<std::string> efforts,
                 std::optional<std::string> default_effort = std::nullopt) {
  return {std::move(slug), std::move(name), std::move(efforts), std::move(default_effort)};
}

// GoogleTest builds a new fixture for each test, so cache_ starts out empty and settings made in
// one test do not reach the next. The language override belongs to the thread rather than the
// fixture, and one test below leaves it on Portuguese, so SetUp must set it every time.
class ModelCatalogue : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_thread_override(i18n::Lang::En); }
  ModelCache cache_;
};

TEST_F(ModelCatalogue, ClaudeCodeListsItsFourAliasesAndNamesTheConfiguredModel) {
  std::vector<PickOption> got = models::model_options(cache_, AgentKind::Claude);
  EXPECT_EQ(values(got), (std::vector<std::string>{"(default)", "fable", "opus", "sonnet", "haiku"}));
  EXPECT_EQ(got[0], (PickOption{"Claude Code default", kOwn, std::nullopt}));
  // The default takes index 0, so the second alias is at index 2.
  EXPECT_EQ(got[2], (PickOption{"Opus", "Complex reasoning", "opus"}));

  cache_.claude.model = "opus";
  EXPECT_EQ(models::model_options(cache_, AgentKind::Claude)[0].detail, "Today: Opus");
  // A full model name outside the table is shown as it is and is no choice.
  cache_.claude.model = "claude-opus-4-1";
  EXPECT_EQ(models::model_options(cache_, AgentKind::Claude)[0].detail, "Today: claude-opus-4-1");
  EXPECT_FALSE(models::has_model(cache_, AgentKind::Claude, "claude-opus-4-1"));
  EXPECT_TRUE(models::has_model(cache_, AgentKind::Claude, "haiku"));
  // Ids are compared with case, and the label "Haiku" is not an id.
  EXPECT_FALSE(models::has_model(cache_, AgentKind::Claude, "Haiku"));
  // The default option has no value, and an empty id does not stand for it.
  EXPECT_FALSE(models::has_model(cache_, AgentKind::Claude, ""));
}

TEST_F(ModelCatalogue, ClaudeCodeEffortsAreFixedButHaikuHasNone) {
  const std::vector<std::string> fixed{"(default)", "low", "medium", "high", "xhigh", "max"};
  EXPECT_EQ(values(models::effort_options(cache_, AgentKind::Claude, std::nullopt)), fixed);
  EXPECT_EQ(values(models::effort_options(cache_, AgentKind::Claude, "sonnet")), fixed);
  EXPECT_EQ(values(models::effort_options(cache_, AgentKind::Claude, "haiku")), std::vector<std::string>{"(default)"});
  cache_.claude.effort = "xhigh";
  std::vector<PickOption> got = models::effort_options(cache_, AgentKind::Claude, std::nullopt);
  // The detail shows the label of the effort, not the configured id xhigh.
  EXPECT_EQ(got[0].detail, "Today: Very high");
  EXPECT_EQ(got[4], (PickOption{"Very high", "Extra reasoning for what is hard", "xhigh"}));
  EXPECT_TRUE(models::has_effort(cache_, AgentKind::Claude, "opus", "max"));
  EXPECT_FALSE(models::has_effort(cache_, AgentKind::Claude, "haiku", "max"));
}

TEST_F(ModelCatalogue, CodexWithoutConfigurationOrCacheOffersTheDefaultAlone) {
  // An empty cache leaves nothing to list after the default, for models and efforts alike.
  for (auto list : {models::model_options(cache_, AgentKind::Codex),
                    models::effort_options(cache_, AgentKind::Codex, std::nullopt)}) {
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (PickOption{"Codex default", kOwn, std::nullopt}));
  }
}

TEST_F(ModelCatalogue, CodexListsItsCacheAndTheEffortsOfTheModel) {
  // The two effort lists overlap only in medium and high. The shared efforts therefore differ from
  // either full list, and a result taken from the wrong model shows up.
  cache_.codex_models = {codex("a", "Model A", {"low", "medium", "high"}, "medium"),
                         codex("b", "Model B", {"medium", "high", "xhigh"})};
  std::vector<PickOption> got = models::model_options(cache_, AgentKind::Codex);
  EXPECT_EQ(values(got), (std::vector<std::string>{"(default)", "a", "b"}));
  EXPECT_EQ(got[1], (PickOption{"Model A", "a", "a"}));

  // No model given and none configured: what every model takes.
  EXPECT_EQ(values(models::effort_options(cache_, AgentKind::Codex, std::nullopt)),
            (std::vector<std::string>{"(default)", "medium", "high"}));
  EXPECT_EQ(values(models::effort_options(cache_, AgentKind::Codex, "b")),
            (std::vector<std::string>{"(default)", "medium", "high", "xhigh"}));

  // A configured effort the model lacks gives way to the model's default.
  cache_.codex.model = "a";
  // Model a takes low, medium and high, so xhigh does not fit it and its default, medium, is shown
  // as today's effort.
  cache_.codex.effort = "xhigh";
  std::vector<PickOption> efforts = models::effort_options(cache_, AgentKind::Codex, std::nullopt);
  EXPECT_EQ(values(efforts), (std::vector<std::string>{"(default)", "low", "medium", "high"}));
  EXPECT_EQ(efforts[0].detail, "Today: Medium");
  EXPECT_EQ(models::model_options(cache_, AgentKind::Codex)[0].detail, "Today: Model A");
  // Model b does take xhigh, so the configured effort stands when b is asked for.
  EXPECT_EQ(models::effort_options(cache_, AgentKind::Codex, "b")[0].detail, "Today: Very high");
  // A model outside the cache: the common efforts, the configured effort unchecked.
  EXPECT_EQ(values(models::effort_options(cache_, AgentKind::Codex, "gone")),
            (std::vector<std::string>{"(default)", "medium", "high"}));
  EXPECT_EQ(models::effort_options(cache_, AgentKind::Codex, "gone")[0].detail, "Today: Very high");
  EXPECT_TRUE(models::has_effort(cache_, AgentKind::Codex, "b", "xhigh"));
  // With no model given, the configured one decides, and that is a, which lacks xhigh.
  EXPECT_FALSE(models::has_effort(cache_, AgentKind::Codex, std::nullopt, "xhigh"));
  // A configured model that the cache does not list is shown by its raw name.
  cache_.codex.model = "gone";
  EXPECT_EQ(models::model_options(cache_, AgentKind::Codex)[0].detail, "Today: gone");
}

TEST_F(ModelCatalogue, AntigravityHasItsTableAndFixedEffortsWithoutACurrentOne) {
  cache_.antigravity.model = "gemini-3.1-pro";
  std::vector<PickOption> got = models::model_options(cache_, AgentKind::Antigravity);
  // The default and seven models.
  EXPECT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0].detail, "Today: Gemini 3.1 Pro");
  EXPECT_EQ(got[7], (PickOption{"GPT-OSS 120B", "Open-source weights model", "gpt-oss-120b"}));
  std::vector<PickOption> efforts = models::effort_options(cache_, AgentKind::Antigravity, "gemini-3.1-pro");
  // The default and five efforts. A model is configured, but that gives no current effort, so the
  // detail falls back to kOwn.
  EXPECT_EQ(efforts.size(), 6u);
  EXPECT_EQ(efforts[0].detail, kOwn);
}

TEST_F(ModelCatalogue, KindsWithoutACatalogueGetTheDefaultAlone) {
  // Codex and Claude data is filled in on purpose: none of it may leak into the lists of the other
  // kinds. The ids tried below come from this data, plus the empty one.
  cache_.codex_models = {codex("a", "A", {"low"})};
  cache_.claude = {"opus", "high"};
  for (AgentKind kind : {AgentKind::OpenCode, AgentKind::Amp, AgentKind::Cursor, AgentKind::Grok, AgentKind::Muse}) {
    SCOPED_TRACE(proto::enum_name(kind));
    EXPECT_EQ(labels(models::model_options(cache_, kind)),
              std::vector<std::string>{std::string(proto::label(kind)) + " default"});
    EXPECT_EQ(models::effort_options(cache_, kind, "a").size(), 1u);
    for (const char* id : {"a", "opus", "low", "high", ""}) {
      EXPECT_FALSE(models::has_model(cache_, kind, id));
      EXPECT_FALSE(models::has_effort(cache_, kind, std::nullopt, id));
    }
  }
}

TEST_F(ModelCatalogue, EffortNamesAndTheirTranslations) {
  struct Case {
    const char* id;
    const char* label;
  };
  // An id without a name of its own gets its first letter raised, as in turbo to Turbo. This works
  // on whole characters rather than bytes, so é becomes É and ß becomes SS, and an empty id stays
  // empty.
  const Case cases[] = {{"none", "None"},   {"minimal", "Minimal"}, {"xhigh", "Very high"}, {"max", "Maximum"},
                        {"ultra", "Ultra"}, {"turbo", "Turbo"},     {"", ""},               {"\u00dfx", "SSx"},
                        {"\u00e9lan", "\u00c9lan"}};
  for (const Case& c : cases) EXPECT_EQ(models::effort_label(c.id), c.label) << c.id;
  // Labels can be made up from an unknown id but details cannot, so the detail is empty.
  EXPECT_EQ(models::effort_detail("turbo"), "");
  EXPECT_EQ(models::claude_model_detail("fable"), "The most capable, for long autonomous tasks");
  // The id opus belongs to Claude's table, and each table answers only for its own ids.
  EXPECT_EQ(models::antigravity_model_detail("opus"), "");

  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ(models::effort_label("xhigh"), "Muy alto");
  // Ultra reads the same in Spanish, while the other labels checked here change with the language.
  EXPECT_EQ(models::effort_label("ultra"), "Ultra");
  EXPECT_EQ(models::default_label(AgentKind::Claude), "Predeterminado de Claude Code");
  EXPECT_EQ(models::model_options(cache_, AgentKind::Claude)[1].label, "Fable");  // names stay
  i18n::set_thread_override(i18n::Lang::PtBr);
  EXPECT_EQ(models::effort_detail("low"), "Respostas rápidas, raciocínio leve");
}

TEST_F(ModelCatalogue, ClientsGetTheValueLabelAndDetail) {
  // The dump is compared as text, so the key order value, label, detail is part of the check. A
  // plain nlohmann::json object sorts its keys and would put detail first.
  EXPECT_EQ(models::to_json(PickOption{"Opus", "Complex reasoning", "opus"}).dump(),
            R"({"value":"opus","label":"Opus","detail":"Complex reasoning"})");
  // The default keeps its value key as null instead of leaving it out. kOwn can be pasted into the
  // expected JSON because it holds nothing that needs escaping.
  EXPECT_EQ(models::to_json(PickOption{"Codex default", kOwn, std::nullopt}).dump(),
            R"({"value":null,"label":"Codex default","detail":")" + kOwn + "\"}");
}

}  // namespace
