// core/device/gesture/keys.cpp: key names, HID usages, Android key codes, text chunks.
#include "core/device/gesture/keys.h"

#include <array>

#include "core/proto/text.h"
#include "core/window_keys.h"

namespace gesture {
namespace {

struct Named {
  std::string_view name;
  std::uint8_t usage;
};
// Usage IDs of the Keyboard/Keypad page.
constexpr std::array<Named, 17> kNamed = {{
    {"Enter", 0x28}, {"Return", 0x28}, {"Esc", 0x29}, {"Escape", 0x29}, {"Backspace", 0x2A},
    {"Delete", 0x4C}, {"Tab", 0x2B}, {" ", 0x2C}, {"Space", 0x2C}, {"Home", 0x4A}, {"End", 0x4D},
    {"PageUp", 0x4B}, {"PageDown", 0x4E}, {"ArrowUp", 0x52}, {"ArrowDown", 0x51}, {"ArrowLeft", 0x50},
    {"ArrowRight", 0x4F},
}};

// Covers keys typed without Shift, apart from the fold of A-Z; "!" or "+" gives none. The space is
// absent because kNamed holds it.
std::optional<std::uint8_t> char_usage(char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(0x04 + (c - 'a'));
  // The digits start at 1: "9" is 0x1E + 8 = 0x26, and "0" comes after it at 0x27, hence its own
  // case.
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(0x1E + (c - '1'));
  switch (c) {
    case '0': return 0x27;
    case '-': return 0x2D;
    case '=': return 0x2E;
    case '[': return 0x2F;
    case ']': return 0x30;
    case '\\': return 0x31;
    case ';': return 0x33;
    case '\'': return 0x34;
    case '`': return 0x35;
    case ',': return 0x36;
    case '.': return 0x37;
    case '/': return 0x38;
    default: return std::nullopt;
  }
}

}  // namespace

// Named keys are tried first and must match in case too, so "enter" gives none; a single character
// left over goes to char_usage.
std::optional<std::uint8_t> hid_usage(std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const Named& n : kNamed) {
    if (n.name == name) return n.usage;
  }
  if (name.size() == 1) return char_usage(name[0]);
  return std::nullopt;
}

// Covers fewer keys than hid_usage: "Home", "PageUp" and "-" have a usage but no name here, so a
// combination parse_keys accepted can still give none.
std::optional<std::string> android_keycode(std::string_view name) {
  if (name == " " || name == "Space") return "KEYCODE_SPACE";
  if (name == "Enter" || name == "Return") return "KEYCODE_ENTER";
  if (name == "Esc" || name == "Escape") return "KEYCODE_ESCAPE";
  if (name == "Tab") return "KEYCODE_TAB";
  if (name == "Backspace") return "KEYCODE_DEL";
  if (name == "Delete") return "KEYCODE_FORWARD_DEL";
  if (name == "ArrowUp") return "KEYCODE_DPAD_UP";
  if (name == "ArrowDown") return "KEYCODE_DPAD_DOWN";
  if (name == "ArrowLeft") return "KEYCODE_DPAD_LEFT";
  if (name == "ArrowRight") return "KEYCODE_DPAD_RIGHT";
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string("KEYCODE_") + c;
  }
  return std::nullopt;
}

// All or nothing: an error drops the combinations already gathered from earlier words. One word
// may add several, one for each chord resolve returns.
Result<std::vector<KeyCombo>> parse_keys(std::string_view text) {
  std::vector<KeyCombo> out;
  for (std::string_view word : proto::split_on_space(text)) {
    // The chord reader checks the parts; the key must also have a usage.
    Result<std::vector<Chord>> chords = resolve(word);
    if (!chords) {
      // Its key check is looser than ours: a key it rejects we reject too,
      // with the same sentence.
      return std::move(chords).error();
    }
    for (Chord& c : *chords) {
      if (!hid_usage(c.key)) {
        return Error("key \"" + c.key + "\" does not exist; use Enter, Tab, Escape, Backspace, arrows or a letter");
      }
      out.push_back(KeyCombo{std::move(c.modifiers), std::move(c.key)});
    }
  }
  return out;
}

// Checks the whole text first, so a refused text leaves no partial pieces. For "50%s off" the
// pieces are "50%" and "s%soff".
std::optional<std::vector<std::string>> adb_text_chunks(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) return std::nullopt;
  }
  std::vector<std::string> chunks(1);
  bool after_percent = false;
  for (char c : text) {
    // Android's `input text` reads "%s" as a space, so a typed "%" and "s" must not share a piece.
    if (after_percent && c == 's') {
      chunks.emplace_back("s");
      after_percent = false;
      continue;
    }
    if (c == ' ') {
      chunks.back() += "%s";
      // The "s" just added belongs to the escape; a real "s" next may stay in this piece.
      after_percent = false;
      continue;
    }
    chunks.back() += c;
    after_percent = c == '%';
  }
  // Only empty text leaves the first piece empty; it gives an empty list, which differs from none.
  std::erase_if(chunks, [](const std::string& s) { return s.empty(); });
  return chunks;
}

// Uses the same range as adb_text_chunks, so it is true exactly when that function gives none;
// tabs and newlines count too.
std::pair<bool, std::string> needs_paste(std::string_view text) {
  bool paste = false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    paste = paste || u < 32 || u > 126;
  }
  return {paste, std::string(text)};
}

// The left and right keys share a name, so the side is lost.
std::optional<std::string_view> modifier_name(std::uint8_t usage) {
  switch (usage) {
    case 0xE0: case 0xE4: return "ctrl";
    case 0xE1: case 0xE5: return "shift";
    case 0xE2: case 0xE6: return "alt";
    case 0xE3: case 0xE7: return "cmd";
    default: return std::nullopt;
  }
}

}  // namespace gesture
