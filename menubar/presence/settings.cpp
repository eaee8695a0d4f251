#include "menubar/presence/settings.h"

#include <system_error>

#include <nlohmann/json.hpp>

namespace presence {
namespace {

using Json = nlohmann::ordered_json;

// The key's value when it has the JSON type `is` asks for; none otherwise.
const Json* typed(const Json& doc, const char* key, bool (Json::*is)() const noexcept) {
  auto it = doc.find(key);
  if (it == doc.end() || !((*it).*is)()) return nullptr;
  return &*it;
}

bool flag(const Json& doc, const char* key, bool fallback) {
  const Json* v = typed(doc, key, &Json::is_boolean);
  return v ? v->get<bool>() : fallback;
}

}  // namespace

Settings Settings::read(const Json& doc) {
  Settings s;
  if (!doc.is_object()) {
    s.quick_task_key = hotkey::QUICK_KEYS[0].text();
    return s;
  }
  const bool quick = flag(doc, "quick_task", true);
  if (quick) s.quick_task_key = hotkey::choose(hotkey::QUICK_KEYS, typed(doc, "quick_task_key", &Json::is_string)).text();

  s.voice_key = quick ? VoiceKey::Shortcut : VoiceKey::Off;
  if (const Json* v = typed(doc, "voice_key", &Json::is_string)) {
    const std::string& key = v->get_ref<const std::string&>();
    if (key == "fn") s.voice_key = VoiceKey::Fn;
    else if (key == "right-option") s.voice_key = VoiceKey::RightOption;
    else if (key == "off") s.voice_key = VoiceKey::Off;
  }

  s.island = flag(doc, "island", true);
  s.island_keys = flag(doc, "island_keys", true);
  s.sounds = flag(doc, "sounds", true);
  s.notifications = flag(doc, "notifications", true);
  s.ambient = flag(doc, "ambient", false);
  s.app_context = flag(doc, "app_context", true);
  s.app_context_shot = flag(doc, "app_context_shot", false);
  if (flag(doc, "capture", false))
    s.capture = hotkey::choose(hotkey::CAPTURE_KEYS, typed(doc, "capture_key", &Json::is_string));
  if (flag(doc, "look", false)) s.look = hotkey::choose(hotkey::LOOK_KEYS, typed(doc, "look_key", &Json::is_string));

  if (const Json* list = typed(doc, "recent_projects", &Json::is_array)) {
    for (const Json& item : *list) {
      if (!item.is_string()) continue;
      std::filesystem::path path = item.get<std::string>();
      std::error_code ec;
      if (std::filesystem::is_directory(path, ec)) s.recent_projects.push_back(std::move(path));
    }
  }
  return s;
}

}  // namespace presence
