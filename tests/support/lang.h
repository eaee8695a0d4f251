// tests/support/lang.h: runs a piece of code as if the user's language were
// `lang`. The language override is per thread and never reset, so the code
// runs on a fresh thread that dies with its override.
#pragma once

#include <string>
#include <thread>

#include "core/i18n.h"

namespace test_support {

template <class Fn>
std::string in_lang(i18n::Lang lang, Fn fn) {
  std::string out;
  std::thread t([&] {
    i18n::set_thread_override(lang);
    out = fn();
  });
  t.join();
  return out;
}

}  // namespace test_support
