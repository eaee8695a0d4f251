// menubar/presence/settings.h: the keys of settings.json the voice presence
// follows (the island, its answer keys, sounds, notifications, the sea, the
// front app's context, the capture and look shortcuts, the voice key and the
// recent projects), read from the parsed document. Reading never fails: a
// missing key or one of another JSON type takes its default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/hotkey/hotkey.h"

namespace presence {

// Which key is held to talk.
enum class VoiceKey : std::uint8_t { Shortcut = 0, Fn = 1, RightOption = 2, Off = 3 };

struct Settings {
  std::vector<std::filesystem::path> recent_projects;
  std::optional<std::string> quick_task_key;  // the shortcut's shown text; none: quick tasks off
  std::optional<hotkey::Shortcut> capture;
  std::optional<hotkey::Shortcut> look;
  bool island = true;
  bool island_keys = true;
  bool sounds = true;
  bool notifications = true;
  bool ambient = false;
  bool app_context = true;
  bool app_context_shot = false;
  VoiceKey voice_key = VoiceKey::Shortcut;

  // `doc` is the parsed settings.json; anything but an object gives the defaults.
  static Settings read(const nlohmann::ordered_json& doc);
  bool operator==(const Settings&) const = default;
};

}  // namespace presence
