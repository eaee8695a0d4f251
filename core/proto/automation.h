// core/proto/automation.h: the records of the automation rules: a project's
// rule, the events that fire rules, the firings and the per-project view
// that clients receive (`Automations`); `SimulateRule` carries one Rule.
// Events, subjects and firings also live in automations.json, whose JSON
// form is the one the declarations below give. Plain values; the record
// guide is core/proto/record.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace automation {

// The project event a rule waits for. The first eight are agent triggers
// (cooldown counted per agent), the last three project triggers.
VORO_ENUM(Trigger, TurnDone, CheckFailed, CheckPassed, ReviewDone, LimitHit, AgentLost, PrOpened, PrMerged,
          WorkMerged, QueueDone, Emit);

// Who reviews: another AI than the author, or a named one.
VORO_ENUM(Reviewer, Other, Claude, Codex);

// One step of a rule's `then` list.
struct Action {
  struct Tell {
    std::string text;
    VORO_RECORD(Tell) { v("text", text); }
  };
  struct Review {
    Reviewer by = Reviewer::Other;
    VORO_RECORD(Review) { v("by", by); }
  };
  struct Handoff {
    proto::AgentKind to = proto::AgentKind::Claude;
    VORO_RECORD(Handoff) { v("to", to); }
  };
  struct Queue {
    std::string text;
    std::optional<proto::AgentKind> agent;
    VORO_RECORD(Queue) {
      v("text", text);
      v("agent", agent);
    }
  };
  struct Orchestrator {
    static constexpr std::string_view voro_json_alias = "Captain";  // its older name
    std::string text;
    VORO_RECORD(Orchestrator) { v("text", text); }
  };
  struct Pipeline {
    std::string pipeline;  // the pipeline's slug
    std::optional<std::string> text;
    VORO_RECORD(Pipeline) {
      v("pipeline", pipeline);
      v("text", text);
    }
  };
  VORO_UNIT(SyncWorktrees);
  struct OpenPr {
    bool draft = false;
    VORO_RECORD(OpenPr) { v("draft", draft); }
  };
  VORO_UNIT(CleanWorktrees);
  struct Notify {
    std::optional<std::string> text;
    VORO_RECORD(Notify) { v("text", text); }
  };
  VORO_VARIANTS(Action, Tell, Review, Handoff, Queue, Orchestrator, Pipeline, SyncWorktrees, OpenPr, CleanWorktrees,
                Notify);
};

// One rule of a project's rules file.
struct Rule {
  std::string id;
  std::string name;
  Trigger when = Trigger::TurnDone;
  bool changed = false;                  // TurnDone: only turns that changed files
  std::uint8_t times = 0;                // CheckFailed: failed checks in a row
  std::optional<bool> approved;          // ReviewDone: the verdict wanted, any when absent
  std::optional<std::string> event;      // Emit: the signal's name
  std::optional<proto::AgentKind> of;    // only agents of this kind
  std::vector<Action> then;
  bool ask_first = false;
  std::uint32_t cooldown = 0;            // minutes between two firings
  std::uint32_t per_hour = 0;            // firings in an hour before the rule pauses itself

  VORO_RECORD(Rule) {
    v("id", id);
    v("name", name);
    v("when", when);
    v("changed", changed);
    v("times", times);
    v("approved", approved);
    v("event", event);
    v("of", of);
    v("then", then);
    v("ask_first", ask_first);
    v("cooldown", cooldown);
    v("per_hour", per_hour);
  }
};

// One agent session that an event concerns.
struct Subject {
  proto::SessionId id;
  proto::AgentKind kind = proto::AgentKind::Claude;
  std::string name;
  std::optional<proto::Provenance> origin;

  VORO_RECORD(Subject) {
    v("id", id);
    v("kind", kind);
    v("name", name);
    v("origin", origin);
  }
};

// One project event as the engine sees it.
struct Event {
  std::uint64_t at = 0;
  Trigger when = Trigger::TurnDone;
  std::filesystem::path project;
  std::vector<Subject> agents;
  bool changed = false;
  std::uint32_t streak = 0;               // failed checks in a row
  std::optional<bool> approved;           // a finished review's verdict
  std::optional<std::string> detail;      // PrOpened: the address; Emit: the signal
  std::optional<proto::Provenance> origin;

  VORO_RECORD(Event) {
    v("at", at);
    v("when", when);
    v("project", project);
    v("agents", agents);
    v("changed", changed);
    v("streak", streak);
    v("approved", approved);
    v("detail", detail);
    v("origin", origin);
  }
};

// Where a firing stands. Done, Asked, Held, Failed and Running count as a
// firing for cooldowns and the hourly limit.
struct Outcome {
  VORO_UNIT(Done);
  VORO_UNIT(Asked);
  VORO_UNIT(Declined);
  VORO_UNIT(Expired);
  VORO_UNIT(Held);
  struct Skipped {
    std::string why;
    VORO_RECORD(Skipped) { v(why); }
  };
  struct Failed {
    std::string error;
    VORO_RECORD(Failed) { v(error); }
  };
  VORO_UNIT(Running);
  VORO_VARIANTS(Outcome, Done, Asked, Declined, Expired, Held, Skipped, Failed, Running);
};

// What one rule did about one event.
struct Firing {
  std::string id;  // 10 lower-case hexadecimal digits
  std::uint64_t at = 0;
  std::string rule;
  Event event;
  Outcome outcome;
  std::vector<std::string> notes;
  std::vector<Action> waiting;  // held back for the user's answer
  std::vector<proto::SessionId> started;

  // A fresh firing of `rule` about `event`: a random 10-digit id (the start
  // of a version-4 UUID) and nothing noted, waiting or started yet.
  static Firing make(std::string rule, Event event, Outcome outcome, std::uint64_t at);

  VORO_RECORD(Firing) {
    v("id", id);
    v("at", at);
    v("rule", rule);
    v("event", event);
    v("outcome", outcome);
    v("notes", notes);
    v("waiting", waiting);
    v("started", started);
  }
};

// A rule as clients see it.
struct RuleState {
  Rule rule;
  bool paused = false;
  std::optional<std::uint32_t> paused_itself;  // the firings in the hour that paused it
  std::vector<Firing> firings;

  VORO_RECORD(RuleState) {
    v("rule", rule);
    v("paused", paused);
    v("paused_itself", paused_itself);
    v("firings", firings);
  }
};

// One project's automations as clients see them.
struct ProjectRules {
  std::filesystem::path project;
  bool exists = false;
  bool trusted = false;
  std::optional<std::string> error;  // why the rules file could not be read
  std::vector<RuleState> rules;

  VORO_RECORD(ProjectRules) {
    v("project", project);
    v("exists", exists);
    v("trusted", trusted);
    v("error", error);
    v("rules", rules);
  }
};

}  // namespace automation

VORO_EXTERN_CODEC(automation::Action);
VORO_EXTERN_CODEC(automation::Rule);
VORO_EXTERN_CODEC(automation::Subject);
VORO_EXTERN_CODEC(automation::Event);
VORO_EXTERN_CODEC(automation::Outcome);
VORO_EXTERN_CODEC(automation::Firing);
VORO_EXTERN_CODEC(automation::RuleState);
VORO_EXTERN_CODEC(automation::ProjectRules);
