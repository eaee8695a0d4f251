// core/proto/tagged.h: the JSON form of an enumeration with data whose
// variant is named by one member of its own object ({"kind": "image", ...}),
// beside the variant's fields, rather than by an enclosing key. The tag
// may stand anywhere in the object; the array form starts with it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/json.h"
#include "core/proto/reflect.h"

namespace proto::detail {

// How one internally tagged enumeration is spelled: its name for error
// texts, the member that holds the tag, and each variant's tag in variant
// order.
struct TagSpelling {
  std::string_view enum_name;
  std::string_view tag;
  std::span<const std::string_view> kinds;
};

// The tag first, then the fields of the variant `index` of `whole`.
void write_tagged_json(json::Writer& w, std::span<const VariantOps> variants, const TagSpelling& spelling,
                       std::size_t index, const void* whole);
// An object with the tag anywhere in it, or an array whose first element is
// the tag and the rest the variant's values in order (only or_default fields
// may be left off the end).
void read_tagged_json(json::Reader& r, std::span<const VariantOps> variants, const TagSpelling& spelling,
                      void* whole);

}  // namespace proto::detail
