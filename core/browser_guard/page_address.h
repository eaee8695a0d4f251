// core/browser_guard/page_address.h: the page address functions of the
// agents' browser: whether a page is served by this computer (a page "on
// this Mac", in the program's own wording on every platform), how an address
// is shown to people and agents, and the host of an outside web page for the
// record of the sites an agent visited. Free functions over UTF-8 text,
// callable from any thread; only the interface list behind
// is_on_this_machine is cached (local_addresses.h). Nothing fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace guard {

// True for every "data:", "blob:" and "about:" page (any case of the
// scheme), and for a page whose host browser_guard::is_local_host calls this
// computer given the machine's own addresses. A "file:" page has no host and
// is not on this machine here; callers that accept local files test for
// "file:" themselves.
bool is_on_this_machine(std::string_view address);

// The host (lower case, without port) of an address that begins with "http"
// (byte for byte, so "https" too) and is not on this machine; none for any
// other address, and none when the address holds no host at all.
std::optional<std::string> external_http_host(std::string_view address);

}  // namespace guard

namespace tools {

// An address as every answer and task line shows it: a "data:" address cut
// to 40 characters; any other loses a leading "https://" or "http://" (as
// written, lower case), then its one "/" when that is its last character and
// no other "/" occurs, and is cut to 120 characters ("…" last when cut).
std::string display_url(std::string_view address);

}  // namespace tools
