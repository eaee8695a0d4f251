/*
 * Reads the text of a rules file into a list of rules, or returns the first problem found as a
 * translated message with its place. parse_automations accepts only [[rule]] blocks and hands each
 * to read_block, which checks the keys, then reads name, trigger, id, scalar settings and actions
 * in that order. The finished rule goes through validate_rule, and its id must differ from those
 * before it. An error in one rule discards the whole result, so callers never get part of a file.
 */
#include "core/automation/rules_file.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/agent_kind_name.h"
#include "core/automation/names.h"
#include "core/automation/validate.h"
#include "core/i18n.h"
#include "core/line_error.h"
#include "core/proto/text.h"
#include "core/slug.h"
#include "core/toml.h"

namespace automation {
namespace {

using toml_read::Entry;
using toml_read::Kind;
using toml_read::Value;
using Place = std::optional<text::Position>;

// read_block refuses any key missing from this list before it reads a value, so a new setting has
// to be added here as well as where it is read.
constexpr std::array<std::string_view, 12> kRuleKeys{"name", "when",     "id",   "changed",   "times",    "approved",
                                                     "event", "of",      "then", "ask_first", "cooldown", "per_hour"};

// The one way errors are built here: the English text is translated with its arguments first, then
// the place is added. The place may be none.
Error failure(std::string_view english, std::initializer_list<i18n::Arg> args, Place at) {
  return Error(error_with_line(i18n::translate(english, args), at));
}

bool blank(std::string_view text) { return proto::trim(text).empty(); }

Error must_be_text(std::string_view key, Place at) { return failure("“%{key}” must be text", {{"key", key}}, at); }

// A key's text value, none when the key is absent.
Result<std::optional<std::string>> text_of(const Value& table, std::string_view key, Place error_at) {
  const Entry* e = table.find(key);
  if (!e) return std::optional<std::string>();
  // A place given by the caller wins over the entry's own. Actions pass the line of `then`; the
  // rule's own keys pass none and so report where they stand.
  if (e->value.kind != Kind::String) return must_be_text(key, error_at ? error_at : e->at);
  return std::optional<std::string>(e->value.text);
}

Result<proto::AgentKind> agent_named(const std::string& name, Place at) {
  if (auto kind = proto::agent_kind_from_name(name)) return *kind;
  return failure("Unknown agent “%{key}”", {{"key", name}}, at);
}

// ------------------------------------------------------------------ actions

// Which keys besides `do` each action kind takes, in ActionKind order.
constexpr std::array<std::array<std::string_view, 2>, 10> kActionKeys{{
    {"text", ""},          // tell
    {"by", ""},            // review
    {"to", ""},            // handoff
    {"text", "agent"},     // queue
    {"text", ""},          // orchestrator
    {"pipeline", "text"},  // pipeline
    {"", ""},              // sync_worktrees
    {"draft", ""},         // open_pr
    {"", ""},              // clean_worktrees
    {"text", ""},          // notify
}};

// The key an action named without a table lacks, if any.
std::optional<std::string_view> required_key(ActionKind kind) {
  // Review, open_pr and notify have defaults for their keys, and the two worktree actions take
  // none, so those five can be written as a bare word.
  switch (kind) {
    case ActionKind::Tell:
    case ActionKind::Queue:
    case ActionKind::Orchestrator:
      return "text";
    case ActionKind::Handoff:
      return "to";
    case ActionKind::Pipeline:
      return "pipeline";
    default:
      return std::nullopt;
  }
}

// Handles an action written as a bare word, such as then = "review". It has no keys to read, so it
// either takes defaults or is refused.
Result<Action> action_from_word(const std::string& name, Place at) {
  const auto kind = action_from_name(name);
  if (!kind) return failure("Unknown action “%{key}”", {{"key", name}}, at);
  // Refuses the word before an action with missing content is built, and shows the table form to
  // write. For "tell" it says that “tell” needs “text”. The kind's own name is used, so "captain"
  // is answered as "orchestrator".
  if (auto key = required_key(*kind)) {
    return failure("“%{kind}” needs “%{key}”: { do = \"%{kind}\", %{key} = … }",
                   {{"kind", action_name(*kind)}, {"key", *key}}, at);
  }
  switch (*kind) {
    case ActionKind::Review:
      return Action{Action::Review{Reviewer::Other}};
    case ActionKind::SyncWorktrees:
      return Action{Action::SyncWorktrees{}};
    case ActionKind::OpenPr:
      // A bare "open_pr" means a draft, the same default as a table without `draft`.
      return Action{Action::OpenPr{true}};
    case ActionKind::CleanWorktrees:
      return Action{Action::CleanWorktrees{}};
    default:
      // Notify is the one kind left here: the others returned above or lack a required key. A new
      // kind without a required key needs its own case, or it would become a notification.
      return Action{Action::Notify{}};
  }
}

// The action of one table (inline, a sub-table or one [[rule.then]]); every
// error sits on the line of `then`.
Result<Action> action_from_table(const Value& table, Place at) {
  const Entry* do_entry = table.find("do");
  if (!do_entry) return failure("Every tabled action needs “do”", {}, at);
  if (do_entry->value.kind != Kind::String) return must_be_text("do", at);
  const std::string& what = do_entry->value.text;
  const auto kind = action_from_name(what);
  if (!kind) return failure("Unknown action “%{key}”", {{"key", what}}, at);

  // Looked up by the kind's number, so the rows of kActionKeys must follow ActionKind.
  const auto& allowed = kActionKeys[static_cast<std::size_t>(*kind)];
  for (const Entry& e : table.entries) {
    if (e.key == "do") continue;
    // Unused slots in kActionKeys hold "", so a quoted empty key in the file would match them. The
    // test for an empty key comes first to refuse it.
    if (e.key.empty() || std::find(allowed.begin(), allowed.end(), e.key) == allowed.end()) {
      return failure("“%{what}” has no key “%{key}”", {{"what", what}, {"key", e.key}}, at);
    }
  }
  std::optional<std::string> text, by, to, agent, slug;
  // Reads all the text keys whatever the kind. Keys that do not belong to the kind were refused
  // above, so their variables stay empty and only the types remain to be checked.
  for (auto [key, out] : {std::pair{"text", &text}, {"by", &by}, {"to", &to}, {"agent", &agent}, {"pipeline", &slug}}) {
    auto value = text_of(table, key, at);
    if (!value) return value.error();
    *out = std::move(*value);
  }
  const auto needs = [&](std::string_view key) {
    return failure("“%{what}” needs “%{key}”", {{"what", what}, {"key", key}}, at);
  };
  // An optional text made only of blanks is no text.
  const auto optional_text = [](std::optional<std::string> t) {
    // Used where text may be left out. Required texts are tested with `blank` instead and give an
    // error.
    return t && !blank(*t) ? t : std::nullopt;
  };

  switch (*kind) {
    case ActionKind::Tell:
      if (!text || blank(*text)) return needs("text");
      return Action{Action::Tell{*text}};
    case ActionKind::Orchestrator:
      if (!text || blank(*text)) return needs("text");
      return Action{Action::Orchestrator{*text}};
    case ActionKind::Review: {
      // The position in this array is cast to Reviewer, so the order must match that enum: "codex"
      // is found at index 2 and becomes the value 2. Without `by` the name is "other".
      static constexpr std::array<std::string_view, 3> kReviewers{"other", "claude", "codex"};
      const std::string name = by.value_or("other");
      const auto found = std::find(kReviewers.begin(), kReviewers.end(), name);
      if (found == kReviewers.end()) {
        return failure("The review is by other, claude or codex, not “%{other}”", {{"other", name}}, at);
      }
      return Action{Action::Review{static_cast<Reviewer>(found - kReviewers.begin())}};
    }
    case ActionKind::Handoff: {
      if (!to) return failure("“handoff” needs “to”", {}, at);
      auto target = agent_named(*to, at);
      if (!target) return target.error();
      return Action{Action::Handoff{*target}};
    }
    case ActionKind::Queue: {
      if (!text || blank(*text)) return needs("text");
      Action::Queue queue{*text, std::nullopt};
      // The agent is optional, but a name that is given must be known; it is not quietly dropped.
      if (agent) {
        auto kind_of_agent = agent_named(*agent, at);
        if (!kind_of_agent) return kind_of_agent.error();
        queue.agent = *kind_of_agent;
      }
      return Action{queue};
    }
    case ActionKind::Pipeline:
      if (!slug || blank(*slug)) return needs("pipeline");
      return Action{Action::Pipeline{*slug, optional_text(text)}};
    case ActionKind::OpenPr: {
      // `draft` is not text, so the loop above does not read it and its type is checked here.
      const Entry* draft = table.find("draft");
      if (draft && draft->value.kind != Kind::Boolean) return failure("“draft” must be true or false", {}, at);
      return Action{Action::OpenPr{draft ? draft->value.boolean : true}};
    }
    case ActionKind::Notify:
      return Action{Action::Notify{optional_text(text)}};
    case ActionKind::SyncWorktrees:
      return Action{Action::SyncWorktrees{}};
    case ActionKind::CleanWorktrees:
      return Action{Action::CleanWorktrees{}};
  }
  // Each kind returns from the switch, so this line only gives the function a value for a kind
  // outside the enum.
  return Action{};
}

Error shape_error(Place at) {
  return failure("Each action is a name (\"review\") or a table ({ do = \"review\", by = \"codex\" })", {}, at);
}

Result<Action> one_action(const Value& value, Place at) {
  if (value.kind == Kind::String) return action_from_word(value.text, at);
  if (value.kind == Kind::Table) return action_from_table(value, at);
  return shape_error(at);
}

Result<std::vector<Action>> actions_of(const Value& then, Place at) {
  // A single action may stand without brackets: then = "review" gives the same list as then =
  // ["review"].
  if (then.kind != Kind::Array) {
    auto one = one_action(then, at);
    if (!one) return one.error();
    return std::vector<Action>{std::move(*one)};
  }
  std::vector<Action> actions;
  // An empty array passes through as an empty list, without an error at this point.
  actions.reserve(then.items.size());
  for (const Value& item : then.items) {
    // Inside a written array only names and inline tables; [[rule.then]]
    // blocks are tables too.
    if (item.kind != Kind::String && item.kind != Kind::Table) return shape_error(at);
    auto action = one_action(item, at);
    if (!action) return action.error();
    actions.push_back(std::move(*action));
  }
  return actions;
}

// -------------------------------------------------------------------- rules

struct Range {
  // Both bounds are allowed values, and `key` is there for the error message.
  std::string_view key;
  std::int64_t low;
  std::int64_t high;
};

Result<std::int64_t> number_in(const Entry& e, Range range) {
  // The kind is tested first, so `integer` is read only from a value that holds one. Wrong type
  // and out of range share one message, which states the range.
  if (e.value.kind != Kind::Integer || e.value.integer < range.low || e.value.integer > range.high) {
    return failure("“%{key}” goes from %{a} to %{b}", {{"key", range.key}, {"a", range.low}, {"b", range.high}}, e.at);
  }
  return e.value.integer;
}

Result<bool> flag(const Entry& e) {
  if (e.value.kind != Kind::Boolean) return failure("“%{key}” must be true or false", {{"key", e.key}}, e.at);
  return e.value.boolean;
}

// The trigger-bound keys and the trigger each needs, in the order they are checked.
constexpr std::array<std::pair<std::string_view, Trigger>, 4> kTriggerKeys{{
    {"changed", Trigger::TurnDone},
    {"times", Trigger::CheckFailed},
    {"approved", Trigger::ReviewDone},
    {"event", Trigger::Emit},
}};

// Reads the scalar keys after the name, trigger and id, in their fixed order.
Status read_scalars(const Value& block, Rule& rule) {
  // Runs before any of the four values is read, so `times` under when = "emit" is reported as
  // misplaced even if its number is wrong too. It compares with rule.when, which read_block must
  // have set by now.
  for (const auto& [key, needs] : kTriggerKeys) {
    const Entry* e = block.find(key);
    if (e && rule.when != needs) {
      return failure("“%{key}” only applies with when = \"%{trigger}\"", {{"key", key}, {"trigger", trigger_name(needs)}},
                     e->at);
    }
  }
  if (const Entry* e = block.find("changed")) {
    auto v = flag(*e);
    if (!v) return v.error();
    rule.changed = *v;
  }
  if (const Entry* e = block.find("times")) {
    auto v = number_in(*e, {"times", 1, 5});
    if (!v) return v.error();
    // The range 1 to 5 has been checked, so the narrowing loses nothing; the same holds for the
    // two casts further down.
    rule.times = static_cast<std::uint8_t>(*v);
  }
  if (const Entry* e = block.find("approved")) {
    auto v = flag(*e);
    if (!v) return v.error();
    rule.approved = *v;
  }
  if (const Entry* e = block.find("event")) {
    if (e->value.kind != Kind::String) return must_be_text("event", e->at);
    rule.event = e->value.text;
  }
  if (const Entry* e = block.find("of")) {
    if (e->value.kind != Kind::String) return must_be_text("of", e->at);
    auto kind = agent_named(e->value.text, e->at);
    if (!kind) return kind.error();
    rule.of = *kind;
  }
  if (const Entry* e = block.find("ask_first")) {
    auto v = flag(*e);
    if (!v) return v.error();
    rule.ask_first = *v;
  }
  if (const Entry* e = block.find("cooldown")) {
    // 0 is accepted here, while per_hour below starts at 1.
    auto v = number_in(*e, {"cooldown", 0, 1440});
    if (!v) return v.error();
    rule.cooldown = static_cast<std::uint32_t>(*v);
  }
  if (const Entry* e = block.find("per_hour")) {
    auto v = number_in(*e, {"per_hour", 1, 30});
    if (!v) return v.error();
    rule.per_hour = static_cast<std::uint32_t>(*v);
  }
  return {};
}

Result<Rule> read_block(const Value& block) {
  // Unknown keys are looked for first, so a misspelt "nmae" is reported as such and not as a
  // missing name.
  for (const Entry& e : block.entries) {
    if (std::find(kRuleKeys.begin(), kRuleKeys.end(), e.key) == kRuleKeys.end()) {
      return failure("Unknown key “%{key}”", {{"key", e.key}}, e.at);
    }
  }
  Rule rule;
  // Values for keys the block leaves out. read_scalars overwrites a field only when its key is
  // present.
  rule.times = 1;
  rule.cooldown = 10;
  rule.per_hour = 6;

  auto name = text_of(block, "name", std::nullopt);
  if (!name) return name.error();
  // Covers both a missing name and one made of blanks. The place is the block's, as there may be
  // no name entry to point at.
  if (!*name || blank(**name)) return failure("Give the rule a name", {}, block.at);
  rule.name = std::string(proto::trim(**name));

  const Entry* when = block.find("when");
  // The type is checked before the absence, so a `when` that is not text gets its own message on
  // its own line.
  if (when && when->value.kind != Kind::String) return must_be_text("when", when->at);
  if (!when) return failure("Say when the rule runs, in “when”", {}, block.at);
  const auto trigger = trigger_from_name(when->value.text);
  if (!trigger) return failure("Unknown trigger “%{key}”", {{"key", when->value.text}}, when->at);
  // Has to be set before read_scalars, which decides from it which keys may appear.
  rule.when = *trigger;

  auto id = text_of(block, "id", std::nullopt);
  if (!id) return id.error();
  // A written id is taken as it stands; otherwise it is derived from the trimmed name. Renaming a
  // rule without an id can therefore change its id, and two such rules with the same name clash in
  // parse_automations.
  rule.id = *id ? **id : text::slug(rule.name);

  if (Status s = read_scalars(block, rule); !s) return s.error();

  const Entry* then = block.find("then");
  if (!then) return failure("Say what to do, in “then”", {}, block.at);
  auto actions = actions_of(then->value, then->at);
  if (!actions) return actions.error();
  rule.then = std::move(*actions);

  // Comes last because it judges the rule as a whole, with all fields filled in. Its message is
  // used as it is, without another translation.
  if (auto problem = validate_rule(rule)) {
    // The problem may lie in any field, so the place is the best one known: `then`, else `when`,
    // else the block.
    const Place at = then->at ? then->at : when->at ? when->at : block.at;
    return Error(error_with_line(*problem, at));
  }
  return rule;
}

// Where an entry begins: its key, or the "[" of a [table] header before it.
Place entry_start(const Entry& e) {
  // With one place missing the other is the answer, and with both missing the result is none. Past
  // this line both can be compared.
  if (!e.at || !e.value.at) return e.at ? e.at : e.value.at;
  // In the header [rule] the bracket stands before the key on the same line, so the value's place
  // wins. In rule = 1 the value follows the key, so the key's place is returned.
  const bool value_first = e.value.at->line < e.at->line ||
                           (e.value.at->line == e.at->line && e.value.at->column < e.at->column);
  return value_first ? e.value.at : e.at;
}

}  // namespace

Result<std::vector<Rule>> parse_automations(std::string_view text) {
  const toml_read::Document doc = toml_read::read(text);
  if (!doc.root) return failure("Invalid TOML: %{e}", {{"e", doc.error.description}}, doc.error.at);

  // Points into `doc`, which stays alive until the function returns, so the blocks are not copied.
  const Value* blocks = nullptr;
  for (const Entry& e : doc.root->entries) {
    // Looks at the entire top level before any rule is read, so a stray key is reported ahead of
    // mistakes inside the blocks.
    if (e.key != "rule") return failure("Unknown key “%{key}”", {{"key", e.key}}, e.at);
    if (!e.value.is_header_array()) return failure("Rules go in [[rule]] blocks", {}, entry_start(e));
    blocks = &e.value;
  }
  std::vector<Rule> rules;
  // A file without rules is valid and gives an empty list, not an error.
  if (!blocks) return rules;
  rules.reserve(blocks->items.size());
  for (const Value& block : blocks->items) {
    auto rule = read_block(block);
    if (!rule) return rule.error();
    // Compares with the rules read so far, whether their ids were written or derived. The error
    // therefore points at the later of the two blocks.
    const bool taken = std::any_of(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == rule->id; });
    if (taken) return failure("Two rules with the id “%{id}”", {{"id", rule->id}}, block.at);
    rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace automation
