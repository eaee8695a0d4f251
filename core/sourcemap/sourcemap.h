// core/sourcemap/sourcemap.h: JavaScript source maps (revision 3, plain and
// index maps): the map reference at the end of a script, the parsed map,
// the source line of a generated position, and source paths cleaned into
// project-relative ones. Errors are plain message texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace sourcemap {

struct Mapping {
  std::int32_t generated_column = 0;
  std::uint32_t source = 0;  // index into SourceMap::sources; the lookup checks it
  std::int32_t source_line = 0;
  std::int32_t source_column = 0;

  friend bool operator==(const Mapping&, const Mapping&) = default;
};

struct SourceMap {
  std::vector<std::string> sources;
  // By 0-based generated line, each sorted stably by generated column.
  std::vector<std::vector<Mapping>> lines;

  // The source index and 0-based source line covering the position: the last
  // mapping of the line at or before the column; none when there is none or
  // its source index is out of range.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> lookup(std::uint32_t line, std::uint32_t column) const;
};

// The value of the last "//# sourceMappingURL=" comment (else of the last
// "//@ sourceMappingURL=") in the last 4096 bytes of the script, trimmed;
// none when there is none or it is blank.
std::optional<std::string_view> mapping_url(std::string_view script);

// The map of a plain or index map's JSON text; errors: "unreadable source map:
// <reason>", "number too large in the mapping", "invalid character in the
// mapping: <c>", "mapeamento cortado".
Result<SourceMap> parse(std::string_view text);

// Adds one map object's sources and mappings, generated positions shifted by
// the offsets (the column offset on the first line only).
Status parse_source_map(const nlohmann::json& object, std::uint32_t line_offset, std::uint32_t column_offset,
                        SourceMap& map);

// "webpack://", "[project]/", "file://", "/@fs", queries, fragments and
// leading "./" removed.
std::string clean_source(std::string_view source);

}  // namespace sourcemap
