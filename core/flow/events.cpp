/*
 * Turns one JSON message about a user's action into a FlowEvent, or into nothing when a part it
 * needs is missing or of the wrong type. parse_event reads the kind first, then the target, and
 * for a fill classifies the field before it looks at the value, because the class decides whether
 * the value is read. The functions share no state; sealed_shape takes a finished event and strips
 * it further.
 */
#include "core/flow/events.h"

#include <cctype>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/browser_guard/fields.h"
#include "core/proto/text.h"

namespace flows {
namespace {

using Json = nlohmann::ordered_json;

// A member that is absent and one that is not a string both read as "", so callers test for empty
// and need no type check of their own.
std::string message_text(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_event_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string clean_text(std::string_view text, std::size_t max) {
  std::string joined;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_event_space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_event_space(text[at])) ++at;
    if (at > start) {
      // The space goes in before the second and later words, so the ends need no trimming: "  a \n
      // b " becomes "a b". The cut to max comes last and counts the cleaned text.
      if (!joined.empty()) joined += ' ';
      joined.append(text, start, at - start);
    }
  }
  return proto::truncate(joined, max);
}

FieldKind field_kind(std::string_view role, std::string_view type, std::string_view autocomplete) {
  // Protection is settled before the role, so a field the guard calls a password stays Password
  // even when its role says checkbox.
  const std::uint8_t protection = guard::field_protection(type, autocomplete);
  if (protection == guard::kPassword) return FieldKind::Password;
  if (protection < guard::kNotProtected) return FieldKind::Sensitive;
  if (role == "radio" || role == "switch" || role == "checkbox" || type == "radio" || type == "checkbox") {
    return FieldKind::Toggle;
  }
  if (ascii_lower(type) == "email") return FieldKind::Identity;
  // An autocomplete value may hold several tokens: "section-a username" still makes the field an
  // Identity.
  std::istringstream tokens(ascii_lower(autocomplete));
  for (std::string token; tokens >> token;) {
    if (token == "email" || token == "username") return FieldKind::Identity;
  }
  return FieldKind::Plain;
}

std::optional<flow::Target> parse_event_target(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  flow::Target target{clean_text(message_text(message, "role"), kRoleMax), clean_text(message_text(message, "name"), kNameMax)};
  if (target.role.empty()) return std::nullopt;
  return target;
}

std::optional<FlowEvent> parse_event(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  auto k = message.find("k");
  if (k == message.end() || !k->is_string()) return std::nullopt;
  const std::string kind = k->get<std::string>();
  if (kind == "notice") {
    std::string text = clean_text(message_text(message, "text"), kNoticeMax);
    if (text.empty()) return std::nullopt;
    return FlowEvent{FlowEvent::Notice{std::move(text)}};
  }
  if (kind != "click" && kind != "enter" && kind != "fill") return std::nullopt;
  std::optional<flow::Target> target = parse_event_target(message);
  if (!target) return std::nullopt;
  if (kind == "click") {
    // A click without a name is dropped, while Enter and fill go on with an empty one.
    if (target->name.empty()) return std::nullopt;
    return FlowEvent{FlowEvent::Click{std::move(*target)}};
  }
  if (kind == "enter") return FlowEvent{FlowEvent::Enter{std::move(*target)}};
  const FieldKind field = field_kind(target->role, message_text(message, "type"), message_text(message, "auto"));
  FlowEvent::Fill fill{std::move(*target), std::nullopt, field};
  // A secret fill is kept without a value and its "value" member is not looked up. Any other fill
  // is dropped when the value is missing or not a string; an empty string counts as a value.
  if (!secret_kind(field)) {
    auto value = message.find("value");
    if (value == message.end() || !value->is_string()) return std::nullopt;
    fill.value = proto::truncate(value->get<std::string>(), kValueMax);
  }
  return FlowEvent{std::move(fill)};
}

std::optional<FlowEvent> sealed_shape(FlowEvent event) {
  if (std::holds_alternative<FlowEvent::Notice>(event.kind)) return std::nullopt;
  // A toggle's value is a state and not typed text, so it stays.
  if (auto* fill = std::get_if<FlowEvent::Fill>(&event.kind); fill && fill->kind != FieldKind::Toggle) {
    fill->value.reset();
  }
  return event;
}

}  // namespace flows
