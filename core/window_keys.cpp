// core/window_keys.cpp: key chords to key presses.
#include "core/window_keys.h"

namespace window {
namespace {

std::string modifier_name(Modifier m) {
  switch (m) {
    case Modifier::Ctrl: return "ctrl";
    case Modifier::Shift: return "shift";
    case Modifier::Alt: return "alt";
    case Modifier::Cmd: return "cmd";
  }
  return {};
}

}  // namespace

Result<std::vector<KeyPress>> key_chords(const std::vector<KeyChord>& chords, const KeyLookup& key_code) {
  std::vector<KeyPress> out;
  for (const KeyChord& chord : chords) {
    const std::optional<std::uint16_t> code = key_code(chord.key);
    if (!code) return Error("key \"" + chord.key + "\" does not exist");
    KeyPress press{*code, {}};
    for (Modifier m : chord.modifiers) press.modifiers.push_back(modifier_name(m));
    out.push_back(std::move(press));
  }
  return out;
}

}  // namespace window
