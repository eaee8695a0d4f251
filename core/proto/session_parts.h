// core/proto/session_parts.h: the small records and enumerations a session
// record carries: agent kind, status, worktree, git state, token usage,
// sub-agent runs, provenance, comparison group, check and plan-step states,
// the pending permission request and the stuck-agent state. Plain values;
// declared with core/proto/record.h, whose guide tells their wire, JSON and
// debug forms.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto/ids.h"
#include "core/proto/record.h"

namespace proto {

// The agent CLI a session runs. "Gemini" is an older name of Antigravity
// that saved files may still hold; it has no wire index of its own.
VORO_ENUM(AgentKind, Claude, Codex, Antigravity, OpenCode, Amp, Shell, Custom, Cursor, Grok, Muse);
constexpr auto voro_enum_aliases(AgentKind) {
  return std::array{EnumAlias<AgentKind>{"Gemini", AgentKind::Antigravity}};
}

// The name people see for an agent kind ("Claude Code", "Terminal", ...).
std::string_view label(AgentKind kind);

VORO_ENUM(Status, Starting, Working, NeedsInput, Idle, Exited, Lost);
VORO_ENUM(CheckState, Running, Passed, Failed);
VORO_ENUM(StepState, Todo, Doing, Done, Blocked);
VORO_ENUM(GroupKind, Compare);

// The git worktree a session works in.
struct Worktree {
  std::filesystem::path repo;
  std::filesystem::path path;
  std::string branch;
  std::optional<std::string> base;

  VORO_RECORD(Worktree) {
    v("repo", repo);
    v("path", path);
    v("branch", branch);
    v("base", base);
  }
};

// The git state of a session's folder.
struct GitInfo {
  std::optional<std::string> branch;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::uint32_t changed_files = 0;
  std::uint32_t untracked = 0;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::optional<std::string> base;
  std::uint32_t base_behind = 0;  // commits the branch lacks from `base`

  VORO_RECORD(GitInfo) {
    v("branch", branch);
    v("added", added);
    v("removed", removed);
    v("changed_files", changed_files);
    v("untracked", untracked);
    v("ahead", ahead);
    v("behind", behind);
    v("base", base);
    v("base_behind", base_behind, or_default);
  }
};

// Token usage read from the agent's transcript.
struct Usage {
  std::optional<std::string> model;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
  std::uint64_t context_tokens = 0;

  VORO_RECORD(Usage) {
    v("model", model);
    v("input_tokens", input_tokens);
    v("output_tokens", output_tokens);
    v("cache_read_tokens", cache_read_tokens);
    v("cache_write_tokens", cache_write_tokens);
    v("context_tokens", context_tokens);
  }
};

// One sub-agent that the session's agent started.
struct SubagentRun {
  std::string id;
  std::optional<std::string> kind;
  std::optional<std::string> title;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> ended_at;  // absent while it runs
  std::optional<std::string> doing;

  VORO_RECORD(SubagentRun) {
    v("id", id);
    v("kind", kind);
    v("title", title);
    v("started_at", started_at);
    v("ended_at", ended_at);
    v("doing", doing);
  }
};

// The automation rule or pipeline run that started a session.
struct ProvenanceKind {
  struct Rule {
    std::filesystem::path project;
    std::string id;
    VORO_RECORD(Rule) {
      v("project", project);
      v("id", id);
    }
  };
  struct Pipeline {
    std::filesystem::path project;
    std::string run;
    VORO_RECORD(Pipeline) {
      v("project", project);
      v("run", run);
    }
  };
  VORO_VARIANTS(ProvenanceKind, Rule, Pipeline);
};

struct Provenance {
  ProvenanceKind by;
  std::uint8_t depth = 0;

  VORO_RECORD(Provenance) {
    v("by", by);
    v("depth", depth);
  }
};

// The comparison group a session belongs to.
struct Group {
  std::string id;
  GroupKind kind = GroupKind::Compare;

  VORO_RECORD(Group) {
    v("id", id);
    v("kind", kind);
  }
};

// One step of an agent's plan.
struct PlanStep {
  std::string title;
  StepState state = StepState::Todo;
  std::optional<SessionId> agent;  // the session working on the step

  VORO_RECORD(PlanStep) {
    v("title", title);
    v("state", state);
    v("agent", agent);
  }
};

}  // namespace proto

namespace risk {
// The risk class of a command.
VORO_ENUM(Risk, Safe, Unknown, Destructive);
}  // namespace risk

namespace permission {

VORO_ENUM(Risk, Low, Medium, High);
VORO_ENUM(Undo, Nothing, Restore, No);

// The permission request a session's agent waits on.
struct Request {
  std::string sentence;
  Risk risk = Risk::Low;
  Undo undo = Undo::Nothing;
  std::optional<std::string> subject;
  std::optional<std::string> rule;
  std::uint32_t allowed = 0;
  std::uint32_t denied = 0;
  bool held = false;
  risk::Risk verdict = risk::Risk::Unknown;

  VORO_RECORD(Request) {
    v("sentence", sentence);
    v("risk", risk);
    v("undo", undo);
    v("subject", subject);
    v("rule", rule);
    v("allowed", allowed);
    v("denied", denied);
    v("held", held, proto::or_default);
    v("verdict", verdict, proto::or_default);
  }
};

}  // namespace permission

namespace intel {

VORO_ENUM(SpinRule, Retry, Fixes, Check);

// An agent found spinning in place, repeating the same thing.
struct Spin {
  std::string key;
  SpinRule rule = SpinRule::Retry;
  std::uint64_t since = 0;
  std::string what;
  std::optional<std::string> command;
  std::string signature;
  std::string error;
  std::uint32_t repeats = 0;
  std::uint32_t edits = 0;

  VORO_RECORD(Spin) {
    v("key", key);
    v("rule", rule);
    v("since", since);
    v("what", what);
    v("command", command);
    v("signature", signature);
    v("error", error, proto::or_default);
    v("repeats", repeats);
    v("edits", edits);
  }
};

}  // namespace intel

VORO_EXTERN_CODEC(proto::Worktree);
VORO_EXTERN_CODEC(proto::GitInfo);
VORO_EXTERN_CODEC(proto::Usage);
VORO_EXTERN_CODEC(proto::SubagentRun);
VORO_EXTERN_CODEC(proto::ProvenanceKind);
VORO_EXTERN_CODEC(proto::Provenance);
VORO_EXTERN_CODEC(proto::Group);
VORO_EXTERN_CODEC(proto::PlanStep);
VORO_EXTERN_CODEC(permission::Request);
VORO_EXTERN_CODEC(intel::Spin);
