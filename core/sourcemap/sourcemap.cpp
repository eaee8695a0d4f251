/*
 * Turns the JSON of a source map into lists of mappings per generated line and finds the source
 * line behind a generated position. parse() hands the document, or the map of each section, to
 * parse_source_map(), which appends the sources and runs a Decoder over the mappings text.
 * Sections fill one shared SourceMap, so source indexes are shifted by the number of sources
 * already there. The lines are sorted once everything is decoded, and lookup() needs that order
 * for its binary search. An error in one section ends the whole parse.
 */
#include "core/sourcemap/sourcemap.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/proto/text.h"

namespace sourcemap {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kTail = 4096;
// Thirteen digits of five bits put the last one at shift 60; a fourteenth would shift a 64-bit
// value by 65, which is undefined.
constexpr int kMaxDigits = 13;
// Generated lines a map may reach: an offset or a run of ";" beyond this is
// no script's, and would only cost memory.
constexpr std::int64_t kMaxLines = std::int64_t{1} << 24;

// Maps a byte to its Base64 value, or to -1 outside the alphabet. The index is cast to unsigned
// char because a plain char may be negative.
constexpr std::array<std::int8_t, 256> make_digits() {
  std::array<std::int8_t, 256> d{};
  for (auto& v : d) v = -1;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) d[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return d;
}
constexpr std::array<std::int8_t, 256> kDigits = make_digits();

// The byte as the character of that code point.
std::string shown(unsigned char c) {
  // From 0x80 up the byte becomes two UTF-8 bytes, which keeps the error message valid UTF-8: 0xE9
  // gives 0xC3 0xA9.
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  return {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
}

// A missing offset, one that is no object, and a negative or fractional number all count as 0.
std::uint32_t offset_of(const Json& section, const char* key) {
  auto offset = section.find("offset");
  if (offset == section.end() || !offset->is_object()) return 0;
  auto v = offset->find(key);
  if (v == offset->end()) return 0;
  if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v->get<std::int64_t>());
  return 0;
}

// Wrapping addition, as a 64-bit accumulator of any map may overflow.
std::int64_t add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Decodes the mappings of one map in a single run. The source, source line and source column are
// running totals over the whole text, while the generated column starts again on each line. It
// keeps a view of the text and a reference to the map, so both must outlive it.
class Decoder {
 public:
  Decoder(std::string_view text, std::uint32_t line_offset, std::uint32_t column_offset, std::uint32_t base,
          SourceMap& map)
      : s_(text), line_offset_(line_offset), column_offset_(column_offset), base_(base), map_(map) {}

  Status run() {
    std::int64_t line = line_offset_;
    std::int64_t column = 0;
    std::size_t i = 0;
    const std::size_t n = s_.size();
    // Room for every line and, per line, every segment, so that nothing is
    // moved while the lists grow.
    const auto breaks = static_cast<std::int64_t>(std::count(s_.begin(), s_.end(), ';'));
    // Past the limit nothing is reserved, so a text full of ";" cannot claim memory before the
    // check in the loop.
    if (line + breaks < kMaxLines) map_.lines.reserve(static_cast<std::size_t>(line + breaks + 1));
    std::int64_t reserved_line = -1;
    while (i < n) {
      const char c = s_[i];
      if (c == ';') {
        ++line;
        column = 0;
        ++i;
        continue;
      }
      if (c == ',') {
        ++i;
        continue;
      }
      std::int64_t values[5];
      int count = 0;
      // The character at i is neither "," nor ";" here, so at least one value is read and
      // values[0] is set.
      while (count < 5 && i < n && s_[i] != ',' && s_[i] != ';') {
        Result<std::int64_t> v = value(i);
        if (!v) return std::move(v).error();
        values[count++] = *v;
      }
      column = add(column, values[0]);
      // With fewer than four values the segment names no source position. It still moves the
      // column, on which the next segments of the line build.
      if (count < 4) continue;
      source_ = add(source_, values[1]);
      source_line_ = add(source_line_, values[2]);
      source_column_ = add(source_column_, values[3]);
      // The limit is tested only when a mapping is about to need the line, and before the resize
      // that would allocate it.
      if (line >= kMaxLines) return Error("the mapping reaches too many lines");
      if (static_cast<std::size_t>(line) >= map_.lines.size()) map_.lines.resize(static_cast<std::size_t>(line) + 1);
      // Done once per line, at its first segment with a source: one place for this segment and one
      // for each comma left. The list may already hold mappings when an earlier section ended on
      // this line.
      if (reserved_line != line) {
        reserved_line = line;
        const std::size_t end = std::min(s_.find(';', i), n);
        auto& list = map_.lines[static_cast<std::size_t>(line)];
        list.reserve(list.size() + 1 + static_cast<std::size_t>(std::count(s_.begin() + static_cast<long>(i), s_.begin() + static_cast<long>(end), ',')));
      }
      // The offset goes into a separate value; added to `column` itself it would be counted again
      // in the following segments.
      const std::int64_t shifted = add(column, line == line_offset_ ? column_offset_ : 0);
      // A negative total drops this mapping only. The totals are kept, so later differences can
      // bring them back into range.
      if (source_ < 0 || source_line_ < 0 || source_column_ < 0 || shifted < 0) continue;
      map_.lines[static_cast<std::size_t>(line)].push_back(
          Mapping{static_cast<std::int32_t>(static_cast<std::uint32_t>(shifted)),
                  static_cast<std::uint32_t>(add(base_, source_)),
                  static_cast<std::int32_t>(static_cast<std::uint32_t>(source_line_)),
                  static_cast<std::int32_t>(static_cast<std::uint32_t>(source_column_))});
    }
    return {};
  }

 private:
  // One Base64 VLQ value starting at i.
  Result<std::int64_t> value(std::size_t& i) {
    std::uint64_t bits = 0;
    int shift = 0;
    // Each digit carries five bits, lowest first, and its bit 32 says that another follows. The
    // lowest bit of the result is the sign: "gB" is 0 + (1 << 5) = 32, halved to 16, and "D" is 3,
    // which gives -1.
    for (int digits = 0;; ++digits) {
      if (i >= s_.size()) return Error("mapeamento cortado");
      const auto c = static_cast<unsigned char>(s_[i]);
      const std::int8_t d = kDigits[c];
      if (d < 0) return Error("invalid character in the mapping: " + shown(c));
      if (digits == kMaxDigits) return Error("number too large in the mapping");
      ++i;
      bits |= static_cast<std::uint64_t>(d & 31) << shift;
      shift += 5;
      if ((d & 32) == 0) break;
    }
    const auto magnitude = static_cast<std::int64_t>(bits >> 1);
    // The magnitude is at most 2^63 - 1 after the shift, so the negation cannot overflow.
    return (bits & 1) ? -magnitude : magnitude;
  }

  std::string_view s_;
  std::int64_t line_offset_;
  std::int64_t column_offset_;
  std::int64_t base_;
  SourceMap& map_;
  std::int64_t source_ = 0, source_line_ = 0, source_column_ = 0;
};

}  // namespace

// The result is a view into `script`, so it lasts only as long as that text.
std::optional<std::string_view> mapping_url(std::string_view script) {
  std::string_view tail = script;
  if (tail.size() > kTail) {
    // The cut may fall inside a UTF-8 character; its continuation bytes are skipped so that the
    // tail starts on a whole one.
    std::size_t start = tail.size() - kTail;
    while (start < tail.size() && (static_cast<unsigned char>(tail[start]) & 0xC0) == 0x80) ++start;
    tail = tail.substr(start);
  }
  std::string_view marker = "//# sourceMappingURL=";
  std::size_t at = tail.rfind(marker);
  if (at == std::string_view::npos) {
    marker = "//@ sourceMappingURL=";
    at = tail.rfind(marker);
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = tail.substr(at + marker.size());
  if (const std::size_t lf = rest.find('\n'); lf != std::string_view::npos) {
    rest = rest.substr(0, lf);
    if (rest.ends_with('\r')) rest.remove_suffix(1);
  }
  rest = proto::trim(rest);
  if (rest.empty()) return std::nullopt;
  return rest;
}

Status parse_source_map(const Json& object, std::uint32_t line_offset, std::uint32_t column_offset, SourceMap& map) {
  std::optional<std::string> root;
  if (auto r = object.find("sourceRoot"); r != object.end() && r->is_string() && !r->get_ref<const std::string&>().empty()) {
    std::string text = r->get<std::string>();
    while (!text.empty() && text.back() == '/') text.pop_back();
    // Ending slashes are reduced to one: "src//" becomes "src/", and a root of "/" stays "/".
    root = text + "/";
  }
  // Must be read before this map's own sources are added. With 3 sources already present, index 1
  // of this map becomes 4.
  const auto base = static_cast<std::uint32_t>(map.sources.size());
  if (auto sources = object.find("sources"); sources != object.end() && sources->is_array()) {
    for (const Json& s : *sources) {
      // An entry that is no string still takes a place, or the indexes after it would point to the
      // wrong source.
      std::string source = s.is_string() ? s.get<std::string>() : std::string();
      // A source with a scheme or a leading "/" is already absolute and takes no root.
      if (root && source.find("://") == std::string::npos && (source.empty() || source.front() != '/')) {
        source = *root + source;
      }
      map.sources.push_back(std::move(source));
    }
  }
  std::string_view mappings;
  if (auto m = object.find("mappings"); m != object.end() && m->is_string()) mappings = m->get_ref<const std::string&>();
  return Decoder(mappings, line_offset, column_offset, base, map).run();
}

Result<SourceMap> parse(std::string_view text) {
  // This read reports bad JSON as a discarded value instead of throwing. The text is read a second
  // time only to get the message.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    // The reader's own words for what went wrong.
    try {
      Json again = Json::parse(text);
    } catch (const Json::exception& e) {
      return Error(std::string("unreadable source map: ") + e.what());
    }
    return Error("unreadable source map: not JSON");
  }
  // Valid JSON that is no object leaves this map empty and is not an error.
  SourceMap map;
  auto sections = doc.is_object() ? doc.find("sections") : doc.end();
  if (doc.is_object() && sections != doc.end() && sections->is_array()) {
    for (const Json& section : *sections) {
      if (!section.is_object()) continue;
      auto m = section.find("map");
      if (m == section.end() || !m->is_object()) continue;
      VORO_TRY_STATUS(parse_source_map(*m, offset_of(section, "line"), offset_of(section, "column"), map));
    }
  } else if (doc.is_object()) {
    VORO_TRY_STATUS(parse_source_map(doc, 0, 0, map));
  }
  for (auto& line : map.lines) {
    // Stability matters for mappings at the same column: they keep their order in the text, and
    // lookup() takes the last of them.
    std::stable_sort(line.begin(), line.end(),
                     [](const Mapping& a, const Mapping& b) { return a.generated_column < b.generated_column; });
  }
  return map;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> SourceMap::lookup(std::uint32_t line, std::uint32_t column) const {
  if (line >= lines.size() || lines[line].empty()) return std::nullopt;
  const std::vector<Mapping>& list = lines[line];
  // Finds the first mapping beyond the column; the one before it covers the position. With
  // mappings at 0, 10 and 20, column 15 stops at 20 and yields the one at 10.
  auto after = std::upper_bound(list.begin(), list.end(), column, [](std::uint32_t c, const Mapping& m) {
    return c < static_cast<std::uint32_t>(m.generated_column);
  });
  if (after == list.begin()) return std::nullopt;
  const Mapping& m = *(after - 1);
  if (m.source >= sources.size()) return std::nullopt;
  return std::pair{m.source, static_cast<std::uint32_t>(m.source_line)};
}

std::string clean_source(std::string_view source) {
  std::string_view s = proto::trim(source);
  if (s.starts_with("webpack://")) {
    s.remove_prefix(10);
    if (const std::size_t dot = s.find("/./"); dot != std::string_view::npos) {
      s.remove_prefix(dot + 3);
    } else {
      while (s.starts_with('/')) s.remove_prefix(1);
    }
  } else if (const std::size_t project = s.find("[project]/"); project != std::string_view::npos) {
    s.remove_prefix(project + 10);
  } else if (s.starts_with("file://")) {
    s.remove_prefix(7);
  }
  if (s.starts_with("/@fs")) s.remove_prefix(4);
  if (const std::size_t cut = s.find_first_of("?#"); cut != std::string_view::npos) s = s.substr(0, cut);
  while (s.starts_with("./")) s.remove_prefix(2);
  return std::string(s);
}

}  // namespace sourcemap
