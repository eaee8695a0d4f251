// plugin-host/main/test_mode.h: `voro-plugin-host test <dir> ...`: one tool
// call, event, panel or command of an extension folder, run for its author
// without the daemon: the code compiled in memory, everything the manifest
// asks for granted, the store kept in target/voro-plugin-test/data.json, and
// what an agent or the app would get printed on standard output.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "plugin-host/sandbox/host.h"
#include "plugin-host/serve/extension.h"

namespace host_main {

// The arguments after `test`, read as the test mode reads them: the folder
// first, whatever it looks like; each option's value the argument after its
// first occurrence (none when that is the last argument).
struct TestArgs {
  std::string dir;
  std::optional<std::string> tool;
  std::string tool_json = "{}";
  std::optional<std::string> event, panel, command, agent, project, fleet;
};
TestArgs scan_test_args(const std::vector<std::string>& args);

// What an agent receives of a tool's answer, and the note for the author
// when that is not all of it.
struct AgentGets {
  std::string text;
  std::optional<std::string> note;
};
AgentGets as_the_agent_gets(std::string_view answer);

// Compiles `wasm` in memory and makes the extension over `shared`; the
// failure is the sentence for the author.
using MakeExtension = std::function<Result<std::shared_ptr<serve::Extension>>(
    std::string_view wasm, std::shared_ptr<sandbox::Shared> shared)>;

// Runs the test mode with `args` (after `test`; the folder first); answers
// the exit status. The result goes to `out`, messages and notes to `err`.
int run_test(const std::vector<std::string>& args, const MakeExtension& make, std::FILE* out, std::FILE* err);

}  // namespace host_main
