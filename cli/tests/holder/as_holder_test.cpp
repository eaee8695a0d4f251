// Lets the test program stand in for `voro pty-hold` and `voro browser-hold`:
// run as "<cli_tests> pty-hold", it becomes a terminal holder before any test
// starts, and as "<cli_tests> browser-hold" a browser holder.
// The daemon side starts holders by running its own executable that way, so
// its tests exercise real holder processes without the voro entry point.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string_view>
#include <string>

#include "cli/browser_hold.h"
#include "cli/pty_hold.h"

namespace {

bool started_as(std::string_view command) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t first = cmdline.find('\0');
  std::string wanted = std::string(command) + '\0';
  return first != std::string::npos && cmdline.compare(first + 1, std::string::npos, wanted) == 0;
}

const bool kRanAsHolder = [] {
  if (started_as("pty-hold")) ::_exit(pty_hold::main(0, nullptr));
  if (started_as("browser-hold")) ::_exit(browser_hold::main(0, nullptr));
  return false;
}();

}  // namespace
