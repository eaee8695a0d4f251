/*
 * Finds the browser program and builds its extra arguments from environment variables, read afresh
 * on each call. The search and the arguments are independent of each other; extra_browser_args
 * takes its words from split_words and then rejoins some of them.
 */
#include "core/browser_binary.h"

#include <cstdlib>

#include "core/i18n.h"
#include "core/paths.h"

namespace browser {

std::optional<std::filesystem::path> find_browser_binary() {
  const char* path_env = std::getenv("PATH");
  // A string_view must not be built from a null pointer, so an unset PATH becomes an empty search.
  const std::string_view search = path_env ? path_env : "";
  const char* chosen = std::getenv("VORO_CHROME");
  if (chosen && *chosen) return paths::find_executable(chosen, search);
  for (std::string_view name : kBrowserNames) {
    if (std::optional<std::filesystem::path> found = paths::find_executable(name, search)) return found;
  }
  return std::nullopt;
}

std::string missing_browser_text() {
  return i18n::translate("For the Voro browser to work, install Google Chrome (or Chromium, Brave or Edge).");
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    // Trailing white space leaves i equal to start, and no empty word is added.
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::vector<std::string> extra_browser_args() {
  const char* extra = std::getenv("VORO_CHROME_ARGS");
  std::vector<std::string> out;
  if (!extra) return out;
  for (std::string& word : split_words(extra)) {
    // A value with blanks in it ("--host-resolver-rules=MAP x 127.0.0.1")
    // stays one argument: a word that is no flag goes on the flag before.
    if (!out.empty() && !word.starts_with("-") && out.back().starts_with("--") &&
        out.back().find('=') != std::string::npos) {
      // The grown argument still begins with "--" and holds "=", so further plain words join it
      // too: "--a=MAP x y" arrives as three words and leaves as one. A run of blanks shrinks to
      // one.
      out.back() += " " + word;
    } else {
      out.push_back(std::move(word));
    }
  }
  return out;
}

}  // namespace browser
