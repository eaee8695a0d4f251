// menubar/app/text.h: the app's own texts, looked up in its message table
// (messages/*.msg) for the current language; core texts (keep-awake labels,
// times) come translated from the core table.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/i18n.h"

namespace mac {

extern const i18n::Table menubar_table;

inline std::string tr(std::string_view english, std::initializer_list<i18n::Arg> args = {}) {
  return i18n::translate_in(menubar_table, english, args);
}

}  // namespace mac
