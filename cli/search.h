// cli/search.h: `voro search QUERY`, what all agents received, did and
// replied. The daemon searches; this labels each hit with its session's
// short id, name and age, and prints the snippet under it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/activity.h"
#include "core/proto/session.h"
#include "core/result.h"

namespace cmd {
struct Search;
}

namespace cli {

struct Context;

// The printed text: for each hit a dim line "<short id> · <name> · <age>"
// (the name empty when no listed session has the hit's id, cut to 40
// characters) and the snippet on the next line after two spaces; the
// nothing-found line naming `query` when there are no hits.
std::string search_text(std::string_view query, const std::vector<proto::SearchHit>& hits,
                        const std::vector<proto::SessionInfo>& sessions, std::uint64_t now);

// The `search` handler: QUERY's words joined by single spaces.
Status search(const std::filesystem::path& program, std::string_view query);
Status search_command(const Context& context, const cmd::Search& command);

}  // namespace cli
