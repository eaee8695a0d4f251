// cli/daemon/central/findings.h: the findings pass run after every scan:
// what is wrong across the agent CLIs (an MCP server set up in several,
// copied skills, diverging global instructions, a hook repeating what Claude
// already reads, skills that reach no CLI, an outdated agy) and inside single
// files (plain-text secrets, files that do not parse or are over their
// limit, a memory index out of step). Two findings carry a ready fix.
// Runs on the Central's thread; reads files, writes nothing, never fails.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/daemon/central/service.h"

namespace central {

// Every finding of the catalogue: errors first, then warnings, then
// information, each by key bytes.
std::vector<Issue> find_issues(const Catalogue& catalogue, const CentralState& state);

// A similarity from 0 to 1 as a whole percentage: rounded in single
// precision, halves away from zero, below 0 as 0.
std::uint32_t similarity_percent(float similarity);

}  // namespace central
