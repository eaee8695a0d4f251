// core/plugin/checks.h: the checks the daemon makes on an extension's own
// requests: which addresses it may reach, the stored secrets it may put into
// a request, the forms a secret could come back in, and how often it may do
// something. The plug-in host applies the same address check before it
// forwards a request at all.
//
// Network entries: "*." followed by a domain D allows every host below D
// (however deep) but not D itself; any other entry allows that host alone,
// byte for byte. Hosts are compared in ASCII lower case. There is no entry
// that allows everything.
//
// The messages are fixed English sentences (extension authors read them);
// only "this Mac" names the machine as this system does.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin/extension.h"
#include "core/result.h"

namespace plugin {

// The scheme and host of `url` when an extension may open it at all: https
// to any host, http only to a loopback host. None without "://", with an
// empty authority or one holding "@" (a user name or password), or for any
// other scheme. The host is lower-cased and loses its port; a bracketed
// IPv6 host loses its brackets and keeps its case.
std::optional<std::pair<std::string, std::string>> url_host(std::string_view url);
// Exactly "localhost", "127.0.0.1" and "::1".
bool is_loopback(std::string_view host);

bool host_matches(std::string_view entry, std::string_view host);
bool host_allowed(const std::vector<std::string>& entries, std::string_view host);

// The host of `url` when the extension may call it: url_host allows it and
// an entry of `network` allows the host (loopback hosts included). The error
// text otherwise.
Result<std::string> may_call(const std::vector<std::string>& network, std::string_view url);

// `text` with each {{secret:NAME}} replaced by the stored value of NAME, and
// each {{secret:NAME|base64}} by its padded standard base64. The secret must
// be declared, declared for `host`, and stored with a value; the first that
// fails (or an unclosed placeholder, or another format) is the whole answer:
// no partly filled text comes back. A value put in is never scanned again.
Result<std::string> fill_secrets(std::string_view text, std::string_view host, const std::vector<SecretGrant>& secrets,
                                 const std::map<std::string, std::string>& stored);

// The forms under which `value` could come back inside an answer: itself,
// the parts of its base64 (standard and URL-safe, unpadded) that only its
// own bits decide at each of the three byte alignments, its hexadecimal in
// both cases and its percent-encoding. Sorted by bytes, without repeats.
std::vector<std::string> secret_forms(std::string_view value);

// Whether one more call fits `max` per `window_ms`: drops from the front the
// times at least a window old at `now` (a time after `now` is 0 old),
// refuses while `max` or more remain, else records `now` and accepts.
bool rate_ok(std::deque<std::uint64_t>& times, std::uint64_t now, std::size_t max, std::uint64_t window_ms);

}  // namespace plugin
