// desktop-helper/out.h: the helper's output lines and its JSON. Every line on
// standard output is one JSON object whose first key is "t" (the kind),
// written under one process-wide lock in one write, so lines of different
// threads never interleave. The encoder is our own (fixed escapes, doubles
// that keep ".0"); nlohmann only decodes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace helper {

using Json = nlohmann::json;
// A line's pairs in order; a null value is written as null (an absent value).
using Pairs = std::vector<std::pair<std::string, Json>>;

namespace json_text {
// The JSON text of a value: objects with their keys in ascending order,
// doubles in their shortest form (whole ones with ".0"), non-finite as null.
std::string encode(const Json& value);
// `text` as a JSON string literal with its quotes.
std::string quote(std::string_view text);
// The object that `text` holds; none for invalid JSON or another top level.
std::optional<Json> object(std::string_view text);
// The object written as compact JSON; none when it cannot be written (text
// that is not UTF-8).
std::optional<std::string> data(const Json& object);
}  // namespace json_text

namespace out {
// {"t":<kind>,<pairs...>} without a newline.
std::string line(std::string_view kind, const Pairs& pairs = {});
void emit(std::string_view kind, const Pairs& pairs = {});
// {"t":"error","message":<message>}
void error(std::string_view message);
// {"t":"error","code":<code>,"message":<message>}
void coded_error(std::string_view code, std::string_view message);
// `text` and a newline, as they are.
void raw(std::string_view text);
// Bytes as they are, without a newline.
void bytes(std::string_view data);
// "voro-ai: " + text() on standard error when VORO_AI_DEBUG is set; the text
// is built only then.
void debug(const std::function<std::string()>& text);
bool debug_enabled();
// The one path to descriptor 1: all of `data` under the output lock. A
// failed write (the reader went away) ends the process at once with 0.
void write(std::string_view data);
}  // namespace out

// Ends the process with `code` at once: output is unbuffered, and no thread
// may see statics torn down under it.
[[noreturn]] void finish(int code);

}  // namespace helper
