// cli/daemon/central/shared.h: what no single agent CLI owns. The shared
// AGENTS.md files and .agents/skills folders, with every CLI that reads
// each and how; what Voro injects into its own sessions; and the list of
// the eight agent CLIs, with what a missing one would pick up from what is
// already on the machine.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/proto/central_parts.h"

namespace central {
struct Scan;
struct ToolInfo;
}

namespace central::shared {

// The shared instruction files and skill folders of every known project and
// the user, then Voro's injected settings and Codex entries.
void scan_shared_context(Scan& scan);
// The skills of one shared folder; `locked` names are an outside
// installer's (the user's folder only).
void scan_agents_skills(Scan& scan, const std::filesystem::path& folder, const Scope& scope,
                        const std::vector<std::string>& locked);
// The eight agent CLIs in their fixed order, from the items scanned so far.
std::vector<ToolInfo> tool_infos(const Scan& scan);
// "1 skill" or "%{n} skills", translated.
std::string skills_count_text(std::size_t n);

}  // namespace central::shared
