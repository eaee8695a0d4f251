/*
 * Writes a record's debug text field by field, using each field's own debug operation unless the
 * field is one of the maps to mask.
 */
#include "core/proto/masked.h"

#include <algorithm>

namespace proto::detail {
namespace {

void debug_masked_map(DebugWriter& d, const std::map<std::string, std::string>& map) {
  d.begin_map();
  for (const auto& entry : map) {
    d.key();
    d.quoted(entry.first);
    d.value();
    d.atom(kMasked);
  }
  d.end_map();
}

}  // namespace

void debug_record_masking(DebugWriter& d, const FieldList& fields, std::string_view name,
                          std::initializer_list<const std::map<std::string, std::string>*> maps) {
  d.begin_struct(name);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    d.field(fields[i].name);
    // Matches by address, not by content or name, so `maps` must point at the record's own
    // members; a pointer to a copy matches no field.
    const auto* masked = std::find(maps.begin(), maps.end(), fields[i].at);
    if (masked != maps.end()) debug_masked_map(d, **masked);
    else fields[i].ops->debug(d, fields[i].at);
  }
  d.end_struct();
}

}  // namespace proto::detail
