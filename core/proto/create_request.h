// core/proto/create_request.h: everything needed to start one agent session.
// Clients send a CreateRequest inside the requests that start a session,
// queue a task or add a routine; queued tasks and routines keep it in their
// JSON files. AgentSpec is also the `agent` of every session record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace proto {

// The agent CLI to run and how.
struct AgentSpec {
  AgentKind kind = AgentKind::Claude;
  std::optional<std::string> command;  // what to run for Custom
  std::vector<std::string> args;
  std::optional<std::string> openrouter_model;

  VORO_RECORD(AgentSpec) {
    v("kind", kind);
    v("command", command);
    v("args", args);
    v("openrouter_model", openrouter_model, or_default);
  }
};

// The wish to run a session in a new git worktree; with both fields absent
// it still asks for one.
struct WorktreeRequest {
  std::optional<std::string> branch;
  std::optional<std::string> base;

  VORO_RECORD(WorktreeRequest) {
    v("branch", branch);
    v("base", base);
  }
};

struct CreateRequest {
  AgentSpec agent;
  std::filesystem::path cwd;
  std::optional<std::string> prompt;
  std::optional<std::string> name;
  std::optional<WorktreeRequest> worktree;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<SessionId> parent;
  std::optional<Group> group;
  std::optional<AgentKind> review_by;

  VORO_RECORD(CreateRequest) {
    v("agent", agent);
    v("cwd", cwd);
    v("prompt", prompt);
    v("name", name);
    v("worktree", worktree);
    v("cols", cols);
    v("rows", rows);
    v("parent", parent);
    v("group", group);
    v("review_by", review_by, or_default);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::AgentSpec);
VORO_EXTERN_CODEC(proto::WorktreeRequest);
VORO_EXTERN_CODEC(proto::CreateRequest);
