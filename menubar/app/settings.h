// menubar/app/settings.h: what the app reads of settings.json (the keys
// `menubar`, `menubar_limits`, and `language` through i18n) and the one key
// it writes, `menubar` = false for "Hide from the menu bar".
//
// A file that is no JSON is never written over: it is reported on standard
// error once per content and the defaults hold until it is mended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mac {

using Json = nlohmann::ordered_json;

class SettingsReader {
 public:
  // The settings as JSON: the file's value when it parses (of any type), an
  // empty object when it is missing, unreadable or damaged. The first read
  // of each damaged content prints "voro-menubar: settings.json: <error>;
  // defaults are used until it is mended".
  Json read();

 private:
  std::optional<std::string> reported_;  // the damaged content told last
};

// The status item shows unless `menubar` is the boolean false.
bool menubar_visible(const Json& settings);
// `menubar_limits`: "near" 1, "never" 2, anything else 0.
std::uint8_t badge_mode(const Json& settings);

enum class Hidden { Saved, ThisRunOnly };
// Sets `menubar` to false in settings.json, the other keys kept in their
// order, written through write_atomic_synced. A missing or unreadable file
// gives a file of that key alone; a file that holds no JSON object is left
// as it is (ThisRunOnly), as is one that cannot be written.
Hidden hide_from_menu_bar();

}  // namespace mac
