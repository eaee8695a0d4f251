// The conflict owners and the application of the shortcut settings.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "menubar/app/text.h"
#include "menubar/hotkeys/hotkeys.h"
#include "menubar/platform/platform.h"

namespace hotkeys {
namespace {

using Json = nlohmann::ordered_json;

// The value of `key` when it is of the JSON kind `is`, else none.
const Json* typed(const Json& settings, const char* key, bool (Json::*is)() const noexcept) {
  // A missing key, a value of another kind and settings that are no object all give null, so
  // callers need one fallback only. The pointer refers into `settings` and lives no longer than
  // it.
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  return it != settings.end() && ((*it).*is)() ? &*it : nullptr;
}

bool flag(const Json& settings, const char* key, bool fallback) {
  const Json* value = typed(settings, key, &Json::is_boolean);
  return value ? value->get<bool>() : fallback;
}

// Borrows the owners and the earlier slots, which must outlive it, and gathers in `after` the
// slots to save.
struct Run {
  const std::vector<hotkey::Owner>& owners;
  const hotkey::Registered& before;
  hotkey::Registered after;
};

bool apply_slot(Hotkeys& keys, Run& run, std::uint32_t id, const char* slot, bool enabled,
                const hotkey::Shortcut& shortcut) {
  // A slot that is off gets no entry in `after`, so the saved result does not list it.
  if (!enabled) {
    keys.unregister(id);
    return false;
  }
  std::optional<std::string> why;
  bool ok = false;
  auto owner = std::find_if(run.owners.begin(), run.owners.end(), [&](const hotkey::Owner& o) {
    return o.code == shortcut.code && o.modifiers == shortcut.modifiers;
  });
  if (owner != run.owners.end()) {
    // A shortcut that something else owns is not tried. Whatever this id held before is released
    // too, or the previous shortcut would go on firing.
    keys.unregister(id);
    why = owner->why(shortcut);
  } else {
    // Refused by the server (another client holds it): no reason to give.
    ok = keys.register_key(id, shortcut.code, shortcut.modifiers) == 0;
  }
  auto was = run.before.find(slot);
  // The seen mark carries over only while the label is the same; choosing another shortcut makes
  // the slot unseen again.
  const bool seen = was != run.before.end() && was->second.seen && was->second.label == shortcut.glyphs;
  run.after[slot] = hotkey::Slot{std::string(shortcut.glyphs), ok, std::move(why), seen};
  return ok;
}

// The voice slot's reason not to work, or none.
std::optional<std::string> voice_why(bool fn, const VoiceAccess& access) {
  // The first obstacle found is the one reported, so the order of these checks decides which the
  // user reads about when several apply.
  if (fn && access.fn_usage != 0)
    return mac::tr("On release, the 🌐 key also opens emoji or dictation: in System Settings › Keyboard, choose \"Do Nothing\"");
  if (!access.may_listen) return mac::tr("Input Monitoring still needs to be allowed for Voro in System Settings");
  if (fn && !access.has_fn_key) return mac::tr("This keyboard sends no 🌐 key; choose the right ⌥ key");
  return std::nullopt;
}

}  // namespace

std::vector<hotkey::Owner> owners(const platform::Platform& platform) {
  std::vector<hotkey::Owner> found;
  std::optional<std::string> text = platform.shortcut_stores();
  if (!text) return found;
  Result<Json> stores = json::parse(*text);
  if (!stores || !stores->is_object()) return found;
  // System shortcuts go in first, and apply_slot takes the first match, so they give the reason
  // when a launcher claims the same keys.
  if (const Json* table = typed(*stores, "symbolic_hotkeys", &Json::is_object)) {
    std::vector<hotkey::Owner> system = hotkey::macos_owners(*table);
    found.insert(found.end(), system.begin(), system.end());
  }
  // A launcher counts only while it is listed as running. Without a proper list none does, and its
  // stored shortcut is ignored.
  auto running = [&](std::string_view bundle) {
    const Json* list = typed(*stores, "running", &Json::is_array);
    return list && std::find(list->begin(), list->end(), Json(bundle)) != list->end();
  };
  if (running("com.raycast.macos")) {
    const Json* hotkey = typed(*stores, "raycast_hotkey", &Json::is_string);
    if (std::optional<hotkey::Owner> owner =
            hotkey::raycast_owner(hotkey ? std::optional(hotkey->get<std::string>()) : std::nullopt))
      found.push_back(std::move(*owner));
  }
  if (running("com.runningwithcrayons.Alfred")) {
    auto prefs = stores->find("alfred_hotkey");
    // Without stored settings alfred_owner gets null and decides itself whether there is an owner
    // to report.
    if (std::optional<hotkey::Owner> owner = hotkey::alfred_owner(prefs != stores->end() ? &*prefs : nullptr))
      found.push_back(std::move(*owner));
  }
  return found;
}

void apply_settings(Hotkeys& keys, const Json& settings, const std::vector<hotkey::Owner>& owners,
                    const std::function<VoiceAccess()>& voice, bool& quick_registered) {
  // Read before any slot is applied, since both the seen marks and the final save compare against
  // the earlier state.
  const hotkey::Registered before = hotkey::read_registered();
  Run run{owners, before, {}};
  auto key = [&](const char* name) { return typed(settings, name, &Json::is_string); };
  // Each slot has a fixed id (1, 5 and 6), used both to register and to release it, so two slots
  // must not share one. Without settings only quick is on, and its result alone goes back to the
  // caller.
  quick_registered = apply_slot(keys, run, 1, "quick", flag(settings, "quick_task", true),
                                hotkey::choose(hotkey::QUICK_KEYS, key("quick_task_key")));
  apply_slot(keys, run, 5, "capture", flag(settings, "capture", false),
             hotkey::choose(hotkey::CAPTURE_KEYS, key("capture_key")));
  apply_slot(keys, run, 6, "look", flag(settings, "look", false), hotkey::choose(hotkey::LOOK_KEYS, key("look_key")));
  if (const Json* voice_key = key("voice_key")) {
    const std::string& name = voice_key->get_ref<const std::string&>();
    // Any other name, like a missing one, leaves the voice slot out of the result, and voice() is
    // not called.
    if (name == "fn" || name == "right-option") {
      const bool fn = name == "fn";
      std::optional<std::string> why = voice_why(fn, voice());
      // Taken before `why` is moved into the slot below, after which its text could no longer be
      // relied on.
      const bool ok = !why;
      run.after["voice"] = hotkey::Slot{
          hotkey::voice_label(fn ? hotkey::VoiceKey::Fn : hotkey::VoiceKey::RightOption, ""), ok, std::move(why),
          false};
    }
  }
  hotkey::save_registered(run.after, before);
}

}  // namespace hotkeys
