/*
 * Keeps the last failure text of each step in a map, so that a repeated failure stays quiet and a
 * recovery is logged once.
 */
#include "cli/daemon/runtime/loop_guard.h"

#include "cli/daemon/runtime/log.h"

namespace vorod {

void LoopGuard::passed(const char* name) {
  if (failing_.empty()) return;
  auto it = failing_.find(std::string_view(name));
  if (it == failing_.end()) return;
  failing_.erase(it);
  log(std::string("step ") + name + " works again");
}

void LoopGuard::failed(const char* name, const std::string& what) {
  auto [it, added] = failing_.try_emplace(name, what);
  // An unchanged text was already logged.
  if (!added && it->second == what) return;
  it->second = what;
  log(std::string("step ") + name + " failed: " + what);
}

}  // namespace vorod
