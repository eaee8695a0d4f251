// cli/daemon/store/install.h: installing a Store item on a thread of its own
// ("market-install"), every step reported to the client that asked and
// nothing to anyone else, ending with Done or Failed. Tool servers come from
// the catalogue's own definition or from the registry at another version,
// are written through the gateway, signed in when they use OAuth and waited
// for until ready.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/market.h"
#include "core/result.h"

namespace market {

using Progressed = std::function<void(const Progress&)>;

// One MarketProgress on the asker's connection; a closed one drops it.
void send_progress(const vorod::FrameSender& to, const std::string& id, const Progress& state);

// The whole install of `id`, reported through `to`.
void install_worker(const vorod::FrameSender& to, const vorod::StateHandle& state, const std::string& id,
                    const std::optional<std::string>& version,
                    const std::vector<std::pair<std::string, std::string>>& settings,
                    const std::vector<std::filesystem::path>& projects);

// Installs or updates the tool server of a Store item.
Status store_item_op(const vorod::StateHandle& state, const std::string& id, const std::optional<std::string>& version,
                     const std::vector<std::pair<std::string, std::string>>& settings,
                     const std::vector<std::filesystem::path>& projects, const Progressed& progress);

// Waits up to 100 s for the gateway to report the server ready.
Status wait_until_ready(const std::string& server_id);

}  // namespace market
