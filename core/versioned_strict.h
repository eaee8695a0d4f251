// core/versioned_strict.h: versioned::load for files that refuse a key given
// twice in one object. The plain loader keeps the last of them, which files
// written before keys were checked rely on; a file whose format says a
// repeated key is an error loads through these instead, and one that has
// such a key is set aside as unreadable like any other damaged file.
#pragma once

#include "core/versioned.h"

namespace versioned {

// load_value, refusing a repeated key (or nesting deeper than json::kMaxDepth).
Result<bool> load_value_refusing_repeats(const path& p, std::uint32_t version, const Migrate& migrate,
                                         const ReadRecord& read);

// load, refusing a repeated key.
template <class T, class FromJson>
Result<std::optional<T>> load_refusing_repeats(const path& p, std::uint32_t version, const Migrate& migrate,
                                               FromJson&& from_json) {
  std::optional<T> record;
  Result<bool> found = load_value_refusing_repeats(p, version, migrate, [&](const Json& value) -> Status {
    Result<T> read = from_json(value);
    if (!read) return std::move(read).error();
    record = std::move(read).value();
    return {};
  });
  if (!found) return std::move(found).error();
  return record;
}

}  // namespace versioned
