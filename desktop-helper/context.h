// desktop-helper/context.h: `voro-ai context [--shot <png>|auto]`: what the
// user looks at (the front app, its window title, web address, selected text
// and caret line), and optionally a picture of that window.
#pragma once

#include <string>
#include <vector>

namespace front_context {

[[noreturn]] void run(const std::vector<std::string>& args);

}  // namespace front_context
