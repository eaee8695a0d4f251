// cli/daemon/memory/review.h: the recorded decisions that bear on a text,
// for the reviews and questions that look at several projects at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorod {
struct DaemonState;
}

namespace memory {

// The lines of the decisions of `projects` that match `query` best, at most
// `limit`, best first across projects (equal scores in project order):
// Active, Promoted and Superseded ones (the latter marked so), masked.
std::vector<std::string> recall_for_review(vorod::DaemonState& state, const std::vector<std::filesystem::path>& projects,
                                           std::string_view query, std::size_t limit);

}  // namespace memory
