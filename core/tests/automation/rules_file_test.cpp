// The reader of .voro/automations.toml: what a good file gives, and the one
// sentence with line and column for each way a file can be wrong.
#include <gtest/gtest.h>

#include <string>

#include "core/automation/rules_file.h"
#include "core/i18n.h"
#include "tests/support/lang.h"

namespace {

using automation::Action;
using automation::Rule;
using automation::Trigger;

// A rule block whose other keys are fine: `extra` is added after `then`.
std::string block(const std::string& when, const std::string& then, const std::string& extra = "",
                  const std::string& name = "r") {
  return "[[rule]]\nname = \"" + name + "\"\nwhen = \"" + when + "\"\nthen = " + then + "\n" + extra;
}

// A text that parses yields a marker instead of an empty string, so a case that wrongly succeeds
// shows up plainly in the comparison.
std::string error_of(const std::string& text) {
  auto parsed = automation::parse_automations(text);
  if (parsed) return "(no error)";
  return parsed.error().text();
}

// Places follow a few rules. A problem with a key of the rule sits on that key, a missing key sits
// on the [[rule]] header, and a problem inside an action sits on `then`, even when the faulty key
// is deep in an inline table. Changing the layout of a text below therefore changes its expected
// line and column.
TEST(ParseAutomations, EachWrongFileGivesItsSentenceAndPlace) {
  // `error` is the whole sentence with its place, compared exactly, so wording and position are
  // pinned together.
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"unknown top-level key", "colour = 1\n", "Unknown key “colour” (line 1, column 1)"},
      {"unknown table after the rules", block("turn_done", "\"review\"") + "[other]\nx = 1\n",
       "Unknown key “other” (line 5, column 2)"},
      {"a single [rule] table", "# rules\n[rule]\nname = \"r\"\n", "Rules go in [[rule]] blocks (line 2, column 1)"},
      {"an inline array of rules", "rule = [{ name = \"r\" }]\n", "Rules go in [[rule]] blocks (line 1, column 1)"},
      {"unknown key in a block", block("turn_done", "\"review\"", "  colour = 1\n"),
       "Unknown key “colour” (line 5, column 3)"},
      {"name not text", "[[rule]]\nname = 3\n", "“name” must be text (line 2, column 1)"},
      {"blank name", "[[rule]]\nname = \"   \"\nwhen = \"turn_done\"\n", "Give the rule a name (line 1, column 1)"},
      {"empty block", "\n[[rule]]\n", "Give the rule a name (line 2, column 1)"},
      {"no trigger", "[[rule]]\nname = \"r\"\n", "Say when the rule runs, in “when” (line 1, column 1)"},
      {"trigger not text", "[[rule]]\nname = \"r\"\nwhen = 1\n", "“when” must be text (line 3, column 1)"},
      {"the event name signal", "[[rule]]\nname = \"r\"\nthen = \"notify\"\nwhen = \"signal\"\n",
       "Unknown trigger “signal” (line 4, column 1)"},
      {"a trigger with capitals", block("Turn_Done", "\"review\""), "Unknown trigger “Turn_Done” (line 3, column 1)"},
      {"id not text", block("turn_done", "\"review\"", "id = 1\n"), "“id” must be text (line 5, column 1)"},
      {"changed with another trigger", block("check_failed", "\"review\"", "changed = true\n"),
       "“changed” only applies with when = \"turn_done\" (line 5, column 1)"},
      {"times with another trigger", block("turn_done", "\"review\"", "times = 2\n"),
       "“times” only applies with when = \"check_failed\" (line 5, column 1)"},
      {"approved with another trigger", block("turn_done", "\"review\"", "approved = true\n"),
       "“approved” only applies with when = \"review_done\" (line 5, column 1)"},
      {"event with another trigger", block("turn_done", "\"review\"", "event = \"x\"\n"),
       "“event” only applies with when = \"emit\" (line 5, column 1)"},
      {"changed not boolean", block("turn_done", "\"review\"", "changed = \"yes\"\n"),
       "“changed” must be true or false (line 5, column 1)"},
      {"approved not boolean", block("review_done", "\"notify\"", "approved = 1\n"),
       "“approved” must be true or false (line 5, column 1)"},
      {"ask_first not boolean", block("turn_done", "\"review\"", "ask_first = 1\n"),
       "“ask_first” must be true or false (line 5, column 1)"},
      {"times 0", block("check_failed", "\"review\"", "times = 0\n"), "“times” goes from 1 to 5 (line 5, column 1)"},
      {"times 6", block("check_failed", "\"review\"", "times = 6\n"), "“times” goes from 1 to 5 (line 5, column 1)"},
      {"times as a fraction", block("check_failed", "\"review\"", "times = 2.0\n"),
       "“times” goes from 1 to 5 (line 5, column 1)"},
      {"cooldown 1441", block("turn_done", "\"review\"", "cooldown = 1441\n"),
       "“cooldown” goes from 0 to 1440 (line 5, column 1)"},
      {"per_hour 0", block("turn_done", "\"review\"", "per_hour = 0\n"), "“per_hour” goes from 1 to 30 (line 5, column 1)"},
      {"event not text", block("emit", "\"notify\"", "event = 5\n"), "“event” must be text (line 5, column 1)"},
      {"of not text", block("turn_done", "\"review\"", "of = 1\n"), "“of” must be text (line 5, column 1)"},
      {"of gemini", block("turn_done", "\"review\"", "of = \"gemini\"\n"), "Unknown agent “gemini” (line 5, column 1)"},
      {"no then", "[[rule]]\nname = \"r\"\nwhen = \"turn_done\"\n", "Say what to do, in “then” (line 1, column 1)"},
      {"then a number", block("turn_done", "5"), "Each action is a name (\"review\") or a table "
                                                 "({ do = \"review\", by = \"codex\" }) (line 4, column 1)"},
      {"a number in the list", block("turn_done", "[\"review\", true]"),
       "Each action is a name (\"review\") or a table ({ do = \"review\", by = \"codex\" }) (line 4, column 1)"},
      {"unknown action", block("turn_done", "\"explode\""), "Unknown action “explode” (line 4, column 1)"},
      {"open-pr with a hyphen", block("turn_done", "\"open-pr\""), "Unknown action “open-pr” (line 4, column 1)"},
      {"tell by name", block("turn_done", "\"tell\""),
       "“tell” needs “text”: { do = \"tell\", text = … } (line 4, column 1)"},
      {"captain by name", block("turn_done", "\"captain\""),
       "“orchestrator” needs “text”: { do = \"orchestrator\", text = … } (line 4, column 1)"},
      {"handoff by name", block("turn_done", "\"handoff\""),
       "“handoff” needs “to”: { do = \"handoff\", to = … } (line 4, column 1)"},
      {"pipeline by name", block("turn_done", "\"pipeline\""),
       "“pipeline” needs “pipeline”: { do = \"pipeline\", pipeline = … } (line 4, column 1)"},
      {"table without do", block("turn_done", "{ by = \"codex\" }"), "Every tabled action needs “do” (line 4, column 1)"},
      {"do not text", block("turn_done", "{ do = 1 }"), "“do” must be text (line 4, column 1)"},
      {"unknown action in a table", block("turn_done", "[{ do = \"nap\" }]"), "Unknown action “nap” (line 4, column 1)"},
      {"key its action does not take", block("turn_done", "{ do = \"review\", text = \"x\" }"),
       "“review” has no key “text” (line 4, column 1)"},
      {"sync takes no keys", block("turn_done", "{ do = \"sync_worktrees\", draft = true }"),
       "“sync_worktrees” has no key “draft” (line 4, column 1)"},
      {"blank tell", block("turn_done", "{ do = \"tell\", text = \"  \" }"), "“tell” needs “text” (line 4, column 1)"},
      {"captain without text", block("turn_done", "{ do = \"captain\" }"), "“captain” needs “text” (line 4, column 1)"},
      {"text not text", block("turn_done", "{ do = \"tell\", text = 4 }"), "“text” must be text (line 4, column 1)"},
      {"reviewer gemini", block("turn_done", "{ do = \"review\", by = \"gemini\" }"),
       "The review is by other, claude or codex, not “gemini” (line 4, column 1)"},
      {"handoff without to", block("turn_done", "{ do = \"handoff\" }"), "“handoff” needs “to” (line 4, column 1)"},
      {"handoff to a shell", block("turn_done", "{ do = \"handoff\", to = \"shell\" }"),
       "Unknown agent “shell” (line 4, column 1)"},
      {"queue agent not text", block("turn_done", "{ do = \"queue\", text = \"t\", agent = 3 }"),
       "“agent” must be text (line 4, column 1)"},
      {"queue for an unknown agent", block("turn_done", "{ do = \"queue\", text = \"t\", agent = \"Codex\" }"),
       "Unknown agent “Codex” (line 4, column 1)"},
      {"blank pipeline", block("turn_done", "{ do = \"pipeline\", pipeline = \" \" }"),
       "“pipeline” needs “pipeline” (line 4, column 1)"},
      {"draft not boolean", block("turn_done", "{ do = \"open_pr\", draft = \"no\" }"),
       "“draft” must be true or false (line 4, column 1)"},
      {"error deep in [[rule.then]] blocks sits on then",
       "[[rule]]\nname = \"r\"\nwhen = \"turn_done\"\n[[rule.then]]\ndo = \"review\"\n[[rule.then]]\ndo = \"tell\"\n",
       "“tell” needs “text” (line 4, column 8)"},
      {"empty list: the check's sentence", block("turn_done", "[]"), "Say what to do (line 4, column 1)"},
      {"emit without a signal", block("emit", "\"notify\""),
       "Say the signal's name: lowercase letters, numbers, dot, hyphen or _ (line 4, column 1)"},
      {"bad id: on the line of then", "[[rule]]\nid = \"Big\"\nname = \"r\"\nwhen = \"turn_done\"\nthen = \"review\"\n",
       "The id “Big” can only have lowercase letters, numbers and hyphens (line 5, column 1)"},
      {"action that does not fit", block("agent_lost", "{ do = \"tell\", text = \"hi\" }"),
       "“tell the same agent” does not work with an agent that dropped (line 4, column 1)"},
      {"two names without letters", block("turn_done", "\"review\"", "", "!!") + "\n" +
                                        block("pr_merged", "\"notify\"", "", "?"),
       "Two rules with the id “agent” (line 6, column 1)"},
      {"a given id equal to a derived one", block("turn_done", "\"review\"") + "[[rule]]\nname = \"other\"\nid = \"r\"\n"
                                                                               "when = \"queue_done\"\nthen = \"notify\"\n",
       "Two rules with the id “r” (line 5, column 1)"},
  };
  // The table also pins the order of checks. A block without `when` and `then` is told about
  // `when`, and one with a blank name about the name. Ranges are checked while reading, so `times
  // = 6` is named by its key on its own line. Problems left to the rule check, such as a bad id,
  // an empty list or a missing signal, sit on `then`, and that check's closing full stop gives way
  // to the place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Agent names in the file are lowercase and current: "Codex" and "gemini" are both unknown
    // here, although saved JSON accepts Gemini for an agent. "captain" is still taken for
    // "orchestrator"; the sentence for the bare name uses the current word, while the one for a
    // table repeats the word as written.
    EXPECT_EQ(c.error, error_of(c.text)) << c.text;
  }
}

TEST(ParseAutomations, ASyntaxErrorQuotesTheReaderWithItsPlace) {
  const std::string error = error_of("[[rule]]\nname = \"never closed\nwhen = \"turn_done\"\n");
  // Only the opening, the line and the single-line form are pinned; the wording in between and the
  // column come from the TOML reader. A find result of 0 means the message starts with the prefix.
  EXPECT_EQ(0u, error.find("Invalid TOML: ")) << error;
  EXPECT_NE(std::string::npos, error.find(" (line 2, column ")) << error;
  EXPECT_EQ(std::string::npos, error.find('\n'));
}

// A file with nothing in it, or only comments, is a valid file with an empty list, not an error.
TEST(ParseAutomations, EmptyFilesHoldNoRules) {
  for (const char* text : {"", "# nothing yet\n\n"}) {
    auto rules = automation::parse_automations(text);
    ASSERT_TRUE(rules) << rules.error().text();
    EXPECT_TRUE(rules->empty());
  }
}

TEST(ParseAutomations, DefaultsAndTheIdFromTheName) {
  // `cooldown = 0` is given on purpose: a zero in the file has to survive and not be taken for a
  // missing key that gets a default.
  auto rules = automation::parse_automations("[[rule]]\nname = \"  Ship it now!  \"\nwhen = \"check_failed\"\n"
                                             "then = \"open_pr\"\ncooldown = 0\n");
  ASSERT_TRUE(rules) << rules.error().text();
  ASSERT_EQ(1u, rules->size());
  const Rule& r = rules->front();
  // The name loses its outer blanks but keeps its sign. The id is derived from it in lowercase,
  // with hyphens for the blanks and nothing left of the "!", so "Ship it now!" gives
  // "ship-it-now".
  EXPECT_EQ("Ship it now!", r.name);
  EXPECT_EQ("ship-it-now", r.id);
  EXPECT_EQ(Trigger::CheckFailed, r.when);
  // Left out of the file, `times` becomes 1 and `per_hour` 6.
  EXPECT_EQ(1, r.times);
  EXPECT_EQ(0u, r.cooldown);
  EXPECT_EQ(6u, r.per_hour);
  EXPECT_FALSE(r.ask_first || r.changed || r.approved || r.event || r.of);
  // An action given by its bare name takes its defaults; for open_pr that is a draft.
  EXPECT_EQ(std::vector<Action>{Action::OpenPr{true}}, r.then);
}

TEST(ParseAutomations, EveryShapeOfThenInFileOrder) {
  const std::string text = R"(# two rules
[[rule]]
name = "After Codex"
when = "turn_done"
of = "codex"
changed = true
ask_first = true
per_hour = 3
then = ["review", { do = "queue", text = "  write docs ", agent = "claude" }, "captain" ]

[[rule]]
name = "Nightly"
id = "night-1"
when = "emit"
event = "nightly.build_1"
[[rule.then]]
do = "notify"
text = "   "
[[rule.then]]
do = "pipeline"
pipeline = "ship"
text = "release it"
[[rule.then]]
text = "careful"
do = "captain"
)";
  // "captain" by name needs its text: the first rule must use a table.
  auto refused = automation::parse_automations(text);
  // One action at fault refuses the whole file; the second rule, sound by itself, is not handed
  // out alone.
  ASSERT_FALSE(refused);
  EXPECT_EQ("“orchestrator” needs “text”: { do = \"orchestrator\", text = … } (line 9, column 1)",
            refused.error().text());

  std::string fixed = text;
  // The 13 is the length of `, "captain" ]`, closing bracket included, which is why the
  // replacement brings its own bracket. If the list above is respelled, find returns npos and
  // replace throws.
  fixed.replace(fixed.find(", \"captain\" ]"), 13, ", { do = \"handoff\", to = \"antigravity\" } ]");
  auto rules = automation::parse_automations(fixed);
  ASSERT_TRUE(rules) << rules.error().text();
  ASSERT_EQ(2u, rules->size());
  const Rule& first = (*rules)[0];
  EXPECT_EQ("after-codex", first.id);
  EXPECT_EQ(proto::AgentKind::Codex, first.of);
  EXPECT_TRUE(first.changed && first.ask_first);
  EXPECT_EQ(3u, first.per_hour);
  // A bare "review" goes to the reviewer Other. The text of a queue task keeps its outer blanks,
  // unlike a rule's name, which is trimmed.
  const std::vector<Action> first_then{Action::Review{automation::Reviewer::Other},
                                       Action::Queue{"  write docs ", proto::AgentKind::Claude},
                                       Action::Handoff{proto::AgentKind::Antigravity}};
  EXPECT_EQ(first_then, first.then);

  const Rule& second = (*rules)[1];
  EXPECT_EQ("night-1", second.id);
  EXPECT_EQ("nightly.build_1", second.event);
  // A notify text of blanks alone becomes no text, while a blank text for tell is an error. The
  // blocks keep their file order, and "captain" arrives as Orchestrator.
  const std::vector<Action> second_then{Action::Notify{std::nullopt}, Action::Pipeline{"ship", "release it"},
                                        Action::Orchestrator{"careful"}};
  EXPECT_EQ(second_then, second.then);
}

// With single brackets, [rule.then] is a table and not an array of tables, so it has to be read as
// a list of one action. `approved` is allowed because the trigger is review_done.
TEST(ParseAutomations, ASubTableIsOneAction) {
  auto rules = automation::parse_automations(
      "[[rule]]\nname = \"r\"\nwhen = \"review_done\"\napproved = false\n[rule.then]\ndo = \"review\"\nby = \"codex\"\n");
  ASSERT_TRUE(rules) << rules.error().text();
  EXPECT_EQ(std::vector<Action>{Action::Review{automation::Reviewer::Codex}}, rules->front().then);
  EXPECT_EQ(false, rules->front().approved);
}

TEST(ParseAutomations, ErrorsInTheSettingsLanguage) {
  const std::string text = "[[rule]]\nname = \"r\"\nthen = \"notify\"\nwhen = \"signal\"\n";
  // The parser has to run inside the callback, since the sentence is put together in the language
  // in force during the call. The words of the place are translated as well, while the quoted
  // “signal” stays as the file has it.
  EXPECT_EQ("Disparador desconocido “signal” (línea 4, columna 1)",
            test_support::in_lang(i18n::Lang::Es, [&] { return error_of(text); }));
  // A lone header has no name, trigger or action; the name is reported first, on the header's
  // line.
  EXPECT_EQ("Dê um nome à regra (linha 1, coluna 1)",
            test_support::in_lang(i18n::Lang::PtBr, [] { return error_of("[[rule]]\n"); }));
}

}  // namespace
