// cli/tests/daemon/browser/inspect/map_text.h: source maps written by hand
// for the tests: Base64 VLQ segments from absolute positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/vlq.h"

namespace map_text {

using test_support::vlq;

// One segment at a generated column of one generated line, from a source
// index and a source line (all from 0).
struct Segment {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t source = 0;
  std::uint32_t source_line = 0;
};

// The "mappings" text of segments given in generated order.
inline std::string mappings(const std::vector<Segment>& segments) {
  std::string out;
  std::uint32_t line = 0;
  std::int64_t column = 0, source = 0, source_line = 0;
  bool first = true;
  for (const Segment& s : segments) {
    while (line < s.line) {
      out += ';';
      ++line;
      column = 0;
      first = true;
    }
    if (!first) out += ',';
    first = false;
    out += vlq(s.column - column) + vlq(s.source - source) + vlq(s.source_line - source_line) + vlq(0);
    column = s.column;
    source = s.source;
    source_line = s.source_line;
  }
  return out;
}

inline std::string map_json(const std::vector<std::string>& sources, const std::vector<Segment>& segments) {
  return nlohmann::json{{"version", 3}, {"sources", sources}, {"mappings", mappings(segments)}}.dump();
}

}  // namespace map_text
