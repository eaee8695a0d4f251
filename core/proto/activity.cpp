/*
 * Provides the codecs for the activity log's types, with an extra check on entries read from JSON.
 * Nesting is measured first and the cursor put back, so an entry that is too deep fails before any
 * of its fields is filled.
 */
#include "core/proto/activity.h"

#include <algorithm>

#include "core/proto/codec.h"

namespace {

constexpr int kActivityDepth = 127;

// How deep the value at the cursor nests (0 for a scalar); the cursor stays.
int depth_at(json::Reader& r) {
  const std::size_t start = r.position();
  if (r.peek().kind != json::TokenKind::Object && r.peek().kind != json::TokenKind::Array) return 0;
  const std::size_t end = r.peek().end;
  int depth = 0, deepest = 0;
  // For {"at":1,"kind":{"Note":{"text":"x"}}} the depth climbs to 3 at the innermost object, then
  // falls back to 0.
  for (std::size_t at = start; at <= end; ++at) {
    r.seek(at);
    switch (r.peek().kind) {
      case json::TokenKind::Object:
      case json::TokenKind::Array: deepest = std::max(deepest, ++depth); break;
      case json::TokenKind::EndObject:
      case json::TokenKind::EndArray: --depth; break;
      default: break;
    }
  }
  // The record reader has to start at the entry's opening bracket.
  r.seek(start);
  return deepest;
}

}  // namespace

template <>
void proto::Codec<proto::ActivityEntry>::read_json(json::Reader& r, proto::ActivityEntry& value) {
  if (depth_at(r) > kActivityDepth) return r.fail("recursion limit exceeded");
  detail::FieldList fields;
  detail::reflect(value, fields);
  detail::read_record_json(r, fields, {}, proto::ActivityEntry::voro_name);
}

VORO_CODEC(proto::Typist);
VORO_CODEC(proto::ActivityKind);
VORO_CODEC(proto::ActivityEntry);
VORO_CODEC(proto::Lane);
VORO_CODEC(proto::SearchHit);
