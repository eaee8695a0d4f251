#include "core/cdp/input.h"

#include <nlohmann/json.hpp>

#include "core/keys.h"

namespace input {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The modifier bit a part names; 0 for none.
std::uint8_t modifier_of(std::string_view part) {
  const std::string name = lowered(part);
  if (name == "cmd" || name == "command" || name == "meta" || name == "⌘") return keys::kCommand;
  if (name == "ctrl" || name == "control") return keys::kControl;
  if (name == "alt" || name == "opt" || name == "option" || name == "⌥") return keys::kAlt;
  if (name == "shift" || name == "⇧") return keys::kShift;
  return 0;
}

// The length of the UTF-8 character that starts `text`; 0 when it is not one.
std::size_t char_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = static_cast<unsigned char>(text[0]);
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > text.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

bool only_lower_letters(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::optional<ParsedKey> parse_key(std::string_view piece) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // A lone "+" is the plus key, and "Shift++" presses it with Shift.
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '+' && i > start) {
      parts.push_back(piece.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(piece.substr(start));
  std::uint8_t modifiers = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::uint8_t bit = modifier_of(parts[i]);
    if (bit == 0) return std::nullopt;
    modifiers |= bit;
  }
  const std::string_view last = parts.back();
  if (last.empty()) return std::nullopt;
  keys::Key key;
  if (std::optional<keys::Key> named = keys::parse_key(last)) {
    key = *named;
  } else {
    if (char_length(last) != last.size()) return std::nullopt;
    std::string character(last);
    if (modifiers != 0 && character.size() == 1) character[0] = ascii_lower(character[0]);
    key = key_code(character);
  }
  ParsedKey out{key.key, key.code, key.key_code, key.text, modifiers};
  if ((modifiers & keys::kShift) && out.text && only_lower_letters(*out.text)) {
    out.text = upper(*out.text);
    out.key = upper(out.key);
  }
  if (modifiers & (keys::kControl | keys::kCommand)) out.text.reset();
  return out;
}

std::vector<Json> press(const ParsedKey& key, std::uint8_t modifiers, const std::vector<std::string>& commands) {
  Json down = Json::object();
  down["type"] = key.text ? "keyDown" : "rawKeyDown";
  down["key"] = key.key;
  down["code"] = key.code;
  down["windowsVirtualKeyCode"] = key.key_code;
  down["modifiers"] = modifiers;
  if (key.text) {
    down["text"] = *key.text;
    down["unmodifiedText"] = *key.text;
  }
  if (!commands.empty()) down["commands"] = commands;
  Json up = Json::object();
  up["type"] = "keyUp";
  up["key"] = key.key;
  up["code"] = key.code;
  up["windowsVirtualKeyCode"] = key.key_code;
  up["modifiers"] = modifiers;
  return {std::move(down), std::move(up)};
}

std::vector<Command> type_text(std::string_view text, bool force) {
  if (!force && text.size() == 1 && text[0] >= 32 && text[0] <= 126) {
    const keys::Key k = key_code(text);
    std::vector<Command> out;
    for (Json& params : press(ParsedKey{k.key, k.code, k.key_code, k.text, 0}, 0, {})) {
      out.push_back({"Input.dispatchKeyEvent", std::move(params)});
    }
    return out;
  }
  Json params = Json::object();
  params["text"] = std::string(text);
  return {Command{"Input.insertText", std::move(params)}};
}

}  // namespace input
