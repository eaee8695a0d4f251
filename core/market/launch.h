// core/market/launch.h: how an installed Store tool server runs (Launch): a
// package runner (npx, uvx, docker) with its arguments, or the address of a
// remote endpoint; and the text a typed setting is sent as. Pure functions,
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/market/registry.h"

namespace market {

struct Launch {
  std::string command;  // empty for a remote endpoint
  std::vector<std::string> args;
  std::vector<LaunchInput> inputs;  // env of a package, headers of a remote
  std::vector<std::pair<std::string, std::string>> env;  // fixed values
  std::optional<std::string> url;  // a remote endpoint's address
};

// The remote form (the first remote) or the package form (the first npm, PyPI
// or OCI package), the one `prefer_package` names when the server has both.
// None when the server offers neither.
std::optional<Launch> launch(const RegistryServer& server, bool prefer_package);

// The text to store and send for a typed setting: the template applied (an
// already complete "Bearer ..." value kept as typed), a bare token of an
// Authorization header given "Bearer ", otherwise the trimmed text.
std::string header_value(std::string_view key, std::string_view value, const std::optional<std::string>& template_);

}  // namespace market
