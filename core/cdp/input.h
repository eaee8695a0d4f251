// core/cdp/input.h: the DevTools input commands of a key press, of a key
// name as agents and users write it ("Enter", "Meta+A"), and of text typed
// in a live view. Pure functions: the callers send what they build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace input {

using Json = nlohmann::ordered_json;

// A key with the modifier bits it is pressed with (1 Alt, 2 Ctrl, 4 Meta,
// 8 Shift).
struct ParsedKey {
  std::string key;
  std::string code;
  std::uint16_t key_code = 0;
  std::optional<std::string> text;  // what it types; none with Ctrl or Meta
  std::uint8_t modifiers = 0;

  bool operator==(const ParsedKey&) const = default;
};

// One DevTools command: its method and parameters.
struct Command {
  std::string method;
  Json params;
};

// One piece of key text: modifiers joined by "+" before a key name or a
// single character ("Enter", "meta+a", "⇧+Tab"); none for an empty part, an
// unknown modifier, or a last part that is neither a key name nor one
// character. With Shift a key typing only a to z is upper-cased; with Ctrl
// or Meta the key types nothing.
std::optional<ParsedKey> parse_key(std::string_view piece);

// The parameters of the Input.dispatchKeyEvent commands of one press: the
// key going down ("keyDown" with its text, "rawKeyDown" when it types
// nothing) and coming up ("keyUp").
std::vector<Json> press(const ParsedKey& key, std::uint8_t modifiers, const std::vector<std::string>& commands);

// The commands that replay `text` typed in a live view: one printable ASCII
// character (when `force` is clear) as a real key press, anything else as
// one Input.insertText.
std::vector<Command> type_text(std::string_view text, bool force);

}  // namespace input
