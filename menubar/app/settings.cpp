#include "menubar/app/settings.h"

#include <iostream>

#include "core/json.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace mac {
namespace {

// The file's text; none when it is missing or unreadable.
std::optional<std::string> settings_text() {
  Result<std::optional<std::string>> text = versioned::read_file(paths::settings_path());
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

}  // namespace

Json SettingsReader::read() {
  std::optional<std::string> text = settings_text();
  if (!text) return Json::object();
  Result<Json> value = json::parse(*text);
  if (value) {
    reported_.reset();
    return std::move(*value);
  }
  if (reported_ != text) {
    reported_ = text;
    std::cerr << "voro-menubar: settings.json: " << value.error().text() << "; defaults are used until it is mended\n";
  }
  return Json::object();
}

bool menubar_visible(const Json& settings) {
  if (!settings.is_object()) return true;
  auto it = settings.find("menubar");
  return it == settings.end() || !it->is_boolean() || it->get<bool>();
}

std::uint8_t badge_mode(const Json& settings) {
  if (!settings.is_object()) return 0;
  auto it = settings.find("menubar_limits");
  if (it == settings.end() || !it->is_string()) return 0;
  const std::string& mode = it->get_ref<const std::string&>();
  return mode == "near" ? 1 : mode == "never" ? 2 : 0;
}

Hidden hide_from_menu_bar() {
  Json settings = Json::object();
  if (std::optional<std::string> text = settings_text()) {
    Result<Json> value = json::parse(*text);
    if (!value || !value->is_object()) return Hidden::ThisRunOnly;
    settings = std::move(*value);
  }
  settings["menubar"] = false;
  Status written = versioned::write_atomic_synced(paths::settings_path(), json::dump(settings, json::Layout::Indented) + "\n");
  return written ? Hidden::Saved : Hidden::ThisRunOnly;
}

}  // namespace mac
