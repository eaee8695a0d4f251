#include "cli/daemon/runtime/detached.h"

#include <system_error>

#include "core/crash.h"

namespace vorod {

Status start_detached(std::string name, std::function<void()> body) {
  try {
    crash::spawn(name, std::move(body)).detach();
  } catch (const std::system_error& e) {
    return Error("could not start the thread " + name + ": " + e.what());
  }
  return {};
}

}  // namespace vorod
