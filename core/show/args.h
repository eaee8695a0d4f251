// core/show/args.h: a card from the arguments of an agent's `voro_show`
// call, and the tool's definition as agents read it. The builder checks the
// arguments, picks the kind of card, reads and limits its content, and says
// what is left to do outside (read or decode a picture, draw a diagram).
// Every refusal is one fixed English sentence telling the agent what to send
// instead. Pure functions, any thread; cell texts and numbers follow the
// current language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/show.h"
#include "core/result.h"

namespace show {

// Limits of a card built from arguments, in characters where they are texts.
inline constexpr std::size_t kTitleChars = 120;
inline constexpr std::size_t kCaptionChars = 400;
inline constexpr std::size_t kCellChars = 300;
inline constexpr std::size_t kMaxColumns = 12;
inline constexpr std::size_t kMaxRows = 200;
inline constexpr std::size_t kDiagramChars = 20000;
inline constexpr std::size_t kOptionNameChars = 80;
inline constexpr std::size_t kMaxPoints = 8;  // pros, and cons, of an option

// What a card still needs once built: nothing, its picture read from the
// agent's path or decoded from its base64 data, or its diagram drawn.
struct ImageSource {
  enum class Kind { None, Path, Data, Diagram };
  Kind kind = Kind::None;
  std::string text;  // the agent's path or base64 data, trimmed
  bool operator==(const ImageSource&) const = default;
};

struct Built {
  Show card;  // `id` empty and `at` 0: the caller gives both
  ImageSource work;
};

// The card the arguments describe, or the sentence refusing them.
Result<Built> from_args(const nlohmann::ordered_json& args);

// The `voro_show` definition: name, description and input schema, a new
// value each call, members in the order agents see them.
nlohmann::ordered_json tool_definition();

// The display text of a value: null empty, booleans "yes"/"no" translated,
// floats through format_number, whole numbers grouped only when asked, texts
// as they are, arrays and objects as compact JSON in their members' order;
// trimmed and cut to 300 characters.
std::string cell_text(const nlohmann::ordered_json& value, bool group_integers);

// A number written by a person: "12 %", "−5", "1,5", "1,234.5", "1.234,5",
// "1e3". Where both "," and "." appear the later one is the decimal mark; a
// lone "," is one too. None for anything else.
std::optional<double> parse_number(std::string_view text);

// The number rounded to cents with the current language's separators:
// 1,234,567.89 in English, 1.234,5 in Spanish; no trailing zeros.
std::string format_number(double x);

// One comparison option, or "Each option needs a name.".
Result<Choice> read_choice(const nlohmann::ordered_json& option);

// The member `key` of an object, with any value; none when it has no such
// member or is no object. Arguments are read through this, never by
// indexing, which would add the member.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key);

// The trimmed text of `language` when the arguments are an object holding a
// non-blank text there.
std::optional<std::string_view> language_arg(const nlohmann::ordered_json& args);

// The field name a Vega-Lite chart gives the `channel` of its
// encoding ("x", "y", "color"), untrimmed.
std::optional<std::string_view> encoding_field(const nlohmann::ordered_json& spec, std::string_view channel);

}  // namespace show
