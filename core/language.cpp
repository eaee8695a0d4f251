/*
 * Gives the current language's name in that language, with English as the fallback.
 */
#include "core/language.h"

#include "core/i18n.h"

namespace i18n {

std::string_view language_name() {
  switch (current()) {
    case Lang::Es: return "Español";
    case Lang::PtBr: return "Português (Brasil)";
    case Lang::En: break;
  }
  return "English";
}

}  // namespace i18n
