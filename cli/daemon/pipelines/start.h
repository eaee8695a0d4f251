// cli/daemon/pipelines/start.h: starting a pipeline run by its slug for a
// project folder and a task. Starting only checks the request and adds the
// run to the store; the driver starts its first stage on its next pass.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/proto/ids.h"
#include "core/proto/session_parts.h"
#include "core/result.h"

namespace pipeline {
struct PipelineDef;
}

namespace vorod {
struct DaemonState;
}

namespace pipelines {

// Checks the request, resolves the project (the main repository of a linked
// worktree), finds the pipeline and, for a run on behalf of a rule or a
// pipeline (`origin`), requires the user's approval of its file. With `from`
// the run continues that agent's work in its folder. Gives the new run's id,
// or one translated sentence; a refusal leaves no trace.
Result<std::string> start(vorod::DaemonState& daemon, const std::filesystem::path& folder, const std::string& slug,
                          const std::string& task, const std::optional<proto::SessionId>& from,
                          const std::optional<proto::Provenance>& origin, const std::optional<proto::SessionId>& by);

// The agent whose work a run continues, with its display name.
struct Continued {
  proto::SessionId id;
  std::string name;
};

// Builds the run, adds it to the store (dropping the oldest finished runs
// beyond those kept) and wakes the driver; gives its id.
std::string create_run(const std::filesystem::path& project, const pipeline::PipelineDef& pipeline,
                       const std::string& task, const std::optional<Continued>& from,
                       const std::optional<proto::Provenance>& origin, const std::optional<proto::SessionId>& by);

}  // namespace pipelines
