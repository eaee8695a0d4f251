// cli/daemon/browser/guard/downloads.h: the responses of an outside page
// that the browser would save rather than show. A program from a site not
// on this computer never passes silently: one the page starts by itself is
// refused with a note, one the agent's action starts waits on the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/paused.h"
#include "cli/daemon/browser/registry.h"

namespace guard {

// A paused response's download: its file name (the disposition's
// filename=, else the address's last path piece, else "file") and its size
// when the headers give one.
struct Download {
  std::string name;
  std::optional<std::uint64_t> size;
};
std::optional<Download> download_of(std::string_view url, const nlohmann::ordered_json& headers);

// A paused response of the agent's page: a download judged, anything else
// let through. Registry lock held.
void on_response(cdp::Connection& connection, browser::AgentEntry& agent, PausedRequest request,
                 const nlohmann::ordered_json& params);

}  // namespace guard
