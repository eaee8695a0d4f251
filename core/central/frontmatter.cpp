/*
 * Splits a Markdown text into its leading YAML block and its body, reads the block into an ordered
 * mapping, and rewrites one key of it. Reading first tries simple_mapping, which handles plain
 * "key: value" lines itself and gives up at the first doubt; parse then hands the whole block to
 * yaml-cpp and turns the nodes into Values with convert. Both routes type plain scalars through
 * plain_scalar, so they agree on what is a number or a text. Writing does not go through yaml-cpp:
 * set edits the block's lines, finds keys by their indentation and puts values out through scalar.
 */
#include "core/central/frontmatter.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <cstdlib>

#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/i18n.h"

namespace frontmatter {
namespace {

using central::uc::ascii_lower;

// Takes the line with or without its line break. Carriage returns are dropped too, so "---\r\n"
// ends a block, while an indented "---" does not.
bool is_end_line(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line == "---" || line == "...";
}

// The size test demands at least one character after the prefix, so a lone "+" or "0x" is no
// number.
bool all_of(std::string_view s, std::string_view chars, std::size_t from = 0) {
  return s.size() > from && s.find_first_not_of(chars, from) == std::string_view::npos;
}

// A plain scalar typed by the YAML 1.2 core schema.
Value plain_scalar(const std::string& s) {
  Value v;
  // Set before any return, so a number or boolean keeps its spelling for as_text: "0x10" stays
  // "0x10" although integer is 16.
  v.text = s;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return v;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    v.type = Value::Type::Bool;
    v.boolean = s[0] == 't' || s[0] == 'T';
    return v;
  }
  // Only the decimal integer form may carry a sign; "-0x1F" matches none of the three forms.
  const std::size_t sign = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  int base = 0;
  // Where strtoll starts: at the sign for decimal, after the prefix otherwise. "0o17" is read from
  // index 2 in base 8 and gives 15, while "007" is decimal and gives 7.
  std::size_t digits_from = 0;
  if (all_of(s, "0123456789", sign)) {
    base = 10;
    digits_from = 0;
  } else if (s.starts_with("0o") && all_of(s, "01234567", 2)) {
    base = 8;
    digits_from = 2;
  } else if (s.starts_with("0x") && all_of(s, "0123456789abcdefABCDEF", 2)) {
    base = 16;
    digits_from = 2;
  }
  if (base != 0) {
    // strtoll reports overflow through errno and leaves it alone on success, so it must be cleared
    // first. A number beyond 64 bits is not an Int and goes on to the tests below, where a decimal
    // one can still become a Real.
    errno = 0;
    const long long n = std::strtoll(s.c_str() + digits_from, nullptr, base);
    if (errno == 0) {
      v.type = Value::Type::Int;
      v.integer = n;
      return v;
    }
  }
  const std::string_view rest = std::string_view(s).substr(sign);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
    v.type = Value::Type::Real;
    v.real = s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return v;
  }
  // Compared with its sign, unlike infinity above, so "-.nan" stays a text.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    v.type = Value::Type::Real;
    v.real = std::numeric_limits<double>::quiet_NaN();
    return v;
  }
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, checked by hand:
  // strtod alone would take hexadecimal and "inf" too.
  if (text::is_decimal_number(s) && rest.find_first_of("iInN") == std::string_view::npos) {
    v.type = Value::Type::Real;
    v.real = std::strtod(s.c_str(), nullptr);
    return v;
  }
  v.type = Value::Type::Text;
  return v;
}

// Copies a node and everything below it by recursion. Null and undefined nodes reach the default
// and give a Null value without text.
Value convert(const YAML::Node& node) {
  Value v;
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      // yaml-cpp gives this tag to scalars that are not plain, which keeps a quoted "5" or "true"
      // from being typed by plain_scalar.
      if (node.Tag() == "!") {  // quoted
        v.type = Value::Type::Text;
        v.text = node.Scalar();
        return v;
      }
      return plain_scalar(node.Scalar());
    case YAML::NodeType::Sequence:
      v.type = Value::Type::List;
      for (const auto& child : node) v.list.push_back(convert(child));
      return v;
    case YAML::NodeType::Map:
      v.type = Value::Type::Map;
      for (const auto& kv : node) {
        // A key that is itself a list or a map has no scalar text, so its YAML dump stands in as
        // the key.
        std::string key = kv.first.IsScalar() ? kv.first.Scalar() : YAML::Dump(kv.first);
        // The key is typed like a value: an unquoted 1 gives the key "1" with text_key false, a
        // quoted one gives true.
        const bool text_key = kv.first.IsScalar() && convert(kv.first).type == Value::Type::Text;
        v.map.push_back({std::move(key), convert(kv.second), text_key});
      }
      return v;
    default:
      return v;
  }
}

// Counts spaces only, as YAML does not allow tabs in indentation.
std::size_t indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

bool blank(std::string_view line) { return central::uc::trim(line).empty(); }

// Whether `line` is the key line of `part`.
bool is_key_line(std::string_view line, std::size_t indent, std::string_view part) {
  // The match is exact, so a key of the same name at another depth is passed over.
  if (indentation(line) != indent) return false;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  // Blanks and quotes around the key are dropped, so name, "name" and 'name' all match the part
  // name.
  std::string_view key = central::uc::trim(line.substr(0, colon));
  while (!key.empty() && (key.front() == '"' || key.front() == '\'')) key.remove_prefix(1);
  while (!key.empty() && (key.back() == '"' || key.back() == '\'')) key.remove_suffix(1);
  return !key.empty() && key[0] != '-' && key[0] != '#' && key == part;
}

// The end of what belongs to the line at `from`: the first later line, before
// `hi`, that is not blank and is indented no deeper than `indent`.
std::size_t children_end(const std::vector<std::string>& lines, std::size_t from, std::size_t hi, std::size_t indent) {
  // Blank lines count as inside, so the result may lie after blank lines that trail the children;
  // set steps back over those.
  std::size_t i = from + 1;
  while (i < hi && (blank(lines[i]) || indentation(lines[i]) > indent)) ++i;
  return i;
}

// Cuts at every dot: "metadata.modified" gives two parts, the second read from p = 9. A dot inside
// a key cannot be escaped, and an empty path gives one empty part.
std::vector<std::string> split_parts(std::string_view key_path) {
  std::vector<std::string> parts;
  std::size_t p = 0;
  for (;;) {
    const std::size_t dot = key_path.find('.', p);
    parts.emplace_back(key_path.substr(p, dot == std::string_view::npos ? std::string_view::npos : dot - p));
    if (dot == std::string_view::npos) return parts;
    p = dot + 1;
  }
}

// The mapping of a block made only of "key: value" lines of printable ASCII
// whose values are plain scalars on their own line, as YAML reads them;
// none for anything else (comments, quotes, lists, nesting, blank lines,
// repeated keys), which goes to the YAML reader. Most agent files open with
// such a block, and the catalogue reads thousands of them.
std::optional<Mapping> simple_mapping(std::string_view block) {
  // Refused anywhere in a value, though YAML gives many of these a meaning only in some places. A
  // needless refusal costs time, not correctness, since the YAML reader then decides.
  static constexpr std::string_view kNeverInValue = "#{}[],&*!|>'\"%@`\\";
  Mapping out;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // the block's lines end with a line feed
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(end + 1);
    const std::size_t colon = line.find(": ");
    // A colon at 0 would leave an empty key, and key[0] below needs a first character.
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, colon);
    std::string_view value = line.substr(colon + 2);
    for (const char c : line) {
      // Refuses control characters, tabs and carriage returns among them, so a block with CRLF
      // line ends goes to the YAML reader. The next test adds DEL and non-ASCII bytes, whether
      // char is signed or not.
      if (c < 0x21 && c != ' ') return std::nullopt;
      if (static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
    }
    const auto key_char = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    // A leading space fails here, which is how indented lines are kept out.
    const bool letter_first = (key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z') || key[0] == '_';
    if (!letter_first || !std::all_of(key.begin(), key.end(), key_char)) return std::nullopt;
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (value.empty() || value.find_first_of(kNeverInValue) != std::string_view::npos) return std::nullopt;
    // A leading "-", "?" or ":" can be a YAML indicator, and a further ": " would read as a second
    // mapping, as in "a: b: c".
    if (value.front() == '-' || value.front() == '?' || value.front() == ':' || value.back() == ':' ||
        value.find(": ") != std::string_view::npos) {
      return std::nullopt;
    }
    Value read_key = plain_scalar(std::string(key));
    // Keys such as true or null need text_key false, which convert works out; that is why the
    // entry below can state true.
    if (read_key.type != Value::Type::Text) return std::nullopt;
    for (const Value::Entry& e : out) {
      if (e.key == key) return std::nullopt;
    }
    Value read_value = plain_scalar(std::string(value));
    if (read_value.type == Value::Type::Null) return std::nullopt;  // YAML's null node keeps no text
    out.push_back({std::string(key), std::move(read_value), true});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> Value::as_text() const {
  switch (type) {
    case Type::Bool:
    case Type::Int:
    case Type::Real:
    case Type::Text:
      return text;
    default:
      return std::nullopt;
  }
}

// Both views point into `text`, which must outlive them. For "---\n---\nHi" the block starts at 4,
// where the closing line also stands, so the block is empty and the body is "Hi".
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view text) {
  if (text.size() <= 3) return std::nullopt;
  std::size_t start = 0;
  if (text.starts_with("---\n")) start = 4;
  else if (text.starts_with("---\r\n")) start = 5;
  else return std::nullopt;
  std::size_t line = start;
  while (line < text.size()) {
    const std::size_t nl = text.find('\n', line);
    // A last line without a line feed still counts, so a text may end right at its closing line;
    // the body is then empty.
    const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    if (is_end_line(text.substr(line, next - line))) {
      return std::make_pair(text.substr(start, line - start), text.substr(next));
    }
    line = next;
  }
  return std::nullopt;
}

Parsed parse(std::string_view block) {
  Parsed out;
  if (std::optional<Mapping> simple = simple_mapping(block)) {
    out.mapping = std::move(*simple);
    return out;
  }
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(block));
  } catch (const YAML::Exception& e) {
    // yaml-cpp uses -1 for an unknown position, which would wrap to a huge number once unsigned;
    // max makes it 0.
    out.error = FrontmatterError{i18n::translate("Invalid YAML: %{e}", {{"e", e.msg}}),
                                 static_cast<std::uint32_t>(std::max(0, e.mark.line)),
                                 static_cast<std::uint32_t>(std::max(0, e.mark.column))};
    return out;
  }
  // A block with nothing but comments or blank lines loads as null and gives an empty mapping, not
  // an error.
  if (!doc.IsDefined() || doc.IsNull()) return out;
  if (!doc.IsMap()) {
    out.error = FrontmatterError{i18n::translate("the frontmatter must be a list of key: value"), 0, 0};
    return out;
  }
  out.mapping = convert(doc).map;
  return out;
}

std::string scalar(std::string_view value) {
  static constexpr std::string_view kFirst = "-?:,[]{}#&*!|>'\"%@` ";
  // YAML 1.1 readers take yes, no, on and off as booleans, so these are quoted as well. The
  // comparison uses the lowered text, which covers "No" and "NO".
  static constexpr std::array<std::string_view, 8> kWords{"~", "no", "on", "yes", "off", "true", "null", "false"};
  const std::string low = ascii_lower(value);
  // The empty test must come first, as front() and back() need a character. The others catch
  // values that would read differently when plain: " #" starts a comment, ": " a mapping, and
  // "1.0" would become a number.
  const bool quote = value.empty() || kFirst.find(value.front()) != std::string_view::npos || value.back() == ' ' ||
                     value.back() == ':' || value.find(": ") != std::string_view::npos ||
                     value.find(" #") != std::string_view::npos || value.find('\n') != std::string_view::npos ||
                     std::find(kWords.begin(), kWords.end(), low) != kWords.end() || text::is_decimal_number(value);
  if (!quote) return std::string(value);
  std::string out = "\"";
  // Line feeds are escaped too, so the result stays on one line, as set needs when it replaces a
  // key's lines by one.
  for (const char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string nested_entry(std::string_view key_path, std::string_view value) {
  const std::vector<std::string> parts = split_parts(key_path);
  std::string out;
  // Each part goes two spaces deeper and the last one carries the value: "metadata.modified" with
  // x gives "metadata:" and then "  modified: x".
  for (std::size_t d = 0; d < parts.size(); ++d) {
    out.append(2 * d, ' ');
    out += parts[d];
    out += d + 1 < parts.size() ? ":" : ": " + scalar(value);
    out += '\n';
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  if (!out.empty()) out += '\n';
  return out;
}

std::string set(std::string_view document, std::string_view key_path, std::string_view value) {
  const auto parts_of = split(document);
  // An opening line without a closing one counts as no block, so the new block goes in front of
  // the whole text.
  if (!parts_of) return "---\n" + nested_entry(key_path, value) + "---\n" + std::string(document);
  const auto [block, body] = *parts_of;

  std::vector<std::string> lines;
  for (const auto& line : text::lines(block)) lines.emplace_back(line);

  const std::vector<std::string> parts = split_parts(key_path);
  std::size_t lo = 0, hi = lines.size(), indent = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::size_t key = lo;
    while (key < hi && !is_key_line(lines[key], indent, parts[k])) ++key;
    if (key == hi) {
      // Insert the missing parts after the range's last non-blank line.
      std::string missing;
      // Joined with dots again because nested_entry splits its path itself.
      for (std::size_t m = k; m < parts.size(); ++m) missing += (m > k ? "." : "") + parts[m];
      // Stepping back keeps trailing blank lines after the new entry. Stopping at lo puts it right
      // under a parent that has no children.
      std::size_t at = hi;
      while (at > lo && blank(lines[at - 1])) --at;
      std::vector<std::string> added;
      const std::string entry = nested_entry(missing, value);
      // nested_entry writes from column 0, so its lines are shifted to the depth reached.
      for (const auto& line : text::lines(entry)) added.push_back(std::string(indent, ' ') + std::string(line));
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
      break;
    }
    const std::size_t end = children_end(lines, key, hi, indent);
    if (k + 1 == parts.size()) {
      // Blank lines after the old value stay. last never falls below key + 1, so the erase range
      // is valid, and empty, for a value on one line.
      std::size_t last = end;
      while (last > key + 1 && blank(lines[last - 1])) --last;
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(key) + 1, lines.begin() + static_cast<std::ptrdiff_t>(last));
      lines[key] = std::string(indent, ' ') + parts[k] + ": " + scalar(value);
      break;
    }
    // Only the children of the key just found are searched next, so the same name under another
    // parent is left alone.
    lo = key + 1;
    hi = end;
    std::size_t child = lo;
    while (child < hi && blank(lines[child])) ++child;
    // New lines follow the indentation the block already uses; the step of two spaces serves a
    // parent without children, where deeper is 0.
    const std::size_t deeper = child < hi ? indentation(lines[child]) : 0;
    indent = deeper > indent ? deeper : indent + 2;
  }
  return "---\n" + join_lines(lines) + "---\n" + std::string(body);
}

}  // namespace frontmatter
