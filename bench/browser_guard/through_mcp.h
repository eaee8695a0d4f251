// bench/browser_guard/through_mcp.h: the mcp leg of the guard's bench, a
// snapshot called through `voro mcp` against a real daemon beside its floor.
// A unit of its own: only it talks to the daemon as a client.
#pragma once

#include <string>

#include "core/result.h"

namespace browser_guard {

// Medians, in ms.
struct McpFigures {
  double via_mcp = 0;
  double floor = 0;
  double old_floor = 0;  // the refused call's child and the BrowserCall
  double call = 0;       // that BrowserCall alone
};

// The built program's `voro mcp` and its floor (the file's head comment in
// browser_guard.cpp says what each holds), against a daemon of its own.
Result<McpFigures> through_mcp(const std::string& page_url);

}  // namespace browser_guard
