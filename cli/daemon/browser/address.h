// cli/daemon/browser/address.h: addresses as people type them, made into
// ones the browser opens.
#pragma once

#include <string>
#include <string_view>

namespace browser {

// The address to open for `typed`: a bare port is a page of localhost, a web
// scheme without its slashes gets them, any other scheme stays as typed, and
// a text without a scheme gets "http://" for a host of this machine by name
// or loopback address (browser_guard::is_local_host with no interface
// addresses, so the answer does not change with the network) and "https://"
// otherwise. Never fails.
std::string normalize_url(std::string_view typed);

}  // namespace browser
