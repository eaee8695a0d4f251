// cli/daemon/shipyard/versions.h: which version of each agent CLI is
// installed, as the CLI itself says when asked `--version`. Several CLIs are
// asked at once, one short thread each, and a CLI that hangs is cut off.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runner.h"
#include "core/shipyard/versions.h"

namespace shipyard {

struct Output {
  bool ok = false;  // the program exited with 0
  std::string text;  // its standard output, invalid UTF-8 replaced
};

// Runs `program` with `args` in the user's home folder with exactly `env`,
// standard input and error on the null device, in a process group of its
// own; none when it cannot start or has not ended within 8 seconds, and its
// whole group is then killed (run_probe_with, shipyard.h).
std::optional<Output> run_output(const runner::Env& env, const std::filesystem::path& program,
                                 const std::vector<std::string>& args);

// What `program --version` says, whatever its exit status; none when it
// cannot run or names no version.
std::optional<std::string> installed_version(const runner::Env& env, const std::filesystem::path& program);

// installed_version of every program, asked all at once; answers in order.
std::vector<std::optional<std::string>> installed_versions(const runner::Env& env,
                                                           const std::vector<std::filesystem::path>& programs);

}  // namespace shipyard
