// cli/daemon/learn/learn.h: the way into the memory learner, the thread that
// turns what agents did into project memory. Features post jobs and never
// wait: a job that no running learner takes is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/proto/ids.h"

namespace vorod::learn {

// A shell command that failed and then worked, as the chat showed it.
struct Correction {
  proto::SessionId session;
  std::string failed;               // the command text that failed
  std::vector<std::string> errors;  // the lines of its output that tell why
  std::string worked;               // the command text that then worked
};

// The user forgot a project's whole memory: its pending work goes too.
struct ForgetProject {
  std::filesystem::path project;
};

using Job = std::variant<Correction, ForgetProject>;

// Hands `job` to the learner; dropped when no learner runs.
void send_job(Job job);

// When the learner started (ms since the Unix epoch); none before it runs.
std::optional<std::uint64_t> started_at();

// The learner's side: from now on jobs go to `take`, which counts as a
// learner started at `at`; an empty `take` stops it. Tests stand in for the
// learner with it.
void set_learner(std::function<void(Job)> take, std::uint64_t at);

}  // namespace vorod::learn
