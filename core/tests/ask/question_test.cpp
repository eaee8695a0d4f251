// The agent's ask arguments, the texts of a question's end, its notification
// and the tool definitions.
#include "core/ask/question.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/ask/status_label.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace {

using Json = nlohmann::ordered_json;
using ask::Outcome;

// A fixed asking time in milliseconds, so deadlines can be compared exactly as kNow plus an
// offset. Being nonzero, it tells an absolute deadline from a bare duration.
constexpr std::uint64_t kNow = 1'000'000;

// The text must be valid JSON: Json::parse throws on a syntax error, so only the checks on the
// values themselves can be tested through here.
Result<ask::Question> from(const char* arguments) {
  return ask::question_from_args(Json::parse(arguments), "q", std::nullopt, kNow);
}

// Success becomes a marker text instead of an empty one, so a row of the table can also state that
// its arguments are accepted.
std::string error_of(const char* arguments) {
  Result<ask::Question> q = from(arguments);
  return q ? "(no error)" : q.error().text();
}

// Whole messages are compared, so a change of wording fails as surely as a change of rule.
TEST(QuestionFromArgs, EveryErrorWordForWord) {
  const std::string long_label(61, 'x');
  const std::string q300(300, 'q');
  // The rows own their strings because several are built with +, and a plain pointer into such a
  // temporary would dangle.
  struct Case {
    std::string arguments;
    std::string error;
  };
  // Rows at the edges: "a", 299 spaces and "b" make 301 characters, so inner spaces count, while
  // exactly 300 pass. A 61-character label is quoted back as 29 characters and an ellipsis. "Yes"
  // and "yes" are the same option. Seven options with an empty first one report the label, so
  // labels are checked before the upper limit. Urgency is lowercased but not trimmed: "URGENT" is
  // quoted as "urgent", and " high" is refused.
  const Case cases[] = {
      {R"({})", "question is required: the question, short and direct"},
      {R"({"question": "   "})", "question is required: the question, short and direct"},
      {R"({"question": 3})", "question is required: the question, short and direct"},
      {R"({"question": "a)" + std::string(299, ' ') + R"(b"})",
       "question is over 300 characters; keep only the question and put the context in detail"},
      {R"({"question": "Q", "options": ["Yes", "  "]})", "each option needs a label"},
      {R"({"question": "Q", "options": ["Yes", {"description": "d"}]})", "each option needs a label"},
      {R"({"question": "Q", "options": ["Yes", 4]})", "each option needs a label"},
      {R"({"question": "Q", "options": ["Yes", ")" + long_label + R"("]})",
       "the label \"" + std::string(29, 'x') + "\u2026\" is over 60 characters; explain it in description"},
      {R"({"question": "Q", "options": ["Yes", "yes"]})", "the option \"yes\" appears twice"},
      {R"({"question": "Q", "options": ["Yes"]})", "give at least 2 options, or none for a written answer"},
      {R"({"question": "Q", "options": ["a","b","c","d","e","f","g"]})", "at most 6 options; merge the similar ones"},
      {R"({"question": "Q", "options": ["","b","c","d","e","f","g"]})", "each option needs a label"},
      {R"({"question": "Q", "options": ["Yes", "No"], "default": "Maybe"})",
       "default must be the label of one of the options"},
      {R"({"question": "Q", "options": ["Yes", "No"], "default": 0})", "default must be the label of one of the options"},
      {R"({"question": "Q", "default": "Yes"})", "default must be the label of one of the options"},
      {R"({"question": "Q", "deadline_minutes": 0})", "deadline_minutes must be a number of minutes greater than zero"},
      {R"({"question": "Q", "deadline_minutes": -1})", "deadline_minutes must be a number of minutes greater than zero"},
      {R"({"question": "Q", "deadline_minutes": "10"})", "deadline_minutes must be a number of minutes greater than zero"},
      {R"({"question": "Q", "urgency": " high"})", "urgency \" high\" does not exist; use low, normal or high"},
      {R"({"question": "Q", "urgency": "URGENT"})", "urgency \"urgent\" does not exist; use low, normal or high"},
      {R"({"question": ")" + q300 + R"("})", "(no error)"},
  };
  for (const Case& c : cases) {
    // Prints the arguments of the failing row, which the two compared messages alone would not
    // identify.
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(c.error, error_of(c.arguments.c_str()));
  }
}

TEST(QuestionFromArgs, ReadsEveryField) {
  // Options given as a string instead of a list count as no options, with no error, and the
  // question loses its outer spaces.
  Result<ask::Question> plain = from(R"({"question": "  Ship it?  ", "options": "Yes"})");
  // Stops the test here on an error, since the lines below read through the result.
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ("Ship it?", plain->text);
  EXPECT_TRUE(plain->options.empty());
  EXPECT_EQ(std::nullopt, plain->default_);
  EXPECT_EQ(std::nullopt, plain->deadline);
  EXPECT_EQ(ask::Urgency::Normal, plain->urgency);
  EXPECT_EQ(kNow, plain->asked_at);

  const std::string description(200, 'd');
  // Each value here is accepted only after some adjustment or sits on a limit: padded label,
  // overlong description, unusable icons, a default in other case and spacing, a tiny deadline and
  // an urgency word that is not English.
  const std::string arguments = R"({"question": "Q", "detail": ")" + std::string(800, 'x') +
                                R"(", "options": [{"label": " Yes ", "description": ")" + description +
                                R"(", "icon": "🚀"}, {"label": "No", "icon": "ok"}, {"label": "Later", "icon": "🚀🚀🚀🚀🚀"}],)"
                                R"( "default": "  YES ", "deadline_minutes": 0.01, "urgency": "ALTA"})";
  Result<ask::Question> q = from(arguments.c_str());
  ASSERT_TRUE(q) << q.error().text();
  // Counted in characters, not bytes; 800 of them come through uncut.
  EXPECT_EQ(800u, utf8::count(*q->detail));
  EXPECT_EQ("Yes", q->options[0].label);
  // A long description is shortened where a long label is refused: 200 characters become 159 and
  // an ellipsis, 160 in all.
  EXPECT_EQ(std::string(159, 'd') + "\u2026", q->options[0].description);
  EXPECT_EQ("🚀", q->options[0].icon);
  // An icon that is a plain word, or five emoji in a row as in the next option, is dropped while
  // its option stays.
  EXPECT_EQ(std::nullopt, q->options[1].icon);
  EXPECT_EQ(std::nullopt, q->options[2].icon);
  // The default is kept as an index into options. "  YES " finds "Yes" at 0 once trimmed and
  // compared without case.
  EXPECT_EQ(0u, q->default_);
  // 0.01 minutes is 600 ms, but the deadline lands 3000 ms away: very short waits are raised to
  // three seconds.
  EXPECT_EQ(kNow + 3000, q->deadline);
  EXPECT_EQ(ask::Urgency::High, q->urgency);
  // 5000 minutes would be 300,000,000 ms; the wait is capped at 86,400,000 ms, which is 24 hours.
  EXPECT_EQ(kNow + 86'400'000, from(R"({"question": "Q", "deadline_minutes": 5000})")->deadline);
  EXPECT_EQ(ask::Urgency::Low, from(R"({"question": "Q", "urgency": "baixa"})")->urgency);
  // An empty urgency means the normal one, unlike an unknown word, which is an error.
  EXPECT_EQ(ask::Urgency::Normal, from(R"({"question": "Q", "urgency": ""})")->urgency);
}

// Two options and no default, so valid choices are 0 and 1 and an expiry has nothing to fall back
// on until a test sets default_.
ask::Question yes_no() {
  ask::Question q;
  q.id = "q";
  q.text = "Ship it?";
  q.options = {{"Yes", std::nullopt, std::nullopt}, {"No", std::nullopt, std::nullopt}};
  q.asked_at = 0;
  return q;
}

TEST(AgentAnswer, EveryOutcome) {
  ask::Question q = yes_no();
  const Outcome expired{Outcome::Expired{}};
  // Without a default the text gives no duration, whatever time is passed in.
  EXPECT_EQ("The user did not respond in time. Go the way you think best and say in your reply what you chose.",
            ask::agent_answer(q, expired, 30'000));
  q.default_ = 1;
  // Minutes are rounded down: 90,000 ms is one and a half, told as "1 minute" in the singular.
  EXPECT_EQ("The user did not respond within 1 minute. Go on with the default option, No, and say in your reply that "
            "this was the choice.",
            ask::agent_answer(q, expired, 90'000));
  EXPECT_EQ("The user did not respond within 5 minutes. Go on with the default option, No, and say in your reply "
            "that this was the choice.",
            ask::agent_answer(q, expired, 300'000));
  q.default_ = 2;  // out of range: no default
  EXPECT_TRUE(ask::agent_answer(q, expired, 0).ends_with("Go the way you think best and say in your reply what you chose."));
  EXPECT_EQ("The user chose: Yes", ask::agent_answer(q, Outcome{Outcome::Answered{{0, std::nullopt}}}, 0));
  // The agent gets the written text whole, line breaks included, while outcome_summary below keeps
  // a single line of it.
  EXPECT_EQ("The user chose: No\nAnd wrote: why\nnot",
            ask::agent_answer(q, Outcome{Outcome::Answered{{1, std::string("why\nnot")}}}, 0));
  // Choice 2 is one past the last option, so there is no label to name and the reply reads as if
  // nothing was chosen.
  EXPECT_EQ("The user answered without choosing anything.",
            ask::agent_answer(q, Outcome{Outcome::Answered{{2, std::nullopt}}}, 0));
  EXPECT_EQ("The user answered: hm", ask::agent_answer(q, Outcome{Outcome::Answered{{std::nullopt, std::string("hm")}}}, 0));
  EXPECT_EQ("The question was withdrawn without an answer.", ask::agent_answer(q, Outcome{Outcome::Withdrawn{}}, 0));
}

TEST(OutcomeSummary, WaitedWordsAndFirstLines) {
  // One millisecond short of a minute is still less than one, and 119,999 ms is still one minute,
  // as the words never round up.
  EXPECT_EQ("less than a minute", ask::waited_words(59'999));
  EXPECT_EQ("1 minute", ask::waited_words(119'999));
  EXPECT_EQ("5 minutes", ask::waited_words(300'000));
  // 7,200,000 ms is 120 minutes, an even two hours, so the minutes are left out; five more minutes
  // bring them back.
  EXPECT_EQ("2 h", ask::waited_words(7'200'000));
  EXPECT_EQ("2 h 5 min", ask::waited_words(7'500'000));

  ask::Question q = yes_no();
  q.default_ = 0;
  const Outcome expired{Outcome::Expired{}};
  // Under a minute the summary says "in time" instead of a duration; from 60,000 ms on it uses the
  // waited words.
  EXPECT_EQ("No answer in time; went with Yes", ask::outcome_summary(q, expired, 59'999));
  EXPECT_EQ("No answer in 1 minute; went with Yes", ask::outcome_summary(q, expired, 60'000));
  EXPECT_EQ("The agent stopped waiting", ask::outcome_summary(q, Outcome{Outcome::Withdrawn{}}, 0));
  // Blank lines at the start are skipped, the first line with text is taken and "more" is dropped.
  // Its 300 characters are cut to 199 and an ellipsis, 200 in all.
  EXPECT_EQ("No \u00b7 " + std::string(199, 'w') + "\u2026",
            ask::outcome_summary(q, Outcome{Outcome::Answered{{1, "\n  \n" + std::string(300, 'w') + "\nmore"}}}, 0));
  // A choice out of range with no text leaves nothing to show, so the summary is empty.
  EXPECT_EQ("", ask::outcome_summary(q, Outcome{Outcome::Answered{{7, std::nullopt}}}, 0));

  // Blank text becomes no text at all. The choice passes through unchecked, since no question is
  // given to compare it with.
  EXPECT_EQ((ask::Reply{3, std::nullopt}), ask::clean_reply({3, std::string("   ")}));
  EXPECT_EQ((ask::Reply{std::nullopt, std::string("ok")}), ask::clean_reply({std::nullopt, std::string(" ok\n")}));
}

TEST(Notice, ButtonsBodyAndCards) {
  ask::Question q = yes_no();
  // Six options, two more than the notification has buttons for, so the body must point to the
  // rest.
  q.options = {{"A", std::nullopt, std::string("🅰")}, {"B", std::nullopt, std::nullopt}, {"C", {}, {}}, {"D", {}, {}},
               {"E", {}, {}}, {"F", {}, {}}};
  q.urgency = ask::Urgency::High;
  ask::Notice n = ask::notice(q, "api");
  EXPECT_EQ("ask:q", n.category);
  EXPECT_EQ("api", n.title);
  EXPECT_EQ("Urgent question", n.subtitle);
  EXPECT_EQ("Ship it?\nMore options in Voro", n.body);
  // Checked with ASSERT because the lines below index into the list.
  ASSERT_EQ(4u, n.actions.size());
  // The action id carries the option's zero-based index, and the icon goes before the label only
  // where there is one.
  EXPECT_EQ((std::pair<std::string, std::string>{"opt:0", "🅰 A"}), n.actions[0]);
  EXPECT_EQ((std::pair<std::string, std::string>{"opt:3", "D"}), n.actions[3]);
  // Exactly four options all fit as buttons, so the line about more options goes away.
  q.options.resize(4);
  EXPECT_EQ("Ship it?", ask::notice(q, "api").body);

  q.show = "card-1";
  q.options = {{"Variation 1", {}, {}}, {"Variation 2", {}, {}}, {"Other", {}, {}}};
  n = ask::notice(q, "api");
  // Only the two "Variation" options are counted, not "Other". With show set there are no buttons,
  // and the subtitle is the plain one although urgency is still High.
  EXPECT_EQ("2 variations to choose from", n.body);
  EXPECT_EQ("Question", n.subtitle);
  EXPECT_TRUE(n.actions.empty());

  q.browser = true;
  EXPECT_EQ("Needs you in the browser: Ship it?", ask::waiting_text(q));
}

TEST(ToolDefinitions, AskThenAskAgentWithTheirDescriptions) {
  const auto [ask_user, ask_agent] = ask::tool_definitions();
  EXPECT_EQ("voro_ask", ask_user["name"]);
  EXPECT_EQ("voro_ask_agent", ask_agent["name"]);
  // 504 characters where the machine is called a Mac; "computer" is five more.
  const std::string& told = ask_user["description"].get_ref<const std::string&>();
  EXPECT_EQ(i18n::kThisOs == i18n::Os::MacOs ? 504u : 509u, utf8::count(told));
  EXPECT_EQ(350u, utf8::count(ask_agent["description"].get<std::string>()));
  // Key order matters here: ordered_json keeps the order of insertion, where the library's default
  // type would sort "description" before "name".
  for (const Json* tool : {&ask_user, &ask_agent}) {
    std::vector<std::string> keys;
    for (const auto& item : tool->items()) keys.push_back(item.key());
    EXPECT_EQ((std::vector<std::string>{"name", "description", "inputSchema"}), keys);
  }
  // Compared as serialized text, so the order of the properties and every description are fixed
  // along with the structure.
  EXPECT_EQ(R"({"type":"object","properties":{"question":{"type":"string","description":"The question, short and direct"},)"
            R"("detail":{"type":"string","description":"Context in a sentence or two, if it helps to decide"},)"
            R"("options":{"type":"array","description":"From 2 to 6 options; with no options, they answer in writing",)"
            R"("items":{"type":"object","properties":{"label":{"type":"string","description":"The button text, short"},)"
            R"("description":{"type":"string","description":"What happens if they choose this one"},)"
            R"("icon":{"type":"string","description":"An emoji, optional"}},"required":["label"]}},)"
            R"("default":{"type":"string","description":"The label of the option used if the deadline passes"},)"
            R"("deadline_minutes":{"type":"number","description":"How long to wait; with no deadline, waits until they answer"},)"
            R"("urgency":{"type":"string","enum":["low","normal","high"],"default":"normal","description":"low: only shows)"
            R"( in Voro; normal: also notifies; high: notifies even while they look at another agent"}},"required":["question"]})",
            ask_user["inputSchema"].dump());
}

TEST(StatusLabel, WordsInEveryLanguage) {
  EXPECT_EQ("Waiting", status::label(proto::Status::Idle));
  EXPECT_EQ("Ended", status::label(proto::Status::Exited));
  EXPECT_EQ("Interrupted", status::label(proto::Status::Lost));
  // The override outlives this call, so the last line of the test sets English again for tests
  // that run later on the same thread.
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ("Te necesita", status::label(proto::Status::NeedsInput));
  i18n::set_thread_override(i18n::Lang::PtBr);
  EXPECT_EQ("Precisa de você", status::label(proto::Status::NeedsInput));
  i18n::set_thread_override(i18n::Lang::En);
}

}  // namespace
