/*
 * Reads and writes enumerations whose variant is named by a tag beside its fields. Reading
 * branches on the token at the cursor: an object is scanned once for its tag and then read again
 * as that variant, while an array must start with the tag and is read in one pass. Both ways
 * select the variant through read_kind, then let its emplace fill a field list through which the
 * values are stored. The spelling's kinds and the variant operations share one index, so their
 * orders must agree.
 */
#include "core/proto/tagged.h"

#include <optional>
#include <string>
#include <vector>

namespace proto::detail {
namespace {

// The variant named by the string at the cursor, which it moves past; none
// after failing the reader.
std::optional<std::size_t> read_kind(json::Reader& r, const TagSpelling& spelling) {
  if (r.peek().kind != json::TokenKind::String) {
    r.invalid_type("variant identifier");
    return std::nullopt;
  }
  // The position found here is also the index into the variant operations.
  for (std::size_t i = 0; i < spelling.kinds.size(); ++i) {
    if (spelling.kinds[i] != r.peek().text) continue;
    r.next();
    return i;
  }
  r.unknown_variant(r.peek().text, std::vector<std::string_view>(spelling.kinds.begin(), spelling.kinds.end()));
  return std::nullopt;
}

// Finds the tag wherever it stands, then reads the object again as that
// variant's record, in which the tag is an unknown key.
void read_object(json::Reader& r, std::span<const VariantOps> variants, const TagSpelling& spelling, void* whole) {
  const std::size_t start = r.position();
  std::optional<std::size_t> tag_at;
  r.next();
  while (r.peek().kind == json::TokenKind::Key) {
    const bool is_tag = r.peek().text == spelling.tag;
    // A second tag fails here, before either value is interpreted, so neither silently wins.
    if (is_tag && tag_at) return r.duplicate_field(spelling.tag);
    r.next();
    // Saved after moving past the key, so the later seek lands on the tag's value and not on its
    // name.
    if (is_tag) tag_at = r.position();
    r.skip_value();
  }
  if (!tag_at) return r.missing_field(spelling.tag);
  r.seek(*tag_at);
  const std::optional<std::size_t> i = read_kind(r, spelling);
  if (!i) return;
  // Back to the opening of the object, because fields may stand before the tag: {"width": 3,
  // "kind": "image"} needs the kind before width can be stored.
  r.seek(start);
  FieldList fields;
  variants[*i].emplace(whole, fields);
  read_record_json(r, fields, spelling.enum_name, variants[*i].name);
}

void read_array(json::Reader& r, std::span<const VariantOps> variants, const TagSpelling& spelling, void* whole) {
  const std::size_t given = r.peek().size;
  if (given == 0) return r.invalid_length(0, "internally tagged enum " + std::string(spelling.enum_name));
  r.next();
  const std::optional<std::size_t> i = read_kind(r, spelling);
  if (!i) return;
  FieldList fields;
  variants[*i].emplace(whole, fields);
  // The tag is already consumed, so field k is array element k + 1. Once the array has ended, the
  // cursor stays on its end and the remaining fields must all be or_default; the first that is not
  // reports k, the number of values present without the tag.
  for (std::size_t k = 0; k < fields.size() && !r.failed(); ++k) {
    if (r.peek().kind == json::TokenKind::EndArray) {
      if (fields[k].or_default) continue;
      return r.invalid_length(k, "struct variant " + std::string(spelling.enum_name) +
                                     "::" + std::string(variants[*i].name) + " with " +
                                     std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements"));
    }
    fields[k].ops->read_json(r, fields[k].at);
  }
  if (r.failed()) return;
  // Elements left after the last field are an error; given counts the tag too, hence the minus
  // one.
  if (r.peek().kind != json::TokenKind::EndArray) return r.invalid_length(given - 1, "fewer elements in array");
  r.next();
}

}  // namespace

// The index must be valid for both the variants and the kinds.
void write_tagged_json(json::Writer& w, std::span<const VariantOps> variants, const TagSpelling& spelling,
                       std::size_t index, const void* whole) {
  FieldList fields;
  variants[index].list(whole, fields);
  w.begin_object();
  w.key(spelling.tag);
  w.string(spelling.kinds[index]);
  for (std::size_t k = 0; k < fields.size(); ++k) {
    w.key(fields[k].name);
    fields[k].ops->write_json(w, fields[k].at);
  }
  w.end_object();
}

void read_tagged_json(json::Reader& r, std::span<const VariantOps> variants, const TagSpelling& spelling,
                      void* whole) {
  switch (r.peek().kind) {
    case json::TokenKind::Object: return read_object(r, variants, spelling, whole);
    case json::TokenKind::Array: return read_array(r, variants, spelling, whole);
    default: return r.invalid_type("internally tagged enum " + std::string(spelling.enum_name));
  }
}

}  // namespace proto::detail
