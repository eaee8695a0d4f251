/*
 * Walks a parsed frontmatter one dotted part at a time, going down into a nested mapping for each
 * part but the last, and renders the scalar found there as text. The text lookup builds on the
 * pointer lookup, whose result points into the caller's mapping and is valid only as long as that
 * is.
 */
#include "core/central/value.h"

namespace central {

const frontmatter::Value* value_at(const frontmatter::Mapping& mapping, std::string_view key) {
  const frontmatter::Mapping* current = &mapping;
  const frontmatter::Value* found = nullptr;
  for (std::size_t from = 0;;) {
    const std::size_t dot = key.find('.', from);
    const std::string_view part = key.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (current == nullptr) return nullptr;
    found = nullptr;
    for (const frontmatter::Value::Entry& entry : *current) {
      if (entry.text_key && entry.key == part) {
        found = &entry.value;
        break;
      }
    }
    if (found == nullptr || dot == std::string_view::npos) return found;
    // For "metadata.type" with a plain text under "metadata", this null makes the next round
    // return nullptr.
    current = found->type == frontmatter::Value::Type::Map ? &found->map : nullptr;
    from = dot + 1;
  }
}

std::optional<std::string> value_text(const frontmatter::Mapping& mapping, std::string_view key) {
  const frontmatter::Value* v = value_at(mapping, key);
  if (v == nullptr) return std::nullopt;
  using Type = frontmatter::Value::Type;
  switch (v->type) {
    case Type::Text:
    case Type::Real: return v->text;
    case Type::Int: return std::to_string(v->integer);
    case Type::Bool: return v->boolean ? "true" : "false";
    default: return std::nullopt;
  }
}

}  // namespace central
