// plugin-host/main/main.cpp: the entry of voro-plugin-host. Each run does one
// job, named by its first argument; every failure is one line on standard
// error and an exit status.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plugin-host/main/compile.h"
#include "plugin-host/main/plugin_calls.h"
#include "plugin-host/main/test_mode.h"
#include "plugin-host/sandbox/engine_hash.h"
#include "plugin-host/serve/serve.h"

namespace {

constexpr const char* kUsage =
    "usage: voro-plugin-host compile <dir> | serve | test <dir> (--tool NAME [JSON] | --event FILE | "
    "--panel ID [--agent FILE] | --command ID [--agent FILE])";

int usage() {
  std::fprintf(stderr, "%s\n", kUsage);
  return 1;
}

int compile(const char* dir) {
  auto line = host_main::compile_dir(dir);
  if (!line) {
    std::fprintf(stderr, "%s\n", line.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", line->c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view mode = argv[1];
  if (mode == "version") {
    std::printf("%s %s\n", std::string(sandbox::kHostVersion).c_str(), sandbox::engine_hash().c_str());
    return 0;
  }
  if (mode == "compile") {
    if (argc != 3) return usage();
    return compile(argv[2]);
  }
  if (mode == "serve") {
    // Request threads still running are abandoned with the process, their
    // answers never written.
    std::_Exit(serve::serve(0, 1, 2, host_main::open_installed));
  }
  if (mode == "test") {
    if (argc < 3) return usage();
    // A fetch program that ends before reading its request must not end us.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 2, argv + argc);
    const int status = host_main::run_test(args, host_main::open_in_memory, stdout, stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    // The deadline watches of a call that ran out of time may still tick.
    std::_Exit(status);
  }
  return usage();
}
