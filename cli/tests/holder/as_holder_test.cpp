// Lets the test program stand in for `voro pty-hold`: run as
// "<cli_tests> pty-hold", it becomes a terminal holder before any test starts.
// The daemon side starts holders by running its own executable that way, so
// its tests exercise real holder processes without the voro entry point.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "cli/pty_hold.h"

namespace {

bool started_as_holder() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t first = cmdline.find('\0');
  return first != std::string::npos && cmdline.compare(first + 1, std::string::npos, std::string("pty-hold\0", 9)) == 0;
}

const bool kRanAsHolder = [] {
  if (started_as_holder()) ::_exit(pty_hold::main(0, nullptr));
  return false;
}();

}  // namespace
