/*
 * Turns stored settings, other programs' preferences and hotkeys.json into shortcuts, owners and
 * slots, and writes the slots back. Choices resolve against fixed tables whose first row is the
 * fallback. The owner readers bring foreign key data to one form, a key code and a hotkey modifier
 * mask, so that it can be compared with a table row. The slot functions share no state in memory:
 * they read the file afresh, compare, and replace it only when something changed.
 */
#include "core/hotkey/hotkey.h"

#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace hotkey {
namespace {

using Json = nlohmann::ordered_json;

// Row order matters in these tables: choose falls back to the first row, so moving another row
// there changes the default. A renamed row no longer matches settings saved under its old name.
constexpr Shortcut kQuick[] = {
    {"option-space", "⌥Space", 49, kOption},
    {"control-option-space", "⌃⌥Space", 49, kControl | kOption},
    {"command-shift-space", "⇧⌘Space", 49, kCommand | kShift},
};
constexpr Shortcut kCapture[] = {
    {"command-shift-2", "⇧⌘2", 19, kCommand | kShift},
    {"control-command-shift-2", "⌃⇧⌘2", 19, kControl | kCommand | kShift},
    {"option-command-shift-2", "⌥⇧⌘2", 19, kOption | kCommand | kShift},
};
constexpr Shortcut kLook[] = {
    {"command-shift-1", "⇧⌘1", 18, kCommand | kShift},
    {"control-command-shift-1", "⌃⇧⌘1", 18, kControl | kCommand | kShift},
    {"option-command-shift-1", "⌥⇧⌘1", 18, kOption | kCommand | kShift},
};

// The key code given to Raycast and Alfred when their settings cannot be had; the same as in the
// kQuick rows.
constexpr std::uint32_t kSpace = 49;

// A JSON integer that is not negative, as its low 32 bits.
std::optional<std::uint32_t> whole32(const Json& value) {
  // The JSON parser stores non-negative integers as unsigned; the signed branch below serves
  // values built in code from signed integers. Floating-point numbers fail both tests.
  if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// As whole32 but without the cut to 32 bits, so macos_owners compares the key code at full width
// and from_event_flags gets every flag bit.
std::optional<std::uint64_t> whole64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// Names the holder of a symbolic hotkey by its decimal id; ids that are not listed get the general
// wording.
std::string macos_name(std::string_view id) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  // from_chars stops at the first non-digit and keeps what it read, so "64x" would pass as 64
  // without this reset to an id that has no case.
  if (ec != std::errc() || end != id.data() + id.size()) n = 0;
  switch (n) {
    case 64: return i18n::translate("Spotlight");
    case 65: return i18n::translate("Finder search");
    case 60:
    case 61: return i18n::translate("Keyboard input source switching");
    case 28:
    case 29:
    case 30:
    case 31:
    case 184: return i18n::translate("macOS screen capture");
    default: return i18n::translate("A macOS shortcut");
  }
}

// Strict about what it knows, lenient about what it does not: a known key of the wrong type
// refuses the slot, an unknown key is ignored. "label" and "ok" must be present, a null "why"
// counts as absent, and a missing "seen" stays false.
std::optional<Slot> slot_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Slot slot;
  bool label = false, ok = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    if (key == "label") {
      if (!it->is_string()) return std::nullopt;
      slot.label = it->get<std::string>();
      label = true;
    } else if (key == "ok") {
      if (!it->is_boolean()) return std::nullopt;
      slot.ok = it->get<bool>();
      ok = true;
    } else if (key == "why") {
      if (it->is_string()) slot.why = it->get<std::string>();
      else if (!it->is_null()) return std::nullopt;
    } else if (key == "seen") {
      if (!it->is_boolean()) return std::nullopt;
      slot.seen = it->get<bool>();
    }
  }
  if (!label || !ok) return std::nullopt;
  return slot;
}

}  // namespace

// These spans view the static arrays above, so the references choose returns into them stay valid
// for the whole run.
const Table QUICK_KEYS{kQuick};
const Table CAPTURE_KEYS{kCapture};
const Table LOOK_KEYS{kLook};

std::string Shortcut::text() const {
  const std::string space = i18n::translate("Space");
  std::string out;
  std::string_view rest = glyphs;
  for (std::size_t at; (at = rest.find("Space")) != std::string_view::npos;) {
    out.append(rest.substr(0, at)).append(space);
    // Steps over the five letters of "Space". For "⌃⌥Space" the loop appends "⌃⌥" and the
    // translated word, and leaves nothing for the final append.
    rest.remove_prefix(at + 5);
  }
  return out.append(rest);
}

const Shortcut& choose(Table table, std::string_view value) {
  for (const Shortcut& row : table)
    if (row.name == value) return row;
  // Needs a table with at least one row, since front() of an empty span is undefined.
  return table.front();
}

const Shortcut& choose(Table table, const Json* value) {
  if (!value || !value->is_string()) return table.front();
  return choose(table, value->get_ref<const std::string&>());
}

std::string label(const Json* quick_task_key) { return choose(QUICK_KEYS, quick_task_key).text(); }

// Off leaves the switch by break and shares the final return, which also covers a value outside
// the enum.
std::string voice_label(VoiceKey key, std::string_view quick_text) {
  switch (key) {
    case VoiceKey::QuickKey: return std::string(quick_text);
    case VoiceKey::Fn: return "Fn";
    case VoiceKey::RightOption: return i18n::translate("Right ⌥");
    case VoiceKey::Off: break;
  }
  return i18n::translate("Off");
}

std::string Owner::why(const Shortcut& shortcut) const {
  return i18n::translate("%{name} already uses %{keys}: pick another", {{"name", name}, {"keys", shortcut.text()}});
}

// Each shift moves event bits onto hotkey bits and each mask drops the rest. By 8: shift 0x20000
// to 0x200 and option 0x80000 to 0x800. By 6: control 0x40000 to 0x1000. By 12: command 0x100000
// to 0x100.
std::uint32_t from_event_flags(std::uint64_t flags) {
  return static_cast<std::uint32_t>(((flags >> 8) & 0xa00) | ((flags >> 6) & 0x1000) | ((flags >> 12) & 0x100));
}

// An entry that is disabled or malformed is skipped by itself, so one odd entry does not hide the
// others.
std::vector<Owner> macos_owners(const Json& table) {
  std::vector<Owner> owners;
  if (!table.is_object()) return owners;
  for (auto it = table.begin(); it != table.end(); ++it) {
    const Json& entry = *it;
    if (!entry.is_object()) continue;
    auto enabled = entry.find("enabled");
    if (enabled == entry.end() || !enabled->is_boolean() || !enabled->get<bool>()) continue;
    auto value = entry.find("value");
    if (value == entry.end() || !value->is_object()) continue;
    auto params = value->find("parameters");
    // The code and flags are read at indexes 1 and 2, so a shorter array must be refused before
    // the indexing below.
    if (params == value->end() || !params->is_array() || params->size() < 3) continue;
    std::optional<std::uint64_t> code = whole64((*params)[1]);
    std::optional<std::uint64_t> flags = whole64((*params)[2]);
    if (!code || !flags || *code == 65535) continue;
    owners.push_back({macos_name(it.key()), static_cast<std::uint32_t>(*code), from_event_flags(*flags)});
  }
  return owners;
}

// Every piece before a dash must be a known modifier, and what follows the last dash is the key
// code. "Option-Command-49" gives modifiers 0x900 and code 49; "49" alone gives no modifiers.
std::optional<Owner> raycast_owner(const std::optional<std::string>& text) {
  const std::string name = i18n::translate("Raycast");
  if (!text) return Owner{name, kSpace, kOption};
  std::uint32_t modifiers = 0;
  std::string_view rest = *text;
  for (std::size_t dash; (dash = rest.find('-')) != std::string_view::npos;) {
    const std::string_view piece = rest.substr(0, dash);
    if (piece == "Shift") modifiers |= kShift;
    else if (piece == "Option") modifiers |= kOption;
    else if (piece == "Command") modifiers |= kCommand;
    else if (piece == "Control") modifiers |= kControl;
    else return std::nullopt;
    rest.remove_prefix(dash + 1);
  }
  // from_chars does not accept a leading "+", so one is removed by hand.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  std::uint32_t code = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return Owner{name, code, modifiers};
}

std::optional<Owner> alfred_owner(const Json* prefs) {
  const std::string name = i18n::translate("Alfred");
  if (!prefs) return Owner{name, kSpace, kOption};
  // A null pointer means the preferences could not be had and gives the fallback above; a value
  // that is there but of the wrong shape gives no owner.
  if (!prefs->is_object()) return std::nullopt;
  auto key = prefs->find("key");
  auto mod = prefs->find("mod");
  if (key == prefs->end() || mod == prefs->end()) return std::nullopt;
  std::optional<std::uint32_t> code = whole32(*key);
  std::optional<std::uint64_t> flags = whole64(*mod);
  if (!code || !flags) return std::nullopt;
  return Owner{name, *code, from_event_flags(*flags)};
}

std::filesystem::path registered_path() { return paths::voro_home() / "hotkeys.json"; }

// All or nothing: one bad slot makes the whole result empty. save_registered then sees a
// difference from any non-empty set and writes the file anew.
Registered read_registered() {
  Result<std::optional<std::string>> text = versioned::read_file(registered_path());
  if (!text || !*text) return {};
  Result<Json> doc = json::parse(**text);
  if (!doc || !doc->is_object()) return {};
  Registered slots;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    std::optional<Slot> slot = slot_of(*it);
    if (!slot) return {};
    slots.emplace(it.key(), std::move(*slot));
  }
  return slots;
}

// The ordered JSON type keeps insertion order, so each entry reads label, ok, why, seen, and the
// slots follow the map's order. "why" is left out when unset, which slot_of reads back as unset.
std::string registered_text(const Registered& slots) {
  Json doc = Json::object();
  for (const auto& [name, slot] : slots) {
    Json entry = Json::object();
    entry["label"] = slot.label;
    entry["ok"] = slot.ok;
    if (slot.why) entry["why"] = *slot.why;
    entry["seen"] = slot.seen;
    doc[name] = std::move(entry);
  }
  return json::dump(doc, json::Layout::Indented);
}

bool save_registered(const Registered& slots) { return save_registered(slots, read_registered()); }

// False covers two outcomes, nothing to change and a failed write; callers cannot tell them apart.
bool save_registered(const Registered& slots, const Registered& on_file) {
  if (on_file == slots) return false;
  // Replaced whole, never written in place: a reader (or a crash) never
  // meets half a file.
  return versioned::write_atomic(registered_path(), registered_text(slots)).ok();
}

// Writes at most once per unseen slot: a missing or already seen one returns before any write.
// Passing `on_file` on spares save_registered a second read.
void mark_seen(std::string_view name) {
  const Registered on_file = read_registered();
  auto it = on_file.find(std::string(name));
  if (it == on_file.end() || it->second.seen) return;
  Registered slots = on_file;
  slots[it->first].seen = true;
  save_registered(slots, on_file);
}

}  // namespace hotkey
