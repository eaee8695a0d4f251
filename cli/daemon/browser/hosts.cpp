#include "cli/daemon/browser/hosts.h"

namespace browser {

std::string url_host_part(std::string_view address) {
  const std::size_t mark = address.find("://");
  if (mark == std::string_view::npos) return {};
  const std::string_view after = address.substr(mark + 3);
  return std::string(after.substr(0, after.find_first_of("/?#")));
}

std::string origin(std::string_view address) {
  const std::size_t mark = address.find("://");
  // So about:blank is its own origin.
  if (mark == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, mark)) + "://" + url_host_part(address);
}

}  // namespace browser
