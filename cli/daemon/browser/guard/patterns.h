// cli/daemon/browser/guard/patterns.h: the request patterns the guard hands
// the browser: what pauses (Fetch.enable) and what an eval's narrowing
// blocks (Network.setBlockedURLs). Patterns only preselect; the verdicts
// decide.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace guard {

// "*://*:<port>/*" at the request stage, one per port, in order.
std::vector<nlohmann::ordered_json> port_patterns(const std::vector<std::uint16_t>& ports);
// The Fetch.enable params of a page: its documents always; when wide, its
// API calls and every request to this computer's address forms; with
// `everything`, every request of any type (an eval's narrowing).
nlohmann::ordered_json page_patterns(bool wide, bool forced, bool everything = false);

// "*://*:<port>/*" blocked, one per port.
std::vector<nlohmann::ordered_json> port_block_patterns(const std::vector<std::uint16_t>& ports);
// "*://<host>:*/*" let through, per host in the order given; a host with
// "/", "[", "\", "]" or ":" (an IPv6 address) gets none.
void host_allow_patterns(const std::vector<std::string>& hosts, std::vector<nlohmann::ordered_json>& patterns);
// The Network.setBlockedURLs params that leave the page only `hosts` (and
// never the control ports).
nlohmann::ordered_json narrowing_params(const std::vector<std::string>& hosts);

}  // namespace guard
