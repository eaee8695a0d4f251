// core/browser_binary.h: which browser program the agents' browsers run, and
// the words added to its command line. Shared by the daemon, which starts the
// browser, and by the clients that only ask whether there is one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace browser {

// The programs tried on PATH, in this order, when VORO_CHROME is not set.
inline constexpr std::string_view kBrowserNames[] = {
    "chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "brave-browser", "microsoft-edge",
};

// VORO_CHROME when it is set and not empty (a path, or a name looked up on
// PATH), else the first of kBrowserNames on PATH. None when that finds no
// executable file: a VORO_CHROME that names nothing usable is not replaced by
// another browser, since it says which one the user wants.
std::optional<std::filesystem::path> find_browser_binary();

// The text that says no browser program was found (translated).
std::string missing_browser_text();

// The arguments of VORO_CHROME_ARGS: its words, split on ASCII white space,
// except that a word not starting with "-" after a "--name=value" word goes
// on that value with one blank (a value such as "MAP x 127.0.0.1" stays one
// argument). No quoting or other shell syntax is read. Empty when not set.
std::vector<std::string> extra_browser_args();
// The words of `text`, split on ASCII white space.
std::vector<std::string> split_words(std::string_view text);

}  // namespace browser
