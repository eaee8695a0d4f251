/*
 * Writes and reads a card's body as one JSON object tagged by "kind", using the variant table
 * shared with the generic codec, and compiles the card codecs.
 */
#include "core/proto/show.h"

#include "core/proto/codec.h"
#include "core/proto/tagged.h"

namespace {

const auto& body_variants() { return proto::detail::VariantTables<show::Body>::info.variants; }

// Kinds pair with variants by position: Table, the second variant, takes "table", so both lists
// must change together.
constexpr proto::detail::TagSpelling kBodyTag{show::Body::voro_name, "kind", show::kBodyKinds};

}  // namespace

template <>
void proto::Codec<show::Body>::write_json(json::Writer& w, const show::Body& body) {
  proto::detail::write_tagged_json(w, body_variants(), kBodyTag, body.index(), &body);
}

template <>
void proto::Codec<show::Body>::read_json(json::Reader& r, show::Body& body) {
  proto::detail::read_tagged_json(r, body_variants(), kBodyTag, &body);
}

VORO_CODEC(show::Series);
VORO_CODEC(show::Choice);
VORO_CODEC(show::GalleryItem);
VORO_CODEC(show::AuditShot);
VORO_CODEC(show::Body);
VORO_CODEC(show::Show);
