// cli/daemon/proxy/cookies.h: what the local proxy of the dev services
// forwards of a browser's cookies. Its own portal cookie never reaches a
// project's dev server.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace proxy {

// The pieces of every `header` (ASCII case ignored) in order, split at ";"
// and trimmed, without empty ones and without the one equal to `excluded`
// ("voro_portal=<value>").
std::vector<std::string> other_cookies(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view header, std::string_view excluded);

}  // namespace proxy
