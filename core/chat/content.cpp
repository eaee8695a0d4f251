// core/chat/content.cpp: content lists, file-change events and digit runs.
#include "core/chat/content.h"

#include <nlohmann/json.hpp>

#include "core/chat/edits.h"
#include "core/chat/texts.h"

namespace chat {
namespace {

using Json = nlohmann::ordered_json;

// The element's "text" when it is a string.
const std::string* text_of(const Json& element) {
  if (!element.is_object()) return nullptr;
  const auto it = element.find("text");
  // Points at the string inside the JSON value instead of copying it; the views built by the
  // callers rely on that.
  return it != element.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::vector<std::string_view> text_parts(const Json& blocks) {
  std::vector<std::string_view> out;
  if (!blocks.is_array()) return out;
  for (const Json& element : blocks)
    if (const std::string* text = text_of(element)) out.emplace_back(*text);
  return out;
}

std::vector<std::string_view> output_texts(const Json* blocks) {
  std::vector<std::string_view> out;
  if (blocks == nullptr || !blocks->is_array()) return out;
  for (const Json& element : *blocks) {
    if (!element.is_object()) continue;
    const auto type = element.find("type");
    if (type == element.end() || !type->is_string() || *type != "output_text") continue;
    const std::string* text = text_of(element);
    // An entry is kept even without a text, so the result has one entry per matching element.
    out.emplace_back(text ? std::string_view(*text) : std::string_view());
  }
  return out;
}

// Unlike text_parts, this keeps a place for every element, even one that is not an object, so
// positions match those of the array.
std::vector<std::string_view> texts_or_empty(const Json* blocks) {
  std::vector<std::string_view> out;
  if (blocks == nullptr || !blocks->is_array()) return out;
  for (const Json& element : *blocks) {
    const std::string* text = text_of(element);
    out.emplace_back(text ? std::string_view(*text) : std::string_view());
  }
  return out;
}

std::vector<ToolCall> patch_calls(const Json* changes, const Json& event, bool ok) {
  std::vector<ToolCall> calls;
  // A missing or mistyped change list gives no calls rather than an error.
  if (changes == nullptr || !changes->is_object()) return calls;
  std::string stderr_text;
  if (event.is_object()) {
    const auto it = event.find("stderr");
    if (it != event.end() && it->is_string()) stderr_text = it->get<std::string>();
  }
  // Clipped once, then repeated on each file's call, since the event has a single error text for
  // all of them.
  const std::string output = clip_output(stderr_text);
  // The ordered JSON type keeps the members as written, so the calls follow the order of the
  // event. The id is left empty for the caller to fill.
  for (const auto& [path, change] : changes->items())
    calls.push_back(ToolCall{"", "apply_patch", diff_view(path, change), ToolResult{ok, output, {}, {}, {}}});
  return calls;
}

std::optional<std::size_t> digits_end(std::string_view text) {
  // The range is compared directly, so no locale plays a part and any non-ASCII byte ends the run:
  // "42ab" gives 2, "x" gives 0 and "42" gives none.
  for (std::size_t at = 0; at < text.size(); ++at)
    if (text[at] < '0' || text[at] > '9') return at;
  return std::nullopt;
}

}  // namespace chat
