// desktop-helper/access.h: what the voice and screen features may use, and
// `voro-ai permissions [request microfone|tela|acessibilidade]`. Linux asks
// nobody: the microphone is granted when a source opens, speech follows the
// recognizer, the screen and accessibility follow the display's answers.
#pragma once

#include <string>
#include <vector>

#include "desktop-helper/out.h"

namespace permissions {

// {"acessibilidade","fala","microfone","tela"}, read fresh.
helper::Json status();
bool microphone();
[[noreturn]] void command(const std::vector<std::string>& args);

}  // namespace permissions
