// cli/daemon/debug/adapter.h: which debug adapter runs a program, found in
// the project's own environment (its PATH, its Python), with the adapter's
// command line and the arguments of its "launch" request. Nothing is ever
// installed: a missing tool is a refusal text telling what the user could do.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/debug/tool.h"
#include "core/result.h"
#include "core/runner.h"

namespace debug {

using EnvMap = std::map<std::string, std::string>;

struct AdapterPlan {
  runner::Command command;  // program and arguments; the start adds the rest
  nlohmann::ordered_json launch;
  std::string label;
  std::string adapter_id;
  bool listens_on_tcp = false;
};

// The plan, or the refusal text for the agent. The only programs it runs
// (the debugpy probe, and on macOS xcrun and DevToolsSecurity) have ended
// when it returns.
Result<AdapterPlan> choose_debug_adapter(DebugLanguage language, const std::filesystem::path& program,
                                         const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                         const EnvMap& env);

// LLDB's debug adapter on `search_path`: lldb-dap, then lldb-vscode, then
// the newest lldb-dap-NN or lldb-vscode-NN.
std::optional<std::filesystem::path> find_lldb_dap(const std::string& search_path);

// The language whose adapter loads a source file, by its extension (a
// TypeScript file is Node's, through its source maps); none when the
// extension says nothing.
std::optional<DebugLanguage> source_language(const std::filesystem::path& file);
// Whether a start in `language` sends the breakpoints of `file`: those of
// another language's sources wait for a start of theirs.
bool loads_source(DebugLanguage language, const std::filesystem::path& file);

// Whether a folder entry's name ends in ".go" (a leading dot does not count).
bool is_go_file(const std::filesystem::path& name);
// The language of a start: the one named, else the extension's, else Go for
// a folder holding Go files, else native.
DebugLanguage decide_language(const std::optional<DebugLanguage>& named, const std::filesystem::path& program);

}  // namespace debug
