// voro-holder: the terminal holder as a program of its own. Started once for
// every session and alive as long as the agent in it, it links only what
// holding a terminal needs, so each one costs the machine little.
#include <unistd.h>

#include <string_view>

#include "cli/pty_hold.h"
#include "core/crash.h"

int main(int argc, char** argv) {
  crash::install("voro-holder");
  if (argc == 2 && std::string_view(argv[1]) == "pty-hold") return pty_hold::main(0, nullptr);
  static constexpr std::string_view kUsage = "voro-holder: internal to voro; started by its daemon only\n";
  (void)!::write(2, kUsage.data(), kUsage.size());
  return 2;
}
