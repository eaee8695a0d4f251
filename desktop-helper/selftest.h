// desktop-helper/selftest.h: `voro-ai selftest`, the helper's built-in
// self-check: fixed inputs through the helper's own functions, compared with
// fixed expectations, one summary line.
#pragma once

#include <string>

namespace selftest {

// Runs every group, writes the summary; ends the process with 1 when a check
// failed, else returns.
void run();
// Counts one check; a failed one keeps its name.
void expect(bool ok, const std::string& name);

}  // namespace selftest
