// core/hotkey/hotkey.h: the tray app's global shortcuts as data. The three
// choice tables the settings pick from, the voice key, the record of another
// program that already holds a key combination with the sentence that tells
// the user so, the readers that turn other programs' settings into such
// owners, and hotkeys.json, the app's report of each shortcut's state.
//
// Nothing here registers a key or reads another program's store: the tray
// app's hotkeys module grabs the keys, gathers what it can and calls in.
// Every user-facing text comes from the core message table by its English
// wording.
//
// Key combinations are in the Mac's terms wherever they are stored: a
// virtual key code and a hotkey modifier mask (command 0x100, shift 0x200,
// option 0x800, control 0x1000). The tray app turns them into keysyms and
// X modifier bits where it grabs them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace hotkey {

inline constexpr std::uint32_t kCommand = 0x100;
inline constexpr std::uint32_t kShift = 0x200;
inline constexpr std::uint32_t kOption = 0x800;
inline constexpr std::uint32_t kControl = 0x1000;

// One shortcut the user can choose; fixed data.
struct Shortcut {
  std::string_view name;    // the settings value that selects it
  std::string_view glyphs;  // what the user sees, untranslated
  std::uint32_t code = 0;   // Mac virtual key code
  std::uint32_t modifiers = 0;

  // The glyphs with every "Space" in the user's language.
  std::string text() const;
  bool operator==(const Shortcut&) const = default;
};

using Table = std::span<const Shortcut>;
extern const Table QUICK_KEYS;    // option-space (default), control-option-space, command-shift-space
extern const Table CAPTURE_KEYS;  // command-shift-2 (default), control-command-shift-2, option-command-shift-2
extern const Table LOOK_KEYS;     // command-shift-1 (default), control-command-shift-1, option-command-shift-1

// The row whose name equals `value` (a string, compared exactly), else the
// table's first row; a missing or non-string value picks the first row.
const Shortcut& choose(Table table, const nlohmann::ordered_json* value);
const Shortcut& choose(Table table, std::string_view value);
// The shown text of the quick-task shortcut a `quick_task_key` value picks.
std::string label(const nlohmann::ordered_json* quick_task_key);

// The key that starts voice input.
enum class VoiceKey : std::uint8_t { QuickKey, Fn, RightOption, Off };
// QuickKey: `quick_text` unchanged; Fn: "Fn"; RightOption: "Right ⌥" and Off:
// "Off", both translated.
std::string voice_label(VoiceKey key, std::string_view quick_text);

// A program that already uses a key combination.
struct Owner {
  std::string name;  // as shown, already translated
  std::uint32_t code = 0;
  std::uint32_t modifiers = 0;

  // "<name> already uses <keys>: pick another", translated.
  std::string why(const Shortcut& shortcut) const;
  bool operator==(const Owner&) const = default;
};

// Event modifier flags (shift 0x20000, control 0x40000, option 0x80000,
// command 0x100000) as hotkey modifier bits; other bits are dropped.
std::uint32_t from_event_flags(std::uint64_t flags);

// The owners in macOS's symbolic hotkey table (decimal ids to objects with
// "enabled" and "value": {"parameters": [char, code, flags]}), in its order.
std::vector<Owner> macos_owners(const nlohmann::ordered_json& table);
// Raycast's global hotkey text ("Option-49"); none (Raycast runs, the text
// is unreadable) gives Raycast on ⌥Space; a text that does not parse, no owner.
std::optional<Owner> raycast_owner(const std::optional<std::string>& text);
// Alfred's hotkey preferences ({"key": code, "mod": flags}); none gives
// Alfred on ⌥Space; anything else that is not such an object, no owner.
std::optional<Owner> alfred_owner(const nlohmann::ordered_json* prefs);

// The state of one shortcut in hotkeys.json.
struct Slot {
  std::string label;               // the chosen shortcut's glyphs, untranslated
  bool ok = false;                 // registered and working
  std::optional<std::string> why;  // translated reason it does not work
  bool seen = false;               // pressed since it showed this label
  bool operator==(const Slot&) const = default;
};

// hotkeys.json: slot name ("capture", "look", "quick", "voice") to its slot,
// in byte order.
using Registered = std::map<std::string, Slot>;

// $VORO_HOME/hotkeys.json (read on every call).
std::filesystem::path registered_path();
// The file's slots; empty when it is missing, unreadable, or anything in it
// is not as written (no "label" or "ok", a value of the wrong type).
Registered read_registered();
// The file's text for `slots`: indented by two spaces, no final line feed.
std::string registered_text(const Registered& slots);
// Writes `slots` unless the file already holds the same; a failed write is
// dropped (the next change writes again). True when it wrote.
bool save_registered(const Registered& slots);
// save_registered, compared with `on_file`, what read_registered just gave.
bool save_registered(const Registered& slots, const Registered& on_file);
// Sets "seen" on the slot `name` when the file holds it unseen.
void mark_seen(std::string_view name);

}  // namespace hotkey
