/*
 * Starts a detached thread through one of two crash helpers and turns the failure of either, an
 * error number or an exception, into an Error.
 */
#include "cli/daemon/runtime/detached.h"

#include <cstring>
#include <system_error>

#include "core/crash.h"

namespace vorod {

Status start_detached(std::string name, std::function<void()> body, std::size_t stack_bytes) {
  if (stack_bytes != 0) {
    // `name` is moved away in the next call, so the error text needs this copy.
    std::string named = name;
    int err = crash::spawn_detached(std::move(name), std::move(body), stack_bytes);
    if (err != 0) return Error("could not start the thread " + named + ": " + std::strerror(err));
    return {};
  }
  try {
    crash::spawn(name, std::move(body)).detach();
  } catch (const std::system_error& e) {
    return Error("could not start the thread " + name + ": " + e.what());
  }
  return {};
}

}  // namespace vorod
