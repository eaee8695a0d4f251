/*
 * Turns rules, their actions and the events that trigger them into translated sentences.
 * describe_rule puts the phrase from describe_trigger together with the one from describe_actions,
 * which visits each action with ActionPhrase and joins the results. action_phrases shares that
 * visitor but words notifications for the person being asked, and describe_event works on its own
 * from an event. Free text and names are cut to a fixed length before they enter a sentence.
 * Nothing is kept between calls, and the project folder matters only for a pipeline's display
 * name.
 */
#include "core/automation/describe.h"

#include "core/automation/names.h"
#include "core/i18n.h"
#include "core/pipeline/builtins.h"
#include "core/proto/text.h"

namespace automation {
namespace {

// Limit for text the user wrote. It is applied after trimming in quote_text, so blanks around the
// text do not use up any of the 80.
constexpr std::size_t kFreeTextMax = 80;
constexpr std::size_t kSubjectNameMax = 40;

using Folder = std::optional<std::filesystem::path>;

// Adds the quotes and nothing else: callers trim or cut the text first, so the closing quote is
// never cut off.
std::string in_quotes(std::string_view text) { return "“" + std::string(text) + "”"; }

std::string agent_label(proto::AgentKind kind) { return std::string(proto::label(kind)); }

// The name the user gave a pipeline. A slug that could not name a file (a
// rule from a client is not checked) is shown as it is, never looked up.
std::string pipeline_name(const std::string& slug, const Folder& project) {
  return pipeline::valid_slug(slug) ? pipeline::find(project, slug) : slug;
}

// Builds the phrase in two steps: first the task, or the plain label when the text is blank, then
// that result wrapped in "for" the agent if one is set. The text “fix it” with an agent gives "put
// “fix it” in the queue for" and the agent's label.
std::string describe_queue(const Action::Queue& queue) {
  std::string what = proto::trim(queue.text).empty()
                         ? action_label(ActionKind::Queue)
                         : i18n::translate("put %{text} in the queue", {{"text", quote_text(queue.text)}});
  if (!queue.agent) return what;
  return i18n::translate("%{what} for %{agent}", {{"what", what}, {"agent", agent_label(*queue.agent)}});
}

// Actions aimed at the agent of the event, and those at the project.
struct ActionPhrase {
  // A reference, so the folder has to outlive the visitor. describe_action builds the visitor as a
  // temporary for a single visit, which keeps to that.
  const Folder& project;

  std::string operator()(const Action::Tell& a) const {
    // Blank text gets a general phrase, since quoting it would leave an empty pair of quotes in
    // the sentence.
    if (proto::trim(a.text).empty()) return i18n::translate("tell the same agent something");
    return i18n::translate("tell the same agent %{text}", {{"text", quote_text(a.text)}});
  }
  std::string operator()(const Action::Review& a) const {
    // Other names no agent kind, so it has to leave before the mapping below, which turns whatever
    // is not Claude into Codex.
    if (a.by == Reviewer::Other) return i18n::translate("ask another AI for a review");
    const auto who = a.by == Reviewer::Claude ? proto::AgentKind::Claude : proto::AgentKind::Codex;
    return i18n::translate("ask %{agent} for a review", {{"agent", agent_label(who)}});
  }
  std::string operator()(const Action::Handoff& a) const {
    return i18n::translate("hand over to %{agent}", {{"agent", agent_label(a.to)}});
  }
  std::string operator()(const Action::Queue& a) const { return describe_queue(a); }
  std::string operator()(const Action::Orchestrator& a) const {
    if (proto::trim(a.text).empty()) return action_label(ActionKind::Orchestrator);
    return i18n::translate("notify the Orchestrator: %{text}", {{"text", quote_text(a.text)}});
  }
  std::string operator()(const Action::Pipeline& a) const {
    // An action with no pipeline chosen falls back to the label, so no lookup is made with an
    // empty slug. The action's optional text does not appear in the phrase.
    if (a.pipeline.empty()) return action_label(ActionKind::Pipeline);
    return i18n::translate("run the pipeline %{name}", {{"name", in_quotes(pipeline_name(a.pipeline, project))}});
  }
  std::string operator()(const Action::SyncWorktrees&) const { return action_label(ActionKind::SyncWorktrees); }
  std::string operator()(const Action::OpenPr& a) const {
    return a.draft ? i18n::translate("open a draft PR") : action_label(ActionKind::OpenPr);
  }
  std::string operator()(const Action::CleanWorktrees&) const { return action_label(ActionKind::CleanWorktrees); }
  std::string operator()(const Action::Notify& a) const {
    // Tests only whether a text is present. The rules file reader already turns a blank text into
    // none, so such a rule gets the plain label here.
    if (!a.text) return action_label(ActionKind::Notify);
    return i18n::translate("notify me: %{text}", {{"text", quote_text(*a.text)}});
  }
};

// Serves as the grammatical subject: describe_trigger puts it before the verb or passes it in as
// %{who}. The agent's name goes through translate too, so a translation can set an article around
// it.
std::string subject_phrase(const Rule& rule) {
  if (!rule.of) return i18n::translate("an agent");
  return i18n::translate("%{cli}", {{"cli", agent_label(*rule.of)}});
}

// " in a Codex agent" after the check triggers, nothing without `of`.
std::string agent_suffix(const Rule& rule) {
  // The leading space belongs to the translation key. Callers append the result directly, so a
  // translation has to keep that space or the words run together.
  if (!rule.of) return {};
  return i18n::translate(" in a %{cli} agent", {{"cli", agent_label(*rule.of)}});
}

// `approved` has three states: unset means any finished review, true an approval, false a review
// with problems. Each state has one whole sentence with the agent and one without, so translations
// need not fit fragments together.
std::string review_phrase(const Rule& rule) {
  const bool of = rule.of.has_value();
  const std::string cli = of ? agent_label(*rule.of) : std::string();
  if (!rule.approved) {
    return of ? i18n::translate("a review of %{cli}'s work finishes", {{"cli", cli}})
              : i18n::translate("a review finishes");
  }
  // The value can be read here because the unset case has returned above. Testing the optional
  // itself would only tell that it is set, and false would pass as an approval.
  if (*rule.approved) {
    return of ? i18n::translate("a review of %{cli}'s work approves without reservations", {{"cli", cli}})
              : i18n::translate("a review approves without reservations");
  }
  return of ? i18n::translate("a review of %{cli}'s work points out problems", {{"cli", cli}})
            : i18n::translate("a review points out problems");
}

// The event's agents as “name”, “name” and “name”; "an agent" for none.
std::string who_of(const Event& event) {
  if (event.agents.empty()) return i18n::translate("an agent");
  std::vector<std::string> names;
  names.reserve(event.agents.size());
  // Each name is cut before it is quoted, so one long name cannot fill the sentence. The order is
  // that of the event.
  for (const Subject& s : event.agents) names.push_back(in_quotes(proto::truncate(s.name, kSubjectNameMax)));
  return i18n::join_and(names);
}

}  // namespace

// Trims first and cuts second; the other way round, leading blanks would count towards the limit
// and push out real words.
std::string quote_text(std::string_view text) { return in_quotes(proto::truncate(proto::trim(text), kFreeTextMax)); }

std::string describe_action(const Action& action, const Folder& project) {
  return action.visit(ActionPhrase{project});
}

std::string describe_actions(const Rule& rule, const Folder& project) {
  // Keeps the sentence readable for a rule that has no actions yet, where joining an empty list
  // would give nothing to put after the comma.
  if (rule.then.empty()) return i18n::translate("do something");
  std::vector<std::string> phrases;
  phrases.reserve(rule.then.size());
  for (const Action& a : rule.then) phrases.push_back(describe_action(a, project));
  return i18n::join_and(phrases);
}

std::string describe_trigger(const Rule& rule) {
  // Gives an empty string without `of`. The cases below test rule.of before they use it, so the
  // empty name does not reach a sentence.
  const auto cli = [&] { return rule.of ? agent_label(*rule.of) : std::string(); };
  switch (rule.when) {
    case Trigger::TurnDone:
      return subject_phrase(rule) + " " +
             (rule.changed ? i18n::translate("finishes the turn changing files") : i18n::translate("finishes the turn"));
    case Trigger::CheckFailed:
      // A count of 0 or 1 reads as a plain failure; from 2 on the count is told. With times = 3
      // and `of` set, the result is "a check fails 3 times in a row" followed by the agent suffix.
      return (rule.times >= 2 ? i18n::translate("a check fails %{n} times in a row", {{"n", rule.times}})
                              : i18n::translate("a check fails")) +
             agent_suffix(rule);
    case Trigger::CheckPassed:
      return i18n::translate("a check passes") + agent_suffix(rule);
    case Trigger::ReviewDone:
      return review_phrase(rule);
    case Trigger::LimitHit:
      return i18n::translate("%{who} hits the usage limit", {{"who", subject_phrase(rule)}});
    case Trigger::AgentLost:
      return i18n::translate("%{who} drops", {{"who", subject_phrase(rule)}});
    case Trigger::PrOpened:
      return i18n::translate("a PR is opened") + (rule.of ? i18n::translate(" by %{cli}", {{"cli", cli()}}) : "");
    case Trigger::PrMerged:
      return i18n::translate("a PR opened by Voro is merged") +
             (rule.of ? i18n::translate(" (from %{cli})", {{"cli", cli()}}) : "");
    case Trigger::WorkMerged:
      return rule.of ? i18n::translate("work by %{cli} enters the branch", {{"cli", cli()}})
                     : i18n::translate("an agent's work enters the branch");
    // This trigger and the next are worded without `of`, so an agent condition on them does not
    // show in the sentence.
    case Trigger::QueueDone:
      return i18n::translate("the task queue finishes");
    case Trigger::Emit:
      // An unset name and an empty one are treated alike, so the quotes around the signal are
      // never empty.
      if (rule.event && !rule.event->empty()) {
        return i18n::translate("the signal “%{event}” arrives", {{"event", *rule.event}});
      }
      return i18n::translate("an outside signal arrives");
  }
  // Reached only by a value outside the listed triggers. The switch has no default, which lets
  // compilers warn when a new trigger lacks a case.
  return {};
}

std::string describe_rule(const Rule& rule, const Folder& project) {
  const std::string trigger = describe_trigger(rule);
  const std::string actions = describe_actions(rule, project);
  // "asking first" is part of the translated sentence and not appended later, so a translation may
  // move it. The full stop is added after translation and does not belong in the keys.
  const std::string sentence =
      rule.ask_first ? i18n::translate("When %{trigger}, %{actions}, asking first", {{"trigger", trigger}, {"actions", actions}})
                     : i18n::translate("When %{trigger}, %{actions}", {{"trigger", trigger}, {"actions", actions}});
  return sentence + ".";
}

std::vector<std::string> action_phrases(const std::vector<Action>& actions, const Folder& project) {
  std::vector<std::string> phrases;
  phrases.reserve(actions.size());
  for (const Action& a : actions) {
    // Notifications are worded here and not by describe_action, because that phrase says "notify
    // me" while this question speaks to the user as "you".
    const auto* notify = a.get_if<Action::Notify>();
    if (!notify) {
      phrases.push_back(describe_action(a, project));
    } else if (!notify->text) {
      phrases.push_back(i18n::translate("notify you"));
    } else {
      // The quotes are already in the key, so the text is only cut; passing it through quote_text
      // would quote it twice.
      phrases.push_back(i18n::translate("notify you: “%{text}”", {{"text", proto::truncate(*notify->text, kFreeTextMax)}}));
    }
  }
  return phrases;
}

std::string describe_event(const Event& event) {
  // Worked out once for all cases. It is never empty: an event without agents gives "an agent", so
  // cases where that would mislead look at `n` instead.
  const std::string who = who_of(event);
  const std::size_t n = event.agents.size();
  switch (event.when) {
    case Trigger::TurnDone:
      return event.changed ? i18n::translate("%{who} finished the turn changing files", {{"who", who}})
                           : i18n::translate("%{who} finished the turn", {{"who", who}});
    case Trigger::CheckFailed:
      // Uses the same threshold of 2 as the rule's own sentence, so a first failure is told
      // without a count.
      return event.streak >= 2
                 ? i18n::translate("the check for %{who} failed %{n} times in a row", {{"who", who}, {"n", event.streak}})
                 : i18n::translate("the check for %{who} failed", {{"who", who}});
    case Trigger::CheckPassed:
      return i18n::translate("the check for %{who} passed", {{"who", who}});
    case Trigger::ReviewDone:
      // Only a value of true is told as an approval; anything else reads as problems pointed out.
      return event.approved == true ? i18n::translate("the review approved the work of %{who}", {{"who", who}})
                                    : i18n::translate("the review of %{who} pointed out problems", {{"who", who}});
    case Trigger::LimitHit:
      return i18n::translate("%{who} hit the usage limit", {{"who", who}});
    case Trigger::AgentLost:
      return i18n::translate("%{who} dropped", {{"who", who}});
    case Trigger::PrOpened:
      return i18n::translate("%{who} opened a PR", {{"who", who}});
    case Trigger::PrMerged:
      // Without agents there is nobody to credit, so the sentence names the PR by its source and
      // leaves `who` out.
      return n ? i18n::translate("the PR of %{who} was merged", {{"who", who}})
               : i18n::translate("a PR opened by Voro was merged");
    case Trigger::WorkMerged:
      return i18n::translate("the work of %{who} entered the branch", {{"who", who}});
    case Trigger::QueueDone:
      // Here the number of agents stands for the number of tasks. None leaves the count out, 1 has
      // its own singular sentence, and 3 gives "(3 tasks)".
      if (n == 0) return i18n::translate("the task queue finished");
      if (n == 1) return i18n::translate("the task queue finished (1 task)");
      return i18n::translate("the task queue finished (%{n} tasks)", {{"n", n}});
    case Trigger::Emit:
      // A signal that came without a name shows as “?”.
      return i18n::translate("the signal “%{event}” arrived", {{"event", event.detail.value_or("?")}});
  }
  return {};
}

}  // namespace automation
