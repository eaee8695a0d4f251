// core/plugin/checks.h: the checks the daemon makes on an extension's own
// requests: which addresses it may reach, the stored secrets it may put into
// a request, and how often it may do something.
//
// Host patterns: "*" matches every host; "*.example.com" matches example.com
// and every name under it; anything else matches that host alone. Hosts are
// compared without regard to ASCII case.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin/extension.h"
#include "core/result.h"

namespace plugin {

bool host_matches(std::string_view pattern, std::string_view host);
bool host_allowed(const std::vector<std::string>& patterns, std::string_view host);

// The host of `url` (lower case, IPv6 without brackets) when the extension
// may call it: https, or http to this machine, to a host that `patterns`
// allow. The error text otherwise.
Result<std::string> may_call(const std::vector<std::string>& patterns, std::string_view url);

// `text` with each {{secret:NAME}} replaced by the stored value of NAME, and
// each {{secret:NAME|base64}} by its base64 form. The secret must be granted,
// granted for `host`, and stored; the error text names the first that is not.
Result<std::string> fill_secrets(std::string_view text, std::string_view host, const std::vector<SecretGrant>& grants,
                                 const std::map<std::string, std::string>& stored);

// Whether one more event fits `max` per `window_ms`: drops the times at least
// a window older than `now`, refuses while `max` or more remain, else
// records `now` and accepts.
bool allow_event(std::deque<std::int64_t>& times, std::int64_t now, std::size_t max, std::int64_t window_ms);

}  // namespace plugin
