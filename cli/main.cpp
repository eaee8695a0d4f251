// The voro program's entry point: run the command line and report its error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/browser_hold.h"
#include "cli/cli.h"
#include "cli/hook.h"
#include "cli/pty_hold.h"
#include "core/crash.h"

int main(int argc, char** argv) {
  // First, so a failure anywhere after this leaves a report.
  crash::install("voro");
  // A terminal holder runs beside every session for the agent's whole life,
  // so it goes straight to its work: building the command tree would only
  // leave pages behind in each of them.
  if (argc == 2 && std::string_view(argv[1]) == "pty-hold") return pty_hold::main(0, nullptr);
  // The browser holder likewise; it is started by the daemon only, always so.
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  // Claude Code runs this on every hook event of every agent and waits for
  // it; its command line has nothing to parse, and the hook always succeeds.
  // It leaves nothing behind that the exit handlers would need to tidy.
  if (argc == 3 && std::string_view(argv[1]) == "hook" && std::string_view(argv[2]) == "claude") {
    (void)hook::run(cli::Context{}, cmd::Hook{"claude", {}});
    std::fflush(stdout);
    std::_Exit(0);
  }
  Status status = cli::run_cli_command(std::vector<std::string>(argv + 1, argv + argc));
  if (status) return 0;
  std::fprintf(stderr, "voro: %s\n", status.error().text().c_str());
  return 1;
}
