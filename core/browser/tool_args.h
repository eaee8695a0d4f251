// core/browser/tool_args.h: the arguments of the agents' browser tools, read
// into the BrowserCall actions the daemon runs. Every check, default and limit
// of those tools happens here, before anything touches the browser, so a call
// that fails here changes nothing. Errors are single plain texts for the
// agent (Error::message()).
//
// Texts "kept as given" keep their surrounding white space; "trimmed" ones
// lose their Unicode white space; a text is blank when trimming empties it.
// Arguments that are not a JSON object read as an empty object, and a key
// that is absent reads like null.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/browser_call.h"
#include "core/result.h"

namespace browser {

// The widths a matrix shows when the agent names none.
inline constexpr std::array<std::uint16_t, 4> kDefaultWidths{375, 768, 1280, 1920};

// The actions of one call of the tool `name` ("voro_browser_open", or the
// short "open") with its JSON arguments: one, or two for an open with a
// login (the login first). Fails with the text to show the agent: an
// unknown tool ("Voro's browser has no tool voro_browser_<rest>"), a missing
// or malformed argument.
Result<std::vector<proto::BrowserCall>> parse_browser_tool_args(std::string_view name,
                                                                const nlohmann::ordered_json& arguments);

namespace args {

// Width, height and whether the page is mobile (touch).
using Viewport = std::tuple<std::uint16_t, std::uint16_t, bool>;

// A string as given; true and false as "true" and "false"; a number in its
// JSON form; none for null, lists and objects.
std::optional<std::string> text(const nlohmann::ordered_json& arguments, std::string_view key);

// True for the JSON value true or exactly the string "true".
bool flag(const nlohmann::ordered_json& arguments, std::string_view key);

// A count: none for null; a non-negative whole number, or a string that
// trimmed is any "#"s, an optional "+" and digits. "<key> is too large" past
// 4294967295, "<key> must be an integer" for anything else.
Result<std::optional<std::uint32_t>> count(const nlohmann::ordered_json& arguments, std::string_view key);

// text() when it is not blank, as given; else "<key> is missing".
Result<std::string> required_text(const nlohmann::ordered_json& arguments, std::string_view key);

// text() when it is not blank, as given.
std::optional<std::string> non_blank(const nlohmann::ordered_json& arguments, std::string_view key);

// text() trimmed ("" when none), and the same with ASCII letters lower-cased.
std::string trimmed(const nlohmann::ordered_json& arguments, std::string_view key);
std::string trimmed_lower(const nlohmann::ordered_json& arguments, std::string_view key);

// The list under `key` (none when it is not a list): each item a whole
// number from 200 to 3840, else "widths: <item as JSON> is not a width
// between 200 and 3840" for the first bad one.
Result<std::vector<std::uint16_t>> widths(const nlohmann::ordered_json& arguments, std::string_view key);

// The list under `key`: each item exactly "light" or "dark", else "themes
// accepts light and dark, not <item as JSON>".
Result<std::vector<proto::Theme>> themes(const nlohmann::ordered_json& arguments, std::string_view key);

// The list under `key` of {target, value}: a target that is not blank (kept
// as given), else "target is missing"; a value present (empty is fine), else
// "value is missing".
Result<std::vector<proto::FillField>> fields(const nlohmann::ordered_json& arguments, std::string_view key);

// The device under `key`, trimmed and lower-cased: "phone", "mobile" or
// "celular" (390×844, mobile), "tablet" (820×1180, mobile), "desktop",
// "computer" or "computador" (1280×800), or WxH split at the first "x" or
// "×" with both sides from 200 to 3840, mobile below 1000 wide. Else
// "device accepts phone, tablet, desktop or WxH (390x844), not <as given>".
Result<Viewport> device(const nlohmann::ordered_json& arguments, std::string_view key);

}  // namespace args
}  // namespace browser
