// core/proto/masked.h: debug texts of records that carry secret values. A
// record whose text must not show some values gives itself a voro_debug
// (core/proto/record.h) that calls debug_masking_maps. For .cpp files only:
// it needs core/proto/codec.h.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "core/proto/codec.h"

namespace proto {

// What a debug text shows in place of a secret value.
inline constexpr std::string_view kMasked = "<masked>";

namespace detail {
void debug_record_masking(DebugWriter& d, const FieldList& fields, std::string_view name,
                          std::initializer_list<const std::map<std::string, std::string>*> maps);
}  // namespace detail

// The debug text that `record` would have, except that each of `maps` (members
// of `record`) shows its keys with every value replaced by kMasked.
template <class R>
void debug_masking_maps(DebugWriter& d, const R& record,
                        std::initializer_list<const std::map<std::string, std::string>*> maps) {
  detail::FieldList fields;
  detail::reflect(record, fields);
  detail::debug_record_masking(d, fields, R::voro_name, maps);
}

}  // namespace proto
