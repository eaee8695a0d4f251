#include "core/proto/show.h"

#include <optional>
#include <string>
#include <vector>

#include "core/proto/codec.h"

namespace {

using proto::detail::FieldList;

const auto& body_variants() { return proto::detail::VariantTables<show::Body>::info.variants; }

// The variant named by the string at the cursor, which it moves past; none
// after failing the reader.
std::optional<std::size_t> read_kind(json::Reader& r) {
  if (r.peek().kind != json::TokenKind::String) {
    r.invalid_type("variant identifier");
    return std::nullopt;
  }
  for (std::size_t i = 0; i < show::kBodyKinds.size(); ++i) {
    if (show::kBodyKinds[i] != r.peek().text) continue;
    r.next();
    return i;
  }
  r.unknown_variant(r.peek().text, std::vector<std::string_view>(show::kBodyKinds.begin(), show::kBodyKinds.end()));
  return std::nullopt;
}

// {"kind": ..., fields...}: finds "kind" wherever it stands, then reads the
// object again as that variant's record, in which "kind" is an unknown key.
void read_object(json::Reader& r, show::Body& body) {
  const std::size_t start = r.position();
  std::optional<std::size_t> kind_at;
  r.next();
  while (r.peek().kind == json::TokenKind::Key) {
    const bool is_kind = r.peek().text == "kind";
    if (is_kind && kind_at) return r.duplicate_field("kind");
    r.next();
    if (is_kind) kind_at = r.position();
    r.skip_value();
  }
  if (!kind_at) return r.missing_field("kind");
  r.seek(*kind_at);
  const std::optional<std::size_t> i = read_kind(r);
  if (!i) return;
  r.seek(start);
  FieldList fields;
  body_variants()[*i].emplace(&body, fields);
  proto::detail::read_record_json(r, fields, show::Body::voro_name, body_variants()[*i].name);
}

// ["kind", field values in order...]; only or_default fields may be left off the end.
void read_array(json::Reader& r, show::Body& body) {
  const std::size_t given = r.peek().size;
  if (given == 0) return r.invalid_length(0, "internally tagged enum Body");
  r.next();
  const std::optional<std::size_t> i = read_kind(r);
  if (!i) return;
  FieldList fields;
  body_variants()[*i].emplace(&body, fields);
  for (std::size_t k = 0; k < fields.size() && !r.failed(); ++k) {
    if (r.peek().kind == json::TokenKind::EndArray) {
      if (fields[k].or_default) continue;
      return r.invalid_length(k, "struct variant Body::" + std::string(body_variants()[*i].name) + " with " +
                                     std::to_string(fields.size()) + " elements");
    }
    fields[k].ops->read_json(r, fields[k].at);
  }
  if (r.failed()) return;
  if (r.peek().kind != json::TokenKind::EndArray) return r.invalid_length(given - 1, "fewer elements in array");
  r.next();
}

}  // namespace

template <>
void proto::Codec<show::Body>::write_json(json::Writer& w, const show::Body& body) {
  const std::size_t i = body.index();
  FieldList fields;
  body_variants()[i].list(&body, fields);
  w.begin_object();
  w.key("kind");
  w.string(show::kBodyKinds[i]);
  for (std::size_t k = 0; k < fields.size(); ++k) {
    w.key(fields[k].name);
    fields[k].ops->write_json(w, fields[k].at);
  }
  w.end_object();
}

template <>
void proto::Codec<show::Body>::read_json(json::Reader& r, show::Body& body) {
  switch (r.peek().kind) {
    case json::TokenKind::Object: return read_object(r, body);
    case json::TokenKind::Array: return read_array(r, body);
    default: return r.invalid_type("internally tagged enum Body");
  }
}

VORO_CODEC(show::Series);
VORO_CODEC(show::Choice);
VORO_CODEC(show::GalleryItem);
VORO_CODEC(show::AuditShot);
VORO_CODEC(show::Body);
VORO_CODEC(show::Show);
