#include "cli/daemon/services/web.h"

#include <mutex>
#include <utility>

namespace services {
namespace {

std::mutex starter_mu;
WebStarter starter;  // guarded by starter_mu

}  // namespace

Result<std::optional<std::string>> ensure_web(vorod::DaemonState&, const std::filesystem::path& folder, bool, int) {
  WebStarter start;
  {
    std::lock_guard<std::mutex> lock(starter_mu);
    start = starter;
  }
  if (!start) return std::optional<std::string>();
  return start(folder);
}

void set_web_starter(WebStarter given) {
  std::lock_guard<std::mutex> lock(starter_mu);
  starter = std::move(given);
}

}  // namespace services
