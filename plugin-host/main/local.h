// plugin-host/main/local.h: an extension's outside services in the test
// mode, without the daemon: HTTP through `voro http-fetch` beside this
// program with secrets from VORO_PLUGIN_SECRET_<NAME> variables, the fleet
// from a fixture file, notifications on standard error. The fleet and
// notifications are refused unless the manifest asks for them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/plugin/extension.h"
#include "plugin-host/sandbox/outside.h"

namespace host_main {

class Local : public sandbox::Outside {
 public:
  // `fetcher` is the program that makes the requests: `voro` beside the real
  // path of the running program when none is given (none found: every
  // request fails saying so).
  Local(std::filesystem::path folder, std::string name, plugin::Grant grant,
        std::optional<std::filesystem::path> fleet_file,
        std::optional<std::filesystem::path> fetcher = fetch_program());

  Result<sandbox::HttpResponse> http(sandbox::HttpRequest request, std::chrono::milliseconds timeout) override;
  Result<std::vector<plugin::Agent>> fleet(const std::optional<std::string>& project) override;
  Status notify(const std::string& title, const std::string& body) override;

  // `voro` beside the running program's real path, when it is a file.
  static std::optional<std::filesystem::path> fetch_program();

 private:
  std::filesystem::path folder_;
  std::string name_;
  plugin::Grant grant_;
  std::optional<std::filesystem::path> fleet_file_;
  std::optional<std::filesystem::path> fetcher_;
};

}  // namespace host_main
