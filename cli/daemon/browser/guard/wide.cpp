/*
 * Sorts page addresses by scheme and host: one test matches the host against this machine's own
 * addresses, and the two web tests put a scheme check in front of it.
 */
#include "cli/daemon/browser/guard/wide.h"

#include "core/browser_guard/local_addresses.h"
#include "core/browser_guard/page_address.h"
#include "core/browser_guard/url.h"

namespace guard {

bool is_local_url(std::string_view address) {
  const UrlParts parts = classify_url(address);
  return !parts.host.empty() && browser_guard::is_local_host(parts.host, guard::local_addresses());
}

bool makes_wide(std::string_view address) {
  const UrlParts parts = classify_url(address);
  if (parts.scheme != "http" && parts.scheme != "https") return true;
  // An http address with an empty host is wide too, since is_local_url is false for it.
  return !is_local_url(address);
}

bool is_external_web_url(std::string_view address) {
  const UrlParts parts = classify_url(address);
  if (parts.scheme != "http" && parts.scheme != "https") return false;
  return !parts.host.empty() && !is_local_url(address);
}

}  // namespace guard
