// The TOML 1.0 reader behind toml_read::read, with the few additions of 1.1
// behind Options::toml_1_1. One pass over the text, in
// order: every key and value keeps the bytes it occupies as it is read, so
// nothing is turned back from (line, column) places, and strings are views
// of the text unless an escape or a CRLF makes them differ from it.
//
// Nodes live in one vector and name each other by index, so a table can grow
// while a header or dotted key still points into it; keys are found through
// one hash index over (table, name). The finished nodes are copied out into
// the plain values of core/toml.h at the end.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "core/toml.h"

namespace toml_read {
namespace {

using i18n::translate;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// As deep as values may nest (each array, inline table and scalar counts one).
constexpr int kMaxDepth = 256;
// As deep as tables and arrays may nest in all, dotted keys and headers
// included, so that copying the tree out never runs out of stack.
constexpr std::uint32_t kMaxNesting = 1024;

// How a table or array came to be.
enum Flag : std::uint8_t {
  kInline = 1,      // { ... }
  kImplicit = 2,    // a parent named by a [a.b] header, not yet defined itself
  kDotted = 4,      // made by a dotted key
  kTableArray = 8,  // made of [[name]] headers
};

// Bytes of the text, or of the reader's pool when an escape changed them.
struct Ref {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  bool pooled = false;
};

struct Node {
  Kind kind = Kind::Table;
  std::uint8_t flags = 0;
  text::Position at;
  Span span;
  // As the entry of a table.
  Ref key;
  text::Position key_at;
  Span key_span;
  // Children of a table or an array, in order.
  std::uint32_t first = kNone;
  std::uint32_t last = kNone;
  std::uint32_t next = kNone;
  std::uint32_t count = 0;
  Ref str;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
};

// One part of a (dotted) key.
struct Part {
  Ref name;
  Span span;
  text::Position at;
};

bool is_bare(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Control characters other than tab may not be written in strings or comments.
bool is_control(int c) { return (c < 0x20 && c != '\t') || c == 0x7F; }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at `s[i]`, or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned c1 = b(1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // a surrogate
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned c1 = b(1);
    if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // past U+10FFFF
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

class Reader {
 public:
  Reader(std::string_view text, Options options) : s_(text), v11_(options.toml_1_1) {}
  Document run();

 private:
  // --- reading characters
  int ch(std::size_t k = 0) const { return p_ + k < s_.size() ? static_cast<unsigned char>(s_[p_ + k]) : -1; }
  bool at_end() const { return p_ >= s_.size(); }
  void skip_blank() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }
  // The place of byte `at` of the current line, counting columns on from
  // the last place asked for on it.
  text::Position here(std::size_t at) {
    if (col_line_ != line_begin_ || at < col_from_) {
      col_line_ = line_begin_;
      col_from_ = line_begin_;
      col_ = 1;
    }
    for (; col_from_ < at; ++col_from_) {
      if (!is_continuation(s_[col_from_])) ++col_;
    }
    return {line_, col_};
  }
  bool fail(std::size_t at, std::string description) {
    if (!failed_) {
      failed_ = true;
      error_at_ = at;
      error_ = std::move(description);
    }
    return false;
  }
  // A line break at p_, if any; a carriage return must start one.
  bool line_break();
  // Steps over the character at p_, which must be UTF-8. Everything outside
  // strings and comments is ASCII or an error already, so this is where the
  // text's encoding is checked.
  bool character() {
    if (static_cast<unsigned char>(s_[p_]) < 0x80) {
      ++p_;
      return true;
    }
    const std::size_t n = utf8_length(s_, p_);
    if (n == 0) return fail(p_, translate("the text is not valid UTF-8"));
    p_ += n;
    return true;
  }
  bool comment();
  // White space, line breaks and comments, as between an array's values.
  bool skip_space();
  // Nothing but white space and a comment up to the end of the line.
  bool end_of_line();

  // --- building
  std::string_view view(const Ref& r) const {
    return r.pooled ? std::string_view(pool_).substr(r.offset, r.size) : s_.substr(r.offset, r.size);
  }
  std::uint32_t add(Kind kind, std::uint8_t flags = 0) {
    nodes_.emplace_back();
    nodes_.back().kind = kind;
    nodes_.back().flags = flags;
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  void append_child(std::uint32_t parent, std::uint32_t child);
  // The child named `name` of table `table`, or kNone.
  std::uint32_t find(std::uint32_t table, std::string_view name) const;
  // Makes `child`, already carrying `part` as its key, an entry of `table`.
  void insert(std::uint32_t table, std::uint32_t child, const Part& part);
  void grow_index();

  // --- grammar
  bool key();
  bool string_part(Ref& out);
  bool quoted_string(Ref& out, bool multi_line, int quote);
  bool escape(std::string& out);
  bool key_value(std::uint32_t table);
  bool header(std::uint32_t& current);
  bool value(std::uint32_t& out);
  bool array(std::uint32_t node);
  bool inline_table(std::uint32_t node);
  bool inline_table_11(std::uint32_t node);
  bool number_or_date(std::uint32_t node);
  bool number(std::uint32_t node, std::size_t begin, std::size_t end);
  bool date_time(std::uint32_t node);
  bool two_digits(int& out, int low, int high);
  bool time_of_day();

  // --- the result
  text::Position position_of(std::size_t offset) const;
  void fill(Value& out, std::uint32_t id) const;

  std::string_view s_;
  bool v11_ = false;
  std::size_t p_ = 0;
  std::size_t start_ = 0;  // past a byte order mark
  std::uint32_t line_ = 1;
  std::size_t line_begin_ = 0;
  std::size_t col_line_ = std::numeric_limits<std::size_t>::max();
  std::size_t col_from_ = 0;
  std::uint32_t col_ = 1;

  std::vector<Node> nodes_;
  std::string pool_;
  std::vector<Part> parts_;
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t table = kNone;
    std::uint32_t child = kNone;
  };
  std::vector<Slot> slots_;
  std::size_t slots_used_ = 0;
  int depth_ = 0;

  bool failed_ = false;
  std::size_t error_at_ = 0;
  std::string error_;
};

std::uint64_t hash_of(std::uint32_t table, std::string_view name) {
  std::uint64_t h = 1469598103934665603ull ^ (static_cast<std::uint64_t>(table) * 0x9E3779B97F4A7C15ull);
  for (const char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

// --- characters --------------------------------------------------------------

bool Reader::line_break() {
  if (ch() == '\n') {
    ++p_;
  } else if (ch() == '\r') {
    if (ch(1) != '\n') return fail(p_, translate("a carriage return must be followed by a line feed"));
    p_ += 2;
  } else {
    return false;
  }
  ++line_;
  line_begin_ = p_;
  return true;
}

bool Reader::comment() {
  if (ch() != '#') return true;
  for (++p_; p_ < s_.size();) {
    const int c = static_cast<unsigned char>(s_[p_]);
    if (c == '\n' || (c == '\r' && ch(1) == '\n')) break;
    if (is_control(c)) return fail(p_, translate("control characters other than tab are not allowed in a comment"));
    if (!character()) return false;
  }
  return true;
}

bool Reader::skip_space() {
  for (;;) {
    skip_blank();
    if (ch() == '#') {
      if (!comment()) return false;
    } else if (!line_break()) {
      return !failed_;
    }
  }
}

bool Reader::end_of_line() {
  skip_blank();
  if (!comment()) return false;
  if (at_end() || line_break()) return true;
  if (failed_) return false;
  return fail(p_, translate("expected the end of the line"));
}

// --- the key index ------------------------------------------------------------

void Reader::append_child(std::uint32_t parent, std::uint32_t child) {
  Node& p = nodes_[parent];
  if (p.last == kNone) {
    p.first = child;
  } else {
    nodes_[p.last].next = child;
  }
  p.last = child;
  ++p.count;
}

std::uint32_t Reader::find(std::uint32_t table, std::string_view name) const {
  if (slots_.empty()) return kNone;
  const std::uint64_t h = hash_of(table, name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.child == kNone) return kNone;
    if (slot.hash == h && slot.table == table && view(nodes_[slot.child].key) == name) return slot.child;
  }
}

void Reader::grow_index() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.child == kNone) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].child != kNone) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void Reader::insert(std::uint32_t table, std::uint32_t child, const Part& part) {
  Node& c = nodes_[child];
  c.key = part.name;
  c.key_at = part.at;
  c.key_span = part.span;
  append_child(table, child);
  if ((slots_used_ + 1) * 2 > slots_.size()) grow_index();
  const std::uint64_t h = hash_of(table, view(part.name));
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  while (slots_[i].child != kNone) i = (i + 1) & mask;
  slots_[i] = Slot{h, table, child};
  ++slots_used_;
}

// --- keys and strings ------------------------------------------------------------

bool Reader::key() {
  parts_.clear();
  for (;;) {
    Part part;
    part.span.begin = p_;
    part.at = here(p_);
    const int c = ch();
    if (is_bare(c)) {
      while (is_bare(ch())) ++p_;
      part.name = {static_cast<std::uint32_t>(part.span.begin), static_cast<std::uint32_t>(p_ - part.span.begin), false};
    } else if (c == '"' || c == '\'') {
      if (ch(1) == c && ch(2) == c) {
        // Read it through first: a string that never closes is the worse fault.
        Ref ignored;
        const std::size_t begin = p_;
        if (!quoted_string(ignored, true, c)) return false;
        return fail(begin, translate("a key cannot be a multi-line string"));
      }
      if (!string_part(part.name)) return false;
    } else {
      return fail(p_, translate("expected a key"));
    }
    part.span.end = p_;
    parts_.push_back(part);
    skip_blank();
    if (ch() != '.') return true;
    ++p_;
    skip_blank();
  }
}

bool Reader::string_part(Ref& out) {
  return quoted_string(out, false, ch());
}

bool Reader::escape(std::string& out) {
  const int c = ch(1);
  char plain = 0;
  switch (c) {
    case 'b': plain = '\b'; break;
    case 't': plain = '\t'; break;
    case 'n': plain = '\n'; break;
    case 'f': plain = '\f'; break;
    case 'r': plain = '\r'; break;
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case 'e':
      if (!v11_) return fail(p_, translate("unknown escape sequence"));
      plain = '\x1B';
      break;
    case 'x':
    case 'u':
    case 'U': {
      if (c == 'x' && !v11_) return fail(p_, translate("unknown escape sequence"));
      const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      std::uint32_t cp = 0;
      for (std::size_t i = 0; i < digits; ++i) {
        const int h = ch(2 + i);
        if (!is_hex(h)) return fail(p_ + 2 + i, translate("expected a hexadecimal digit in a Unicode escape"));
        cp = cp * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        return fail(p_, translate("an escape names a code point that is not a Unicode character"));
      }
      append_utf8(out, cp);
      p_ += 2 + digits;
      return true;
    }
    default: return fail(p_, translate("unknown escape sequence"));
  }
  out += plain;
  p_ += 2;
  return true;
}

// `quote` is the string's quote: '"' for a basic string (with escapes), '\''
// for a literal one (none).
bool Reader::quoted_string(Ref& out, bool multi_line, int quote) {
  const bool basic = quote == '"';
  const std::size_t quotes = multi_line ? 3 : 1;
  p_ += quotes;
  if (multi_line && !line_break() && failed_) return false;  // a break right after the quotes is not content
  std::size_t chunk = p_;                                     // bytes not yet copied to the pool
  bool pooled = false;
  const std::size_t pool_begin = pool_.size();
  const auto spill = [&](std::size_t until) {
    pooled = true;
    pool_.append(s_, chunk, until - chunk);
  };
  for (;;) {
    if (at_end()) return fail(p_, translate("a string is not closed"));
    const int c = static_cast<unsigned char>(s_[p_]);
    if (c == quote) {
      if (!multi_line) break;
      if (ch(1) == quote && ch(2) == quote) {
        // Up to two quotes may end the content right before the closing three.
        std::size_t run = 3;
        while (run < 5 && ch(run) == quote) ++run;
        p_ += run - 3;
        break;
      }
      ++p_;
    } else if (basic && c == '\\') {
      spill(p_);
      // A backslash at a line's end trims the break and the white space after it.
      std::size_t k = p_ + 1;
      while (multi_line && k < s_.size() && (s_[k] == ' ' || s_[k] == '\t')) ++k;
      if (multi_line && k < s_.size() && (s_[k] == '\n' || (s_[k] == '\r' && k + 1 < s_.size() && s_[k + 1] == '\n'))) {
        p_ = k;
        for (;;) {
          skip_blank();
          if (!line_break()) break;
        }
        if (failed_) return false;
      } else if (!escape(pool_)) {
        return false;
      }
      chunk = p_;
    } else if (c == '\n' || c == '\r') {
      if (!multi_line) return fail(p_, translate("a string is not closed on its line"));
      if (c == '\r') {
        // A CRLF in the content reads as one line feed.
        spill(p_);
        if (!line_break()) return false;
        pool_ += '\n';
        chunk = p_;
      } else {
        line_break();
      }
    } else if (is_control(c)) {
      return fail(p_, translate("control characters other than tab are not allowed in a string"));
    } else if (!character()) {
      return false;
    }
  }
  if (pooled) {
    spill(p_);
    out = {static_cast<std::uint32_t>(pool_begin), static_cast<std::uint32_t>(pool_.size() - pool_begin), true};
  } else {
    out = {static_cast<std::uint32_t>(chunk), static_cast<std::uint32_t>(p_ - chunk), false};
  }
  p_ += quotes;
  return true;
}

// --- values ------------------------------------------------------------------------

bool Reader::value(std::uint32_t& out) {
  struct Depth {
    int& d;
    explicit Depth(int& depth) : d(++depth) {}
    ~Depth() { --d; }
  } depth(depth_);
  if (depth_ > kMaxDepth) return fail(p_, translate("values are nested too deeply"));
  const std::size_t begin = p_;
  const text::Position at = here(p_);
  const int c = ch();
  std::uint32_t node = kNone;
  bool ok = false;
  if (c == '"' || c == '\'') {
    node = add(Kind::String);
    Ref r;
    const bool multi_line = ch(1) == c && ch(2) == c;
    ok = quoted_string(r, multi_line, c);
    nodes_[node].str = r;
  } else if (c == '[') {
    node = add(Kind::Array);
    ok = array(node);
  } else if (c == '{') {
    node = add(Kind::Table, kInline);
    ok = inline_table(node);
  } else if (c == 't' && s_.substr(p_, 4) == "true") {
    node = add(Kind::Boolean);
    nodes_[node].boolean = true;
    p_ += 4;
    ok = true;
  } else if (c == 'f' && s_.substr(p_, 5) == "false") {
    node = add(Kind::Boolean);
    p_ += 5;
    ok = true;
  } else if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') {
    node = add(Kind::Integer);
    ok = number_or_date(node);
  } else {
    return fail(p_, translate("expected a value"));
  }
  if (!ok) return false;
  Node& n = nodes_[node];
  n.at = at;
  n.span = {begin, p_};
  out = node;
  // A scalar runs up to white space, a comment, a line break or the end of
  // its array or inline table.
  const int after = ch();
  if (after == -1 || after == ' ' || after == '\t' || after == '\n' || after == '\r' || after == '#' ||
      after == ',' || after == ']' || after == '}') {
    return true;
  }
  return fail(p_, translate("unexpected text after a value"));
}

bool Reader::array(std::uint32_t node) {
  ++p_;
  for (;;) {
    if (!skip_space()) return false;
    if (at_end()) return fail(p_, translate("an array is not closed"));
    if (ch() == ']') break;
    if (ch() == ',') return fail(p_, translate("expected a value"));
    std::uint32_t item = kNone;
    if (!value(item)) return false;
    append_child(node, item);
    if (!skip_space()) return false;
    if (ch() == ',') {
      ++p_;
      continue;
    }
    if (ch() == ']') break;
    if (at_end()) return fail(p_, translate("an array is not closed"));
    return fail(p_, translate("expected «,» or «]» after a value in an array"));
  }
  ++p_;
  return true;
}

bool Reader::inline_table(std::uint32_t node) {
  ++p_;
  if (v11_) return inline_table_11(node);
  skip_blank();
  if (ch() == '}') {
    ++p_;
    return true;
  }
  for (;;) {
    if (at_end()) return fail(p_, translate("an inline table is not closed"));
    if (ch() == '\n' || ch() == '\r') return fail(p_, translate("an inline table must stay on one line"));
    if (ch() == ',' || ch() == '}') return fail(p_, translate("expected a key"));
    if (!key_value(node)) return false;
    skip_blank();
    if (ch() == '}') break;
    if (ch() == ',') {
      ++p_;
      skip_blank();
      if (ch() == '}') return fail(p_, translate("an inline table cannot end with a comma"));
      continue;
    }
    if (at_end()) return fail(p_, translate("an inline table is not closed"));
    if (ch() == '\n' || ch() == '\r') return fail(p_, translate("an inline table must stay on one line"));
    return fail(p_, translate("expected «,» or «}» after a value in an inline table"));
  }
  ++p_;
  return true;
}

// TOML 1.1: line breaks and comments may stand between the entries, and a
// comma may follow the last one.
bool Reader::inline_table_11(std::uint32_t node) {
  for (;;) {
    if (!skip_space()) return false;
    if (at_end()) return fail(p_, translate("an inline table is not closed"));
    if (ch() == '}') break;
    if (ch() == ',') return fail(p_, translate("expected a key"));
    if (!key_value(node)) return false;
    if (!skip_space()) return false;
    if (ch() == ',') {
      ++p_;
      continue;
    }
    if (ch() == '}') break;
    if (at_end()) return fail(p_, translate("an inline table is not closed"));
    return fail(p_, translate("expected «,» or «}» after a value in an inline table"));
  }
  ++p_;
  return true;
}

bool Reader::number_or_date(std::uint32_t node) {
  // A date starts with four digits and a dash, a time with two and a colon.
  const bool date = is_digit(ch()) && is_digit(ch(1)) && is_digit(ch(2)) && is_digit(ch(3)) && ch(4) == '-';
  const bool time = is_digit(ch()) && is_digit(ch(1)) && ch(2) == ':';
  if (date || time) return date_time(node);
  const std::size_t begin = p_;
  while (p_ < s_.size()) {
    const int c = static_cast<unsigned char>(s_[p_]);
    if (!(is_bare(c) || c == '+' || c == '.')) break;
    ++p_;
  }
  return number(node, begin, p_);
}

bool Reader::number(std::uint32_t node, std::size_t begin, std::size_t end) {
  std::string_view t = s_.substr(begin, end - begin);
  const auto bad = [&] { return fail(begin, translate("invalid number")); };
  Node& n = nodes_[node];
  std::string_view body = t;
  const bool sign = !body.empty() && (body[0] == '+' || body[0] == '-');
  if (sign) body.remove_prefix(1);
  if (body == "inf" || body == "nan") {
    n.kind = Kind::Float;
    n.number = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    // A sign on nan is read and dropped, as readers before this one did.
    if (t[0] == '-' && body == "inf") n.number = -n.number;
    return true;
  }
  // Digits with single underscores between them: the digits, or "" when
  // that does not hold.
  char digits[128];
  std::size_t used = 0;
  const auto run = [&](std::string_view& rest, bool (*is)(int)) -> std::size_t {
    const std::size_t from = used;
    bool want_digit = true;
    std::size_t i = 0;
    for (; i < rest.size(); ++i) {
      const int c = static_cast<unsigned char>(rest[i]);
      if (c == '_') {
        if (want_digit) return 0;
        want_digit = true;
      } else if (is(c)) {
        if (used >= sizeof(digits) - 8) return 0;
        digits[used++] = static_cast<char>(c);
        want_digit = false;
      } else {
        break;
      }
    }
    if (want_digit) return 0;  // nothing, or a trailing underscore
    rest.remove_prefix(i);
    return used - from;
  };
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    if (sign) return bad();
    const int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    std::string_view rest = body.substr(2);
    const auto is_digit_of = base == 16 ? +[](int c) { return is_hex(c); }
                             : base == 8 ? +[](int c) { return c >= '0' && c <= '7'; }
                                         : +[](int c) { return c == '0' || c == '1'; };
    if (run(rest, is_digit_of) == 0 || !rest.empty()) return bad();
    std::uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(digits, digits + used, v, base);
    if (ec != std::errc() || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(begin, translate("an integer is out of range"));
    }
    n.integer = static_cast<std::int64_t>(v);
    return true;
  }
  if (t[0] == '-') digits[used++] = '-';
  std::string_view rest = body;
  const std::size_t whole = run(rest, [](int c) { return is_digit(c); });
  if (whole == 0) return bad();
  if (whole > 1 && digits[used - whole] == '0') return fail(begin, translate("a number cannot start with a zero"));
  bool is_float = false;
  if (!rest.empty() && rest[0] == '.') {
    rest.remove_prefix(1);
    digits[used++] = '.';
    if (run(rest, [](int c) { return is_digit(c); }) == 0) return bad();
    is_float = true;
  }
  if (!rest.empty() && (rest[0] == 'e' || rest[0] == 'E')) {
    rest.remove_prefix(1);
    digits[used++] = 'e';
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
      digits[used++] = rest[0];
      rest.remove_prefix(1);
    }
    if (run(rest, [](int c) { return is_digit(c); }) == 0) return bad();
    is_float = true;
  }
  if (!rest.empty()) return bad();
  if (!is_float) {
    const auto [ptr, ec] = std::from_chars(digits, digits + used, n.integer);
    if (ec != std::errc()) return fail(begin, translate("an integer is out of range"));
    return true;
  }
  n.kind = Kind::Float;
  const auto [ptr, ec] = std::from_chars(digits, digits + used, n.number);
  if (ec == std::errc::result_out_of_range) {
    return fail(begin, translate("a floating-point number is out of range"));
  }
  return ec == std::errc() || bad();
}

bool Reader::two_digits(int& out, int low, int high) {
  if (!is_digit(ch()) || !is_digit(ch(1))) return fail(p_, translate("invalid date or time"));
  out = (ch() - '0') * 10 + (ch(1) - '0');
  if (out < low || out > high) return fail(p_, translate("invalid date or time"));
  p_ += 2;
  return true;
}

bool Reader::time_of_day() {
  int v = 0;
  if (!two_digits(v, 0, 23)) return false;
  if (ch() != ':') return fail(p_, translate("invalid date or time"));
  ++p_;
  if (!two_digits(v, 0, 59)) return false;
  if (ch() != ':' && v11_) return true;  // seconds, and so their fraction, left out
  if (ch() != ':') return fail(p_, translate("invalid date or time"));
  ++p_;
  if (!two_digits(v, 0, 59)) return false;
  if (ch() == '.') {
    ++p_;
    if (!is_digit(ch())) return fail(p_, translate("invalid date or time"));
    while (is_digit(ch())) ++p_;
  }
  return true;
}

bool Reader::date_time(std::uint32_t node) {
  Node& n = nodes_[node];
  if (ch(2) == ':') {
    n.kind = Kind::Time;
    return time_of_day();
  }
  const int year = (ch() - '0') * 1000 + (ch(1) - '0') * 100 + (ch(2) - '0') * 10 + (ch(3) - '0');
  p_ += 5;
  int month = 0;
  int day = 0;
  if (!two_digits(month, 1, 12)) return false;
  if (ch() != '-') return fail(p_, translate("invalid date or time"));
  ++p_;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (!two_digits(day, 1, kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0))) return false;
  const bool t = ch() == 'T' || ch() == 't';
  if (!t && !(ch() == ' ' && is_digit(ch(1)))) {
    nodes_[node].kind = Kind::Date;
    return true;
  }
  ++p_;
  nodes_[node].kind = Kind::DateTime;
  if (!time_of_day()) return false;
  if (ch() == 'Z' || ch() == 'z') {
    ++p_;
  } else if (ch() == '+' || ch() == '-') {
    ++p_;
    int v = 0;
    if (!two_digits(v, 0, 23)) return false;
    if (ch() != ':') return fail(p_, translate("invalid date or time"));
    ++p_;
    if (!two_digits(v, 0, 59)) return false;
  }
  return true;
}

// --- key-value pairs and headers ----------------------------------------------------

bool Reader::key_value(std::uint32_t table) {
  if (!key()) return false;
  if (ch() != '=') return fail(p_, translate("expected «=» after a key"));
  ++p_;
  skip_blank();
  if (at_end() || ch() == '\n' || ch() == '\r' || ch() == '#') return fail(p_, translate("expected a value"));
  // Dotted keys define tables on the way, or extend those that dotted keys
  // or headers' paths made; anything else is already closed.
  std::uint32_t t = table;
  for (std::size_t i = 0; i + 1 < parts_.size(); ++i) {
    const Part& part = parts_[i];
    const std::uint32_t found = find(t, view(part.name));
    if (found != kNone) {
      const Node& f = nodes_[found];
      if (f.kind != Kind::Table || !(f.flags & (kDotted | kImplicit))) {
        return fail(part.span.begin,
                    translate("«%{key}» is already defined and cannot take more keys", {{"key", std::string(view(part.name))}}));
      }
      t = found;
      continue;
    }
    const std::uint32_t made = add(Kind::Table, kDotted);
    nodes_[made].at = part.at;
    nodes_[made].span = part.span;
    insert(t, made, part);
    t = made;
  }
  const Part last = parts_.back();
  if (find(t, view(last.name)) != kNone) {
    return fail(parts_.front().span.begin,
                translate("the key «%{key}» is defined twice", {{"key", std::string(view(last.name))}}));
  }
  std::uint32_t v = kNone;
  if (!value(v)) return false;
  insert(t, v, last);
  return true;
}

bool Reader::header(std::uint32_t& current) {
  const std::size_t begin = p_;
  const text::Position at = here(p_);
  ++p_;
  const bool of_array = ch() == '[';
  if (of_array) ++p_;
  skip_blank();
  if (!key()) return false;
  if (ch() != ']' || (of_array && ch(1) != ']')) return fail(p_, translate("expected «]» to close the header"));
  p_ += of_array ? 2 : 1;
  const Span span{begin, p_};
  if (!end_of_line()) return false;

  const auto named = [&](std::size_t upto) {
    std::string out;
    for (std::size_t i = 0; i <= upto; ++i) {
      if (i) out += '.';
      out += key_text(view(parts_[i].name));
    }
    return out;
  };
  const auto closed = [&](std::size_t upto) {
    return fail(begin, translate("the table [%{name}] is already defined", {{"name", named(upto)}}));
  };
  // The parents: tables passed through (the last block of an array of
  // tables), made here when missing.
  std::uint32_t parent = 0;
  for (std::size_t i = 0; i + 1 < parts_.size(); ++i) {
    const std::uint32_t found = find(parent, view(parts_[i].name));
    if (found == kNone) {
      const std::uint32_t made = add(Kind::Table, kImplicit);
      nodes_[made].at = at;
      nodes_[made].span = span;
      insert(parent, made, parts_[i]);
      parent = made;
      continue;
    }
    const Node& f = nodes_[found];
    if (f.kind == Kind::Table && !(f.flags & kInline)) {
      parent = found;
    } else if (f.kind == Kind::Array && (f.flags & kTableArray)) {
      parent = f.last;
    } else {
      return closed(i);
    }
  }
  const Part& last = parts_.back();
  const std::uint32_t found = find(parent, view(last.name));
  if (found == kNone) {
    if (of_array) {
      const std::uint32_t list = add(Kind::Array, kTableArray);
      nodes_[list].at = at;
      nodes_[list].span = span;
      insert(parent, list, last);
      parent = list;
    }
    const std::uint32_t made = add(Kind::Table);
    nodes_[made].at = at;
    nodes_[made].span = span;
    if (of_array) {
      append_child(parent, made);
    } else {
      insert(parent, made, last);
    }
    current = made;
    return true;
  }
  Node& f = nodes_[found];
  if (of_array && f.kind == Kind::Array && (f.flags & kTableArray)) {
    f.span.end = span.end;
    const std::uint32_t made = add(Kind::Table);
    nodes_[made].at = at;
    nodes_[made].span = span;
    append_child(found, made);
    current = made;
    return true;
  }
  if (!of_array && f.kind == Kind::Table && (f.flags & kImplicit)) {
    // A table its sub-tables' headers named first is defined here, unless a
    // dotted key already gave it values.
    bool only_tables = true;
    for (std::uint32_t c = f.first; c != kNone; c = nodes_[c].next) {
      const Node& child = nodes_[c];
      bool table_like = child.kind == Kind::Table;
      if (child.kind == Kind::Array) {
        table_like = child.count > 0;
        for (std::uint32_t item = child.first; item != kNone; item = nodes_[item].next) {
          table_like = table_like && nodes_[item].kind == Kind::Table;
        }
      }
      if (!table_like) only_tables = false;
    }
    if (only_tables) {
      f.flags &= static_cast<std::uint8_t>(~kImplicit);
      f.at = at;
      f.span = span;
      current = found;
      return true;
    }
  }
  return closed(parts_.size() - 1);
}

// --- the document ------------------------------------------------------------

text::Position Reader::position_of(std::size_t offset) const {
  // Past the end, the place after the last character, on its line.
  const bool past = offset >= s_.size() && s_.size() > start_;
  const std::size_t upto = past ? s_.size() - 1 : std::min(offset, s_.size());
  text::Position at{1, 1};
  for (std::size_t i = start_; i < upto; ++i) {
    if (s_[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else if (!is_continuation(s_[i])) {
      ++at.column;
    }
  }
  if (past) ++at.column;
  return at;
}

void Reader::fill(Value& out, std::uint32_t id) const {
  const Node& n = nodes_[id];
  out.kind = n.kind;
  out.at = n.at;
  out.span = n.span;
  switch (n.kind) {
    case Kind::Table:
      out.written_inline = (n.flags & kInline) != 0;
      out.entries.resize(n.count);
      for (std::uint32_t c = n.first, i = 0; c != kNone; c = nodes_[c].next, ++i) {
        const Node& child = nodes_[c];
        Entry& e = out.entries[i];
        e.key = view(child.key);
        e.at = child.key_at;
        e.key_span = child.key_span;
        fill(e.value, c);
      }
      break;
    case Kind::Array:
      out.written_inline = (n.flags & kTableArray) == 0;
      out.items.resize(n.count);
      for (std::uint32_t c = n.first, i = 0; c != kNone; c = nodes_[c].next, ++i) fill(out.items[i], c);
      break;
    case Kind::String: out.text = view(n.str); break;
    case Kind::Integer: out.integer = n.integer; break;
    case Kind::Float: out.number = n.number; break;
    case Kind::Boolean: out.boolean = n.boolean; break;
    default: break;
  }
}

Document Reader::run() {
  Document doc;
  if (s_.substr(0, 3) == "\xEF\xBB\xBF") start_ = 3;
  p_ = start_;
  line_begin_ = start_;
  nodes_.reserve(64 + s_.size() / 16);
  const std::uint32_t root = add(Kind::Table);
  nodes_[root].at = {1, 1};
  nodes_[root].span = {0, s_.size()};
  std::uint32_t current = root;
  while (!failed_) {
    skip_blank();
    if (at_end()) break;
    const int c = ch();
    if (c == '#') {
      if (comment() && !at_end()) line_break();
    } else if (c == '\n' || c == '\r') {
      line_break();
    } else if (c == '[') {
      header(current);
    } else if (is_bare(c) || c == '"' || c == '\'') {
      if (key_value(current)) end_of_line();
    } else {
      fail(p_, translate("expected a key, a [table] header or a comment"));
    }
  }
  if (!failed_) {
    // A node's parent is always made before it, so one pass forward gives
    // every depth.
    std::vector<std::uint32_t> depth(nodes_.size(), 0);
    for (std::uint32_t i = 0; i < nodes_.size() && !failed_; ++i) {
      for (std::uint32_t c = nodes_[i].first; c != kNone; c = nodes_[c].next) {
        depth[c] = depth[i] + 1;
        if (depth[c] > kMaxNesting) {
          fail(nodes_[c].key_span.end > 0 ? nodes_[c].key_span.begin : nodes_[c].span.begin,
               translate("values are nested too deeply"));
          break;
        }
      }
    }
  }
  if (failed_) {
    doc.error.description = error_;
    doc.error.at = position_of(error_at_);
    doc.error.offset = std::min(error_at_, s_.size());
    return doc;
  }
  doc.root.emplace();
  fill(*doc.root, root);
  return doc;
}

}  // namespace

Document read(std::string_view text, Options options) { return Reader(text, options).run(); }

}  // namespace toml_read
