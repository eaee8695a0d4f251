#include "core/browser_guard/page_address.h"

#include "core/browser_guard/local_addresses.h"
#include "core/browser_guard/url.h"
#include "core/proto/text.h"

namespace guard {

bool is_on_this_machine(std::string_view address) {
  const UrlParts parts = classify_url(address);
  // These pages are made by the browser itself from what it already holds.
  if (parts.scheme == "data" || parts.scheme == "blob" || parts.scheme == "about") return true;
  return browser_guard::is_local_host(parts.host, local_addresses());
}

std::optional<std::string> external_http_host(std::string_view address) {
  if (address.substr(0, 4) != "http" || is_on_this_machine(address)) return std::nullopt;
  // "http:" alone or "httpx:y" name no site: nothing to record for them.
  std::string host = classify_url(address).host;
  if (host.empty()) return std::nullopt;
  return host;
}

}  // namespace guard

namespace tools {

std::string display_url(std::string_view address) {
  if (address.substr(0, 5) == "data:") return proto::truncate(address, 40);
  const std::string bare = without_user(address);
  std::string_view shown = bare;
  if (shown.substr(0, 8) == "https://") {
    shown.remove_prefix(8);
  } else if (shown.substr(0, 7) == "http://") {
    shown.remove_prefix(7);
  }
  if (!shown.empty() && shown.back() == '/' && shown.find('/') == shown.size() - 1) shown.remove_suffix(1);
  return proto::truncate(shown, 120);
}

}  // namespace tools
