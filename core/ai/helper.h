// core/ai/helper.h: the desktop helper `voro-ai`, which does on the Mac what
// the `voro` program cannot do itself (the legacy Keychain, on-device
// models). It sits next to the running program; Linux has none.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace ai {

// `voro-ai` next to the real path of the running program (or the file that
// VORO_AI_HELPER names, for tests); none when missing.
std::optional<std::filesystem::path> helper_path();

// Runs the helper with `args`, `input` on its standard input (written on a
// thread of its own), and returns everything it wrote on standard output;
// its exit status is not looked at. The helper is killed when `limit`
// passes. Fails on Linux, where the helper does not exist.
Result<std::string> run_helper(const std::vector<std::string>& args, const std::string& input,
                               std::chrono::milliseconds limit);

// run_helper with the helper at `program`.
Result<std::string> run_helper_at(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  const std::string& input, std::chrono::milliseconds limit);

}  // namespace ai
