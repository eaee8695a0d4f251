// core/window_keys.h: key chords an agent asks to press in an app window,
// turned into the key codes and modifier names the desktop helper takes.
// The key-name lookup is passed in. Messages are English.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace window {

enum class Modifier : std::uint8_t { Ctrl, Shift, Alt, Cmd };

struct KeyChord {
  std::string key;
  std::vector<Modifier> modifiers;
};

struct KeyPress {
  std::uint16_t code = 0;
  std::vector<std::string> modifiers;  // "ctrl", "shift", "alt", "cmd", in the chord's order

  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// A key name's code, or none for a name the keyboard does not have.
using KeyLookup = std::function<std::optional<std::uint16_t>(std::string_view name)>;

// The presses in the chords' order; the first unknown key name fails the
// whole list with "key \"<name>\" does not exist".
Result<std::vector<KeyPress>> key_chords(const std::vector<KeyChord>& chords, const KeyLookup& key_code);

}  // namespace window
