// core/proto/session.h: SessionInfo, the snapshot of one agent session. The
// daemon keeps the authoritative copy inside each session; clients, the
// state file (state.json), `ls --json` and the phone link get copies. Its 44
// fields below are in wire order, which is also the JSON key order.
//
// Invariants the daemon keeps: `attention` and `permission` are set only while
// `status` is NeedsInput; `plan_since` has one entry per `plan` step; `ports`
// is sorted without duplicates.
//
// JSON reading: the 13 last fields may be missing (records saved before they
// existed) and take their defaults; see core/proto/record.h for the rest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/create_request.h"
#include "core/proto/ids.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace proto {

struct SessionInfo {
  SessionId id;
  AgentSpec agent;
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> prompt;
  std::filesystem::path cwd;
  std::filesystem::path project;
  std::optional<Worktree> worktree;
  std::optional<GitInfo> git;
  Status status = Status::Starting;
  std::optional<std::int32_t> exit_code;
  bool unread = false;
  std::optional<std::string> attention;     // what the agent waits for (NeedsInput only)
  std::optional<std::string> last_message;
  std::uint64_t created_at = 0;             // times: ms since the Unix epoch, 0 for never
  std::uint64_t status_since = 0;
  std::uint64_t last_output_at = 0;
  std::uint64_t working_ms = 0;             // time spent Working, stretches that ended
  std::uint32_t turns = 0;
  std::uint32_t tool_calls = 0;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> agent_session;  // the agent CLI's own conversation id
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::vector<std::uint16_t> ports;
  std::optional<Usage> usage;
  std::uint32_t subagents = 0;
  std::optional<SessionId> parent;
  bool pinned = false;
  std::optional<Group> group;
  std::optional<SessionId> review_of;
  std::vector<std::string> queue;
  std::optional<AgentKind> review_by;
  std::vector<PlanStep> plan;
  std::optional<CheckState> check;
  std::vector<std::uint64_t> plan_since;
  std::optional<permission::Request> permission;
  std::optional<intel::Spin> spin;
  std::optional<Provenance> origin;
  std::uint64_t agent_typed_at = 0;         // last input typed by a caller other than the user
  std::vector<SubagentRun> subagent_runs;
  bool orchestrated = false;
  // Texts typed to start a turn (a prompt, a message, a queued follow-up),
  // counted since the daemon took the session on, and how many of them the
  // session has taken up: a turn began after them, or it settled without
  // one. While `sends_taken` is behind, the Idle a wait sees predates the
  // latest text.
  std::uint64_t sends = 0;
  std::uint64_t sends_taken = 0;

  // The name shown for the session: its name, else its title, else the first
  // line of its prompt (80 characters at most), else its agent's label.
  std::string display_name() const;
  // The last component of `project` ("app" for "/home/u/app/"), or the whole
  // path when it has no final name; invalid UTF-8 shown as U+FFFD.
  std::string project_name() const;

  VORO_RECORD(SessionInfo) {
    v("id", id);
    v("agent", agent);
    v("name", name);
    v("title", title);
    v("prompt", prompt);
    v("cwd", cwd);
    v("project", project);
    v("worktree", worktree);
    v("git", git);
    v("status", status);
    v("exit_code", exit_code);
    v("unread", unread);
    v("attention", attention);
    v("last_message", last_message);
    v("created_at", created_at);
    v("status_since", status_since);
    v("last_output_at", last_output_at);
    v("working_ms", working_ms);
    v("turns", turns);
    v("tool_calls", tool_calls);
    v("pid", pid);
    v("agent_session", agent_session);
    v("cols", cols);
    v("rows", rows);
    v("ports", ports);
    v("usage", usage);
    v("subagents", subagents);
    v("parent", parent);
    v("pinned", pinned);
    v("group", group);
    v("review_of", review_of);
    v("queue", queue, or_default);
    v("review_by", review_by, or_default);
    v("plan", plan, or_default);
    v("check", check, or_default);
    v("plan_since", plan_since, or_default);
    v("permission", permission, or_default);
    v("spin", spin, or_default);
    v("origin", origin, or_default);
    v("agent_typed_at", agent_typed_at, or_default);
    v("subagent_runs", subagent_runs, or_default);
    v("orchestrated", orchestrated, or_default);
    v("sends", sends, or_default);
    v("sends_taken", sends_taken, or_default);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::SessionInfo);
