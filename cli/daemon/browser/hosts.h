// cli/daemon/browser/hosts.h: the parts of a page's address that the
// takeover journal, the sealed sites and the visit records go by. Pure
// functions over texts; none fails. (Splitting an address, telling this
// machine's hosts and an address's short form: core/browser_guard/.)
#pragma once

#include <string>
#include <string_view>

namespace browser {

// The host part: after "://" up to the first "/", "?" or "#" (port kept).
std::string url_host_part(std::string_view address);

// The scheme, "://" and the host part; the address itself without "://".
std::string origin(std::string_view address);

}  // namespace browser
