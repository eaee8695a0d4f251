// core/language.h: the current language by its own name, as prompts ask a
// model or an agent to write in it.
#pragma once

#include <string_view>

namespace i18n {

// "English", "Español" or "Português (Brasil)", after current().
std::string_view language_name();

}  // namespace i18n
