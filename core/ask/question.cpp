/*
 * Turns an agent's tool arguments into a checked Question, and a Question with its outcome into
 * the texts that the agent and the user read. question_from_args runs one small reader per
 * argument and stops at the first error. The default option and the user's choice are both stored
 * as indexes into the question's options, and option_at resolves them for the ending texts. Times
 * are in milliseconds and the caller passes `now`, so nothing here reads a clock.
 */
#include "core/ask/question.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/ask/answer.h"
#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace ask {
namespace {

using Json = nlohmann::ordered_json;

// The question and the labels are refused when over their limit, so that the agent rewrites them;
// the detail and the descriptions are cut instead. An icon over its limit is dropped.
constexpr std::size_t kQuestionLimit = 300;
constexpr std::size_t kDetailLimit = 800;
constexpr std::size_t kLabelLimit = 60;
constexpr std::size_t kDescriptionLimit = 160;
constexpr std::size_t kIconLimit = 4;
constexpr std::size_t kMostOptions = 6;
constexpr std::size_t kNoticeButtons = 4;
constexpr std::uint64_t kMinute = 60000;

// The trimmed text of `key` when it is a string that is not blank.
std::optional<std::string> text_member(const Json& object, const char* key) {
  // An element of the options array can be a number or null. It has no members, so it gives none
  // here and choice_of then reports the missing label.
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  std::string_view trimmed = proto::trim(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// An icon is a symbol such as an emoji: short, and without ASCII letters or digits.
bool icon_allowed(std::string_view icon) {
  if (utf8::count(icon) > kIconLimit) return false;
  // The test is on bytes. In UTF-8 the bytes of a character outside ASCII are all 0x80 or above,
  // so an emoji passes while "ok" or "1" does not.
  return std::none_of(icon.begin(), icon.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// An option is either a bare string, which is its label, or an object with a label and optional
// extras. An icon that is not allowed is left out without failing the call; a missing, blank or
// overlong label fails it.
Result<Choice> choice_of(const Json& element) {
  Choice choice;
  std::optional<std::string> label;
  if (element.is_string()) {
    std::string_view trimmed = proto::trim(element.get_ref<const std::string&>());
    if (!trimmed.empty()) label = std::string(trimmed);
  } else {
    label = text_member(element, "label");
    if (std::optional<std::string> d = text_member(element, "description")) {
      choice.description = proto::truncate(*d, kDescriptionLimit);
    }
    std::optional<std::string> icon = text_member(element, "icon");
    if (icon && icon_allowed(*icon)) choice.icon = std::move(icon);
  }
  if (!label) return Error("each option needs a label");
  if (utf8::count(*label) > kLabelLimit) {
    // The label is quoted cut to 30 characters, which keeps the error short however long the label
    // was.
    return Error("the label \"" + proto::truncate(*label, 30) + "\" is over " + std::to_string(kLabelLimit) +
                 " characters; explain it in description");
  }
  choice.label = std::move(*label);
  return choice;
}

// Missing options, a value that is not an array and an empty array all give an empty list, meaning
// a written answer. The count is checked after the loop, so a bad or repeated label is reported
// before a wrong number of options.
Result<std::vector<Choice>> options_of(const Json& arguments) {
  std::vector<Choice> options;
  auto found = arguments.is_object() ? arguments.find("options") : arguments.end();
  if (!arguments.is_object() || found == arguments.end() || !found->is_array()) return options;
  std::vector<std::string> lowered;
  for (const Json& element : *found) {
    Result<Choice> choice = choice_of(element);
    if (!choice) return std::move(choice).error();
    // Labels are compared in lower case because default_of matches them that way: with both "Yes"
    // and "yes" in the list, a default could not tell them apart.
    std::string low = central::uc::lower(choice->label);
    if (std::find(lowered.begin(), lowered.end(), low) != lowered.end()) {
      return Error("the option \"" + choice->label + "\" appears twice");
    }
    lowered.push_back(std::move(low));
    options.push_back(std::move(*choice));
  }
  if (options.size() == 1) return Error("give at least 2 options, or none for a written answer");
  if (options.size() > kMostOptions) {
    return Error("at most " + std::to_string(kMostOptions) + " options; merge the similar ones");
  }
  return options;
}

// The member `key`, or none when it is missing or null.
const Json* given(const Json& arguments, const char* key) {
  if (!arguments.is_object()) return nullptr;
  auto found = arguments.find(key);
  if (found == arguments.end() || found->is_null()) return nullptr;
  // The pointer leads into `arguments`, so it must not outlive them.
  return &*found;
}

// Finds the default by its label and returns its position: with the options "Keep" and "Drop", "
// drop " gives 1. options_of has refused repeated labels, so at most one can match. A value that
// is not a string, or any default given without options, is an error.
Result<std::optional<std::uint64_t>> default_of(const Json& arguments, const std::vector<Choice>& options) {
  const Json* value = given(arguments, "default");
  if (!value) return std::optional<std::uint64_t>();
  if (value->is_string()) {
    const std::string wanted = central::uc::lower(proto::trim(value->get_ref<const std::string&>()));
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (central::uc::lower(options[i].label) == wanted) return std::optional<std::uint64_t>(i);
    }
  }
  return Error("default must be the label of one of the options");
}

Result<std::optional<std::uint64_t>> deadline_of(const Json& arguments, std::uint64_t now) {
  const Json* value = given(arguments, "deadline_minutes");
  if (!value) return std::optional<std::uint64_t>();
  // The type is tested first because get<double>() throws on a value such as a string.
  if (!value->is_number() || value->get<double>() <= 0) {
    return Error("deadline_minutes must be a number of minutes greater than zero");
  }
  // The clamp gives a range from 3 seconds to one day: 0.01 minutes becomes 0.05, or 3000 ms, and
  // 5000 becomes 1440. It also keeps a huge number within what the integer cast can hold. The
  // result is a point in time, `now` plus the wait, not a duration.
  const double minutes = std::clamp(value->get<double>(), 0.05, 1440.0);
  return std::optional<std::uint64_t>(now + static_cast<std::uint64_t>(minutes * static_cast<double>(kMinute)));
}

// A missing urgency, or one that is not a string, means Normal, but an unknown word is an error.
// "baixa" and "alta" are accepted besides the three words the tool definition offers.
Result<Urgency> urgency_of(const Json& arguments) {
  const Json* value = given(arguments, "urgency");
  if (!value || !value->is_string()) return Urgency::Normal;
  const std::string lowered = central::uc::lower(value->get_ref<const std::string&>());
  if (lowered == "low" || lowered == "baixa") return Urgency::Low;
  if (lowered == "normal" || lowered.empty()) return Urgency::Normal;
  if (lowered == "high" || lowered == "alta") return Urgency::High;
  return Error("urgency \"" + lowered + "\" does not exist; use low, normal or high");
}

// The subtraction is unsigned and would wrap to a huge wait if `now` were earlier than the time of
// asking, so that case counts as 0.
std::uint64_t waited(const Question& q, std::uint64_t now) { return now > q.asked_at ? now - q.asked_at : 0; }

}  // namespace

Result<Question> question_from_args(const Json& arguments, const std::string& id,
                                    const std::optional<proto::SessionId>& session, std::uint64_t now) {
  Question q;
  q.id = id;
  q.session = session;
  q.asked_at = now;
  std::optional<std::string> text = text_member(arguments, "question");
  if (!text) return Error("question is required: the question, short and direct");
  if (utf8::count(*text) > kQuestionLimit) {
    return Error("question is over " + std::to_string(kQuestionLimit) +
                 " characters; keep only the question and put the context in detail");
  }
  q.text = std::move(*text);
  if (std::optional<std::string> detail = text_member(arguments, "detail")) {
    q.detail = proto::truncate(*detail, kDetailLimit);
  }
  // The options have to be read before the default, which is looked up among them and kept as an
  // index.
  Result<std::vector<Choice>> options = options_of(arguments);
  if (!options) return std::move(options).error();
  q.options = std::move(*options);
  Result<std::optional<std::uint64_t>> chosen = default_of(arguments, q.options);
  if (!chosen) return std::move(chosen).error();
  q.default_ = *chosen;
  Result<std::optional<std::uint64_t>> deadline = deadline_of(arguments, now);
  if (!deadline) return std::move(deadline).error();
  q.deadline = *deadline;
  Result<Urgency> urgency = urgency_of(arguments);
  if (!urgency) return std::move(urgency).error();
  q.urgency = *urgency;
  return q;
}

// Both an absent index and one past the end give null, so callers need a single test. A reply's
// choice gets its range check here, since clean_reply leaves it as it came. The pointer leads into
// q.options and lasts only as long as they do.
const Choice* option_at(const Question& q, const std::optional<std::uint64_t>& index) {
  if (!index || *index >= q.options.size()) return nullptr;
  return &q.options[*index];
}

std::string waiting_text(const Question& q) {
  const std::string line = proto::first_line(q.text, 150);
  if (q.browser) return i18n::translate("Needs you in the browser: %{text}", {{"text", line}});
  return i18n::translate("Question: %{text}", {{"text", line}});
}

// A choice that names no option is treated as if none was made, so the written text, if there is
// one, still reaches the agent. An outcome that is neither Answered nor Expired reads as
// withdrawn.
std::string agent_answer(const Question& q, const Outcome& outcome, std::uint64_t now) {
  if (const auto* answered = outcome.get_if<Outcome::Answered>()) {
    const Reply& reply = answered->reply;
    if (const Choice* chosen = option_at(q, reply.choice)) {
      if (!reply.text) return "The user chose: " + chosen->label;
      return "The user chose: " + chosen->label + "\nAnd wrote: " + *reply.text;
    }
    if (reply.text) return "The user answered: " + *reply.text;
    return "The user answered without choosing anything.";
  }
  if (outcome.is<Outcome::Expired>()) {
    // Whole minutes, rounded down: 59999 ms gives "in time", 119999 ms "within 1 minute" and
    // 150000 ms "within 2 minutes".
    const std::uint64_t minutes = waited(q, now) / kMinute;
    const std::string phrase = minutes == 0   ? std::string("in time")
                               : minutes == 1 ? std::string("within 1 minute")
                                              : "within " + std::to_string(minutes) + " minutes";
    if (const Choice* fallback = option_at(q, q.default_)) {
      return "The user did not respond " + phrase + ". Go on with the default option, " + fallback->label +
             ", and say in your reply that this was the choice.";
    }
    return "The user did not respond " + phrase + ". Go the way you think best and say in your reply what you chose.";
  }
  return "The question was withdrawn without an answer.";
}

// Minutes are rounded down, and from one hour on the text is built from numbers and unit signs
// without translation: 5400000 ms is 90 minutes and gives "1 h 30 min", while 7200000 ms gives "2
// h".
std::string waited_words(std::uint64_t ms) {
  const std::uint64_t minutes = ms / kMinute;
  if (minutes == 0) return i18n::translate("less than a minute");
  if (minutes == 1) return i18n::translate("1 minute");
  if (minutes < 60) return i18n::translate("%{n} minutes", {{"n", minutes}});
  const std::string hours = std::to_string(ms / 3600000) + " h";
  if (minutes % 60 == 0) return hours;
  return hours + " " + std::to_string(minutes % 60) + " min";
}

std::string outcome_summary(const Question& q, const Outcome& outcome, std::uint64_t now) {
  const std::uint64_t ms = waited(q, now);
  // The limit is the same full minute at which waited_words starts to count, so its "less than a
  // minute" does not come up in this text.
  const std::string within =
      ms > 59999 ? i18n::translate("in %{t}", {{"t", waited_words(ms)}}) : i18n::translate("in time");
  if (outcome.is<Outcome::Withdrawn>()) return i18n::translate("The agent stopped waiting");
  if (outcome.is<Outcome::Expired>()) {
    if (const Choice* fallback = option_at(q, q.default_)) {
      return i18n::translate("No answer %{waited}; went with %{label}", {{"waited", within}, {"label", fallback->label}});
    }
    return i18n::translate("No answer %{waited}", {{"waited", within}});
  }
  // The pointer is used without a test: this relies on Answered being what is left once Withdrawn
  // and Expired have returned. A further kind of outcome would need its own branch above.
  const Reply& reply = outcome.get_if<Outcome::Answered>()->reply;
  if (const Choice* chosen = option_at(q, reply.choice)) {
    if (!reply.text) return chosen->label;
    return chosen->label + " \u00b7 " + proto::first_line(*reply.text, 200);
  }
  return reply.text ? proto::first_line(*reply.text, 240) : std::string();
}

Reply clean_reply(Reply reply) {
  if (reply.text) {
    // Trimming comes before cutting, so leading blanks do not use up the 4000 characters.
    std::string text = proto::truncate(proto::trim(*reply.text), 4000);
    if (text.empty()) {
      // With the text removed, agent_answer and outcome_summary can test for its presence alone
      // and do not print an empty "And wrote:" line.
      reply.text.reset();
    } else {
      reply.text = std::move(text);
    }
  }
  return reply;
}

// A question with something to show gets only a count and no buttons; otherwise the first four
// options become buttons and the body says when there are more.
Notice notice(const Question& q, const std::string& title) {
  Notice n;
  n.category = "ask:" + q.id;
  n.title = title;
  if (q.show) {
    // An option counts as a variation when its label ends in a digit: "Layout 2" does, "None of
    // them" does not. Changing how such labels are written changes the number shown.
    const auto variations = std::count_if(q.options.begin(), q.options.end(), [](const Choice& c) {
      return !c.label.empty() && c.label.back() >= '0' && c.label.back() <= '9';
    });
    n.body = i18n::translate("%{n} variations to choose from", {{"n", static_cast<std::size_t>(variations)}});
    n.subtitle = i18n::translate("Question");
    return n;
  }
  n.body = q.text;
  if (q.options.size() > kNoticeButtons) n.body += i18n::translate("\nMore options in Voro");
  for (std::size_t i = 0; i < q.options.size() && i < kNoticeButtons; ++i) {
    const Choice& c = q.options[i];
    // The identifier carries the option's index, counted from 0, so the third button is "opt:2".
    // This is the same numbering that option_at takes.
    n.actions.emplace_back("opt:" + std::to_string(i), c.icon ? *c.icon + " " + c.label : c.label);
  }
  n.subtitle = q.urgency == Urgency::High ? i18n::translate("Urgent question") : i18n::translate("Question");
  return n;
}

namespace {

Json described(const char* type, const char* description) {
  Json p = Json::object();
  p["type"] = type;
  p["description"] = description;
  return p;
}

// Describes in JSON Schema what question_from_args reads. The two are not linked by code, so a
// change to an argument's name, type or accepted words has to be made in both.
Json ask_definition() {
  Json option_properties = Json::object();
  option_properties["label"] = described("string", "The button text, short");
  option_properties["description"] = described("string", "What happens if they choose this one");
  option_properties["icon"] = described("string", "An emoji, optional");
  Json option = Json::object();
  option["type"] = "object";
  option["properties"] = std::move(option_properties);
  option["required"] = Json::array({"label"});

  Json properties = Json::object();
  properties["question"] = described("string", "The question, short and direct");
  properties["detail"] = described("string", "Context in a sentence or two, if it helps to decide");
  // The numbers in this sentence are written by hand and must follow the checks in options_of and
  // kMostOptions.
  Json options = described("array", "From 2 to 6 options; with no options, they answer in writing");
  options["items"] = std::move(option);
  properties["options"] = std::move(options);
  properties["default"] = described("string", "The label of the option used if the deadline passes");
  properties["deadline_minutes"] = described("number", "How long to wait; with no deadline, waits until they answer");
  Json urgency = Json::object();
  urgency["type"] = "string";
  urgency["enum"] = Json::array({"low", "normal", "high"});
  urgency["default"] = "normal";
  urgency["description"] =
      "low: only shows in Voro; normal: also notifies; high: notifies even while they look at another agent";
  properties["urgency"] = std::move(urgency);

  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // Only the question is required, matching question_from_args, where each of the other arguments
  // may be absent.
  schema["required"] = Json::array({"question"});
  Json tool = Json::object();
  tool["name"] = "voro_ask";
  tool["description"] = i18n::machine_words(
      "Asks the user a question and waits for the answer. It reaches them wherever they are (card in Voro, Mac "
      "notification with buttons, phone) and the answer comes back as this tool's result. Use it when you need a "
      "decision from them to go on; do not use it to ask for tool permission or to tell them something. Give short "
      "options when you can; they can always answer in their own words. With deadline_minutes and default, if the "
      "deadline passes you get the default option and a note that they did not answer.");
  tool["inputSchema"] = std::move(schema);
  return tool;
}

}  // namespace

std::pair<Json, Json> tool_definitions() { return {ask_definition(), ask_agent_definition()}; }

}  // namespace ask
