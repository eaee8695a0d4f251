// cli/daemon/store/page.h: the Store page a client asks for: built at once
// from the saved files and the daemon's tables, then refreshed on a thread of
// its own from the registry and the icon cache, a second page going to the
// same client only when something changed or the registry failed. Nothing
// here broadcasts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/market.h"

namespace market {

// The page from files and tables only; never the network.
Page build_page(const std::optional<std::string>& query, const std::optional<std::filesystem::path>& project,
                const std::optional<std::string>& error);

// Brings icons, the query's search and the latest versions up to date and
// queues one more page on `to` when anything changed or the search failed.
void refresh_page(const vorod::FrameSender& to, const std::optional<std::string>& query,
                  const std::optional<std::filesystem::path>& project, bool refresh);

}  // namespace market
