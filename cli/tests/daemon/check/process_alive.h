// cli/tests/daemon/check/process_alive.h: whether a process a check left
// behind still runs. A killed child of an ended shell may wait as a zombie
// until it is reaped; that counts as gone.
#pragma once

#include <signal.h>

#include <fstream>
#include <string>

namespace check_test {

inline bool alive(int pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || line.size() < close + 3 || line[close + 2] != 'Z';
}

}  // namespace check_test
