// cli/daemon/permissions/tally.h: the counts of the user's answers per
// project, agent kind and permission rule, and their file `permissions.json`
// in the home folder: {"tallies": [...]}, two-space indented. The counts are
// only shown beside new requests; nothing is ever answered from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/secrets.h"
#include "core/result.h"

namespace tally {

using List = std::vector<proto::Tally>;

// permissions.json in the home folder.
std::filesystem::path path();

// The tallies of `file`; a missing file gives none. A file that cannot be
// read or parsed gives none too and is set aside (<file>.bad-<ms>), never
// overwritten: `note` then says where it went and where the damage is
// (line and column).
List load(const std::filesystem::path& file, std::optional<std::string>* note = nullptr);

// Whether two project folders are the same: equal texts, or equal path
// components ("/a/b/" and "/a/b").
bool same_project(const std::filesystem::path& a, const std::filesystem::path& b);

// The first tally of (project, agent, rule); none when there is none.
const proto::Tally* find(const List& list, const std::filesystem::path& project, proto::AgentKind agent,
                         std::string_view rule);

// Counts one answer at `now` (ms), adding the tally when it is new.
void record(List& list, const std::filesystem::path& project, proto::AgentKind agent, std::string_view rule,
            bool allow, std::uint64_t now);

// Writes `list` to `file` (mode 0600) through a temporary file flushed to
// disk and renamed over it.
// A project that is not valid UTF-8 fails with "path contains invalid UTF-8
// characters".
Status save(const std::filesystem::path& file, const List& list);

}  // namespace tally
