// desktop-helper/artifact_hub.h: `voro-ai artifacts`: web artifacts in app
// windows of one Chromium on the X desktop, driven over its DevTools pipe.
// Commands come as JSON lines on standard input (open, focus, close); what
// happens in the windows goes out as lines (ready, opened, loaded, blocked,
// external, closed, error). Every document a window or one of its frames
// asks for passes the navigation rule of artifacts.h first.
#pragma once

#include <string>
#include <vector>

namespace artifacts {

// [--store <folder>]: the browser's storage (cookies, local storage) for
// this run; by default "web-artifacts" in the helper's home. Never returns:
// the end of standard input ends the process with 0.
[[noreturn]] void run(const std::vector<std::string>& args);

}  // namespace artifacts
