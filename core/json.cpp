/*
 * Reads JSON text into a flat list of tokens and writes values as a tree or straight as text.
 * tokenize tries DirectReader first; when that stops, nlohmann's parser reads the whole text again
 * through Tokenizer, which gives the tokens or the worded error. Both must agree on token kinds,
 * positions, counts and end indexes, so a change to one belongs in the other. Reader walks the
 * tokens up to a sentinel, and Writer takes calls in document order, building a tree or streaming.
 * Both keep their first error, and parse joins the two halves by replaying tokens into a Writer.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace json {

using nlohmann::ordered_json;

namespace {

std::string position_suffix(std::uint32_t line, std::uint32_t column) {
  // Lines count from 1, so 0 marks a token without a place in a text, and the message goes without
  // one.
  if (line == 0) return "";
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Where the parser has read to: the byte after the last one consumed and the
// line it lies on. Tokens take their position from here as they are made.
struct Position {
  const char* at = nullptr;
  const char* line_start = nullptr;
  std::uint32_t line = 1;
  // Where it stood one character earlier: a number is only known to have
  // ended once the lexer has read the character after it.
  std::uint32_t before_line = 1;
  std::uint32_t before_column = 0;
  bool hit_end = false;  // the lexer asked for a character past the last

  // Counts bytes, not characters. As `at` is already past the last byte read, that byte's column
  // counts from 1; right after a line break the column is 0.
  std::uint32_t column() const { return static_cast<std::uint32_t>(at - line_start); }
};

// An input iterator that keeps Position up to date as nlohmann's lexer pulls
// characters, so every SAX event knows where in the text it happened.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p;
  // Copies of the iterator share one Position, so the count holds although the parser takes its
  // iterators by value.
  Position* pos;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    // Saved before the line break is handled, so a number followed by a line break can still be
    // given the line it ended on.
    pos->before_line = pos->line;
    pos->before_column = pos->column();
    if (*p == '\n') {
      ++pos->line;
      pos->line_start = p + 1;
    }
    ++p;
    pos->at = p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const {
    // The comparison with the end iterator is how the parser notices the end of the text, so this
    // is where it is recorded.
    if (p == o.p) pos->hit_end = true;
    return p == o.p;
  }
  bool operator!=(const CountingIterator& o) const { return !(*this == o); }
};

// nlohmann's exception texts carry a prefix and the offending input; keep the
// description only ("invalid literal", "unexpected end of input; expected ...").
std::string syntax_message(const std::string& what) {
  std::string s = what;
  if (auto close = s.find("] "); s.rfind("[json.exception.", 0) == 0 && close != std::string::npos) s.erase(0, close + 2);
  if (auto colon = s.find(": "); s.rfind("parse error", 0) == 0 && colon != std::string::npos) s.erase(0, colon + 2);
  if (auto dash = s.find(" - "); s.rfind("syntax error while parsing", 0) == 0 && dash != std::string::npos) s.erase(0, dash + 3);
  if (auto last = s.find("; last read: '"); last != std::string::npos) {
    auto expected = s.find("'; expected ", last);
    // Cuts up to and including the quote that closes the input, so "; expected ..." stays; without
    // that part the rest of the text goes.
    s.erase(last, expected == std::string::npos ? std::string::npos : expected + 1 - last);
  }
  return s;
}

// Turns SAX events into tokens, refusing repeated keys and excess depth.
class Tokenizer {
 public:
  explicit Tokenizer(Position* pos) : pos_(pos) {}

  std::vector<Token> tokens;
  std::optional<std::string> error;

  bool null() { return value(Token{TokenKind::Null}); }
  bool boolean(bool v) {
    Token t{TokenKind::Bool};
    t.boolean = v;
    return value(std::move(t));
  }
  bool number_integer(std::int64_t v) {
    Token t{TokenKind::Int};
    t.int_value = v;
    return number(std::move(t));
  }
  bool number_unsigned(std::uint64_t v) {
    Token t{TokenKind::Uint};
    t.uint_value = v;
    return number(std::move(t));
  }
  bool number_float(double v, const std::string&) {
    Token t{TokenKind::Float};
    t.float_value = v;
    return number(std::move(t));
  }
  bool string(std::string& s) {
    Token t{TokenKind::String};
    // The parser hands its string over by mutable reference, so the text is moved rather than
    // copied.
    t.text = std::move(s);
    return value(std::move(t));
  }
  bool binary(ordered_json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(TokenKind::Object); }
  bool key(std::string& k) {
    // The key is inserted as a copy because the message and the token still need its text. The set
    // at the back belongs to the innermost open object.
    if (!keys_.back().insert(k).second) return fail("duplicate field `" + k + "`");
    tokens[open_.back()].size++;
    Token t{TokenKind::Key};
    t.text = std::move(k);
    push(std::move(t));
    return true;
  }
  bool end_object() { return close(TokenKind::EndObject); }
  bool start_array(std::size_t) { return open(TokenKind::Array); }
  bool end_array() { return close(TokenKind::EndArray); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return fail(syntax_message(ex.what()));
  }

 private:
  bool fail(std::string message) {
    // Only the first failure is kept. Returning false makes the parser stop.
    if (!error) error = std::move(message) + position_suffix(pos_->line, pos_->column());
    return false;
  }
  void push(Token t) {
    t.line = pos_->line;
    t.column = pos_->column();
    tokens.push_back(std::move(t));
  }
  bool value(Token t) {
    // Array items are counted here, while an object's members are counted in key(); counting both
    // here would double the object's size.
    if (!open_.empty() && tokens[open_.back()].kind == TokenKind::Array) tokens[open_.back()].size++;
    push(std::move(t));
    return true;
  }
  bool number(Token t) {
    // value() stamps the position after the character that ended the number, which is then taken
    // back. In "[12,3]" the comma has been read when 12 arrives, so column 4 is corrected to 3. At
    // the end of the text nothing more was read and the position already fits.
    value(std::move(t));
    if (!pos_->hit_end) {  // the lexer read one character past the number
      tokens.back().line = pos_->before_line;
      tokens.back().column = pos_->before_column;
    }
    return true;
  }
  bool open(TokenKind kind) {
    // Checked before the container is added: kMaxDepth containers may be open at once, and one
    // more fails.
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) return fail("recursion limit exceeded");
    // Must come before the push to open_, because value() counts the new container in the one at
    // the back, which has to be its parent still.
    value(Token{kind});
    open_.push_back(tokens.size() - 1);
    if (kind == TokenKind::Object) keys_.emplace_back();
    return true;
  }
  bool close(TokenKind kind) {
    push(Token{kind});
    // `end` is the index of the closing token, which lets Reader::skip_value jump over the
    // container.
    tokens[open_.back()].end = static_cast<std::uint32_t>(tokens.size() - 1);
    open_.pop_back();
    if (kind == TokenKind::EndObject) keys_.pop_back();
    return true;
  }

  Position* pos_;
  // Indexes into tokens, not pointers, as the vector moves its elements when it grows.
  std::vector<std::size_t> open_;
  // One set for each open object; arrays add none, so close() pops one only for an object.
  std::vector<std::unordered_set<std::string>> keys_;
};

// The direct reader: one pass over the text with the same tokens, positions
// and counts as the full one below, for well-formed documents only. It never
// words an error: where it stops, the full reader reads the text again.
class DirectReader {
 public:
  // line_start_ is set from p_, which works because p_ is declared, and so initialized, before it.
  explicit DirectReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()), line_start_(p_) {}

  std::optional<std::vector<Token>> run() {
    tokens_.reserve(16);
    skip_space();
    if (!value(0)) return std::nullopt;
    skip_space();
    // After the one top value only white space may follow; anything else is left to the full
    // reader.
    if (p_ != end_) return std::nullopt;
    return std::move(tokens_);
  }

 private:
  // The position of the character just read, as the full reader gives it.
  void push(Token t) {
    t.line = line_;
    // p_ must already stand past the token, so callers advance it before they push. That gives the
    // same column as Position::column().
    t.column = static_cast<std::uint32_t>(p_ - line_start_);
    tokens_.push_back(std::move(t));
  }
  void count_in(std::size_t parent) {
    // Object members are counted when their key is read, so only an array parent counts here.
    if (parent != kNone && tokens_[parent].kind == TokenKind::Array) tokens_[parent].size++;
  }
  void skip_space() {
    while (p_ != end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        ++line_;
        line_start_ = p_;
      } else {
        break;
      }
    }
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  bool value(int depth, std::size_t parent = kNone) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(depth, parent);
      case '[': return array(depth, parent);
      case '"': {
        Token t{TokenKind::String};
        if (!string(t.text)) return false;
        count_in(parent);
        push(std::move(t));
        return true;
      }
      case 't': return literal("true", parent, [](Token& t) { t.kind = TokenKind::Bool, t.boolean = true; });
      case 'f': return literal("false", parent, [](Token& t) { t.kind = TokenKind::Bool, t.boolean = false; });
      case 'n': return literal("null", parent, [](Token& t) { t.kind = TokenKind::Null; });
      // number() refuses whatever does not start with a minus or a digit, so this also catches
      // stray characters.
      default: return number(parent);
    }
  }

  template <class Fill>
  bool literal(std::string_view word, std::size_t parent, Fill fill) {
    // The length is compared first, so the view never reaches past the end. In "truex" the word
    // matches, and the caller then fails on the x.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    Token t;
    fill(t);
    count_in(parent);
    push(std::move(t));
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number(std::size_t parent) {
    // p_ stays at the start until the conversion has succeeded. The grammar is checked by hand
    // because from_chars also takes forms that JSON forbids, such as "01" and "1.".
    const char* start = p_;
    const char* q = p_;
    bool negative = false;
    if (q != end_ && *q == '-') {
      negative = true;
      ++q;
    }
    if (q == end_ || !digit(*q)) return false;
    // A leading zero stands alone: "01" ends after the 0, and the caller fails on the 1.
    if (*q == '0') {
      ++q;
    } else {
      while (q != end_ && digit(*q)) ++q;
    }
    // A point or an exponent makes the number a Float whatever its value, so "1.0" and "1e2" are
    // not integers.
    bool integral = true;
    if (q != end_ && *q == '.') {
      integral = false;
      ++q;
      if (q == end_ || !digit(*q)) return false;
      while (q != end_ && digit(*q)) ++q;
    }
    if (q != end_ && (*q == 'e' || *q == 'E')) {
      integral = false;
      ++q;
      if (q != end_ && (*q == '+' || *q == '-')) ++q;
      if (q == end_ || !digit(*q)) return false;
      while (q != end_ && digit(*q)) ++q;
    }
    Token t;
    // The sign picks the kind: "-5" is Int and "5" is Uint, which gives room up to
    // 18446744073709551615. An integer beyond 64 bits fails here and goes to the full reader,
    // which takes it as a float.
    if (integral && negative) {
      t.kind = TokenKind::Int;
      auto [at, ec] = std::from_chars(start, q, t.int_value);
      if (ec != std::errc() || at != q) return false;
    } else if (integral) {
      t.kind = TokenKind::Uint;
      auto [at, ec] = std::from_chars(start, q, t.uint_value);
      if (ec != std::errc() || at != q) return false;
    } else {
      t.kind = TokenKind::Float;
      auto [at, ec] = std::from_chars(start, q, t.float_value);
      // from_chars reports values out of a double's range, such as 1e999, as an error; the full
      // reader then decides.
      if (ec != std::errc() || at != q || !std::isfinite(t.float_value)) return false;
    }
    p_ = q;
    count_in(parent);
    push(std::move(t));
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool four_hex(std::uint32_t& out) {
    // Asks for four bytes before any is read; p_ moves on only once all four are hex digits.
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(p_[i]);
      if (h < 0) return false;
      out = out * 16 + static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
  }
  static void append_utf8(std::string& out, std::uint32_t cp) {
    // The ranges give one to four bytes. 0x20AC takes three: E2 from its top four bits, then 82
    // and AC from six bits each. Surrogates must not arrive here; string() pairs or refuses them
    // first.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  // The length of the well-formed UTF-8 sequence at `q` (RFC 3629), or 0.
  static std::size_t utf8_length(const unsigned char* q, const unsigned char* end) {
    // `q` must point at a readable byte. The lead byte decides the length, and cont() checks the
    // end of the text before it looks at a byte. C0 and C1 match no branch, as they could only
    // start overlong forms.
    const unsigned char c = q[0];
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
      return q + i < end && q[i] >= lo && q[i] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    // After E0 a second byte below A0 would spell a character that fits in two bytes; the bound
    // after F0 does the same for three.
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    // ED followed by A0 or more would encode a surrogate, which is not a character.
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    // Beyond F4 8F the value would pass 10FFFF, the last code point.
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  // A string from its opening quote; `p_` ends past the closing one.
  bool string(std::string& out) {
    ++p_;
    for (;;) {
      // Plain characters are copied in runs.
      const char* run = p_;
      while (p_ != end_) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++p_;
          continue;
        }
        const std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_),
                                          reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return false;
        p_ += n;
      }
      // The run is copied before the stopping byte is looked at, so text ahead of an escape or the
      // closing quote is not lost; an empty run adds nothing.
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return false;  // a control character
      ++p_;
      if (p_ == end_) return false;
      const char e = *p_++;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!four_hex(cp)) return false;
          // A low surrogate may only come second, so one standing first ends the direct reading.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            std::uint32_t low = 0;
            if (!four_hex(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  // Takes the key just read at index `key` into its object's keys; false
  // when the object has it already. A small object is scanned; one with many
  // keys gets a hash index, so that a large map never costs a scan per key.
  bool new_key(std::size_t object, std::size_t first_key, std::size_t key) {
    const std::string& k = tokens_[key].text;
    // key_index_ is one stack for all open objects, and this object's keys start at first_key.
    // Nested objects have removed theirs on closing, so the rest of the stack is this object's
    // alone. The key just read is not in it yet and cannot match itself.
    const std::size_t count = key_index_.size() - first_key;
    if (count < kScannedKeys) {
      for (std::size_t i = first_key; i < key_index_.size(); ++i) {
        if (tokens_[key_index_[i]].text == k) return false;
      }
      key_index_.push_back(key);
      return true;
    }
    // The first 32 keys are scanned; the 33rd finds 32 in place and builds the index from them. An
    // index at the back for another object belongs to an enclosing one, since nested ones are
    // dropped when they close.
    if (large_.empty() || large_.back().object != object) {
      large_.push_back(LargeObject{object, {}});
      for (std::size_t i = first_key; i < key_index_.size(); ++i) {
        large_.back().keys.emplace(std::hash<std::string_view>{}(tokens_[key_index_[i]].text), key_index_[i]);
      }
    }
    const std::size_t h = std::hash<std::string_view>{}(k);
    auto [from, to] = large_.back().keys.equal_range(h);
    for (auto it = from; it != to; ++it) {
      // Different keys may share a hash, so a hit counts only when the texts are equal.
      if (tokens_[it->second].text == k) return false;
    }
    large_.back().keys.emplace(h, key);
    key_index_.push_back(key);
    return true;
  }

  bool object(int depth, std::size_t parent) {
    // Depth starts at 0 for the top value, so this allows the same kMaxDepth open containers as
    // Tokenizer::open.
    if (depth >= kMaxDepth) return false;
    ++p_;
    count_in(parent);
    push(Token{TokenKind::Object});
    // Kept as an index, since later pushes may move the tokens.
    const std::size_t self = tokens_.size() - 1;
    const std::size_t first_key = key_index_.size();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return close(self, TokenKind::EndObject, first_key);
    }
    for (;;) {
      // A quote is required here also after a comma, so {"a":1,} is refused; a closing brace
      // without a member is taken only by the check ahead of the loop.
      if (p_ == end_ || *p_ != '"') return false;
      Token key{TokenKind::Key};
      if (!string(key.text)) return false;
      push(std::move(key));
      const std::size_t at = tokens_.size() - 1;
      // The key has to be in tokens_ already, as new_key finds its text there by index.
      if (!new_key(self, first_key, at)) return false;
      tokens_[self].size++;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      if (!value(depth + 1, self)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return close(self, TokenKind::EndObject, first_key);
    }
  }

  bool array(int depth, std::size_t parent) {
    if (depth >= kMaxDepth) return false;
    ++p_;
    count_in(parent);
    push(Token{TokenKind::Array});
    const std::size_t self = tokens_.size() - 1;
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      // An array has no keys of its own; passing the current size makes close() leave the
      // enclosing object's keys alone.
      return close(self, TokenKind::EndArray, key_index_.size());
    }
    for (;;) {
      if (!value(depth + 1, self)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return close(self, TokenKind::EndArray, key_index_.size());
    }
  }

  bool close(std::size_t self, TokenKind kind, std::size_t first_key) {
    push(Token{kind});
    // Fills in what push() could not know when the container was opened.
    tokens_[self].end = static_cast<std::uint32_t>(tokens_.size() - 1);
    // Drops this object's keys, so that the enclosing object's keys are on top of the stack again.
    key_index_.resize(first_key);
    if (!large_.empty() && large_.back().object == self) large_.pop_back();
    return true;
  }

  // The number of keys up to which an object is checked by scanning instead of hashing.
  static constexpr std::size_t kScannedKeys = 32;

  // The hash index of an open object with many keys: key hash to key token.
  struct LargeObject {
    std::size_t object;
    // Holds token indexes rather than pointers to the texts, which would dangle when tokens_
    // grows. A multimap keeps keys whose hashes collide.
    std::unordered_multimap<std::size_t, std::size_t> keys;
  };

  const char* p_;
  const char* end_;
  const char* line_start_;
  std::uint32_t line_ = 1;
  std::vector<Token> tokens_;
  std::vector<std::size_t> key_index_;  // the keys of the objects still open
  std::vector<LargeObject> large_;       // innermost last
};

Result<std::vector<Token>> tokenize_full(std::string_view text) {
  Position pos;
  // Both pointers must be set before parsing, because column() subtracts one from the other.
  pos.at = pos.line_start = text.data();
  Tokenizer sax(&pos);
  CountingIterator first{text.data(), &pos};
  CountingIterator last{text.data() + text.size(), &pos};
  const bool ok = ordered_json::sax_parse(first, last, &sax);
  // A recorded error fails the reading even if the parser reports success; the plain text serves
  // for a failure that left no message.
  if (!ok || sax.error) return Error(sax.error.value_or("invalid JSON"));
  return std::move(sax.tokens);
}

Result<std::vector<Token>> tokenize(std::string_view text) {
  // Stopping does not mean the text is wrong: an integer too large for 64 bits stops the direct
  // reader but is accepted by the full one. Text that stops it is therefore read twice.
  if (std::optional<std::vector<Token>> direct = DirectReader(text).run()) return std::move(*direct);
  return tokenize_full(text);
}

// Tokens of a parsed value, depth first; `depth` guards values built in code.
bool add_tokens(const ordered_json& v, std::vector<Token>& out, int depth) {
  if (depth > kMaxDepth) return false;
  Token t;
  switch (v.type()) {
    case ordered_json::value_t::object: {
      // The container's place is kept as an index, since the recursion adds tokens and may move
      // them; its `end` is filled in after the children.
      const std::size_t self = out.size();
      t.kind = TokenKind::Object;
      t.size = static_cast<std::uint32_t>(v.size());
      out.push_back(t);
      for (const auto& [k, item] : v.items()) {
        Token key{TokenKind::Key};
        key.text = k;
        out.push_back(std::move(key));
        // Leaves the tokens so far in `out`, so the caller has to drop them, as from_value does.
        if (!add_tokens(item, out, depth + 1)) return false;
      }
      out.push_back(Token{TokenKind::EndObject});
      out[self].end = static_cast<std::uint32_t>(out.size() - 1);
      return true;
    }
    case ordered_json::value_t::array: {
      const std::size_t self = out.size();
      t.kind = TokenKind::Array;
      t.size = static_cast<std::uint32_t>(v.size());
      out.push_back(t);
      for (const auto& item : v)
        if (!add_tokens(item, out, depth + 1)) return false;
      out.push_back(Token{TokenKind::EndArray});
      out[self].end = static_cast<std::uint32_t>(out.size() - 1);
      return true;
    }
    case ordered_json::value_t::string:
      t.kind = TokenKind::String;
      t.text = v.get_ref<const std::string&>();
      break;
    case ordered_json::value_t::boolean:
      t.kind = TokenKind::Bool;
      t.boolean = v.get<bool>();
      break;
    case ordered_json::value_t::number_integer:
      t.kind = TokenKind::Int;
      t.int_value = v.get<std::int64_t>();
      break;
    case ordered_json::value_t::number_unsigned:
      t.kind = TokenKind::Uint;
      t.uint_value = v.get<std::uint64_t>();
      break;
    case ordered_json::value_t::number_float:
      t.kind = TokenKind::Float;
      t.float_value = v.get<double>();
      break;
    default:  // null, discarded, binary
      t.kind = TokenKind::Null;
      break;
  }
  out.push_back(std::move(t));
  return true;
}

std::string float_text(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ec == std::errc() ? end : buf);
  // Marks a whole number as floating point: 5 becomes "5.0", while 1e+100 already shows it and
  // infinity or NaN stays as it is.
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Only quotes and backslashes are escaped. The result goes into messages and is not meant to
    // be JSON.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

namespace detail {
// Runs the direct reader without the fallback, so an empty result shows that it stopped.
std::optional<std::vector<Token>> direct_tokens(std::string_view text) { return DirectReader(text).run(); }
Result<std::vector<Token>> full_tokens(std::string_view text) { return tokenize_full(text); }
}  // namespace detail

// --- Reader ---

Result<Reader> Reader::from_text(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::move(tokens).error();
  return from_tokens(std::move(*tokens));
}

Reader Reader::from_value(const ordered_json& value) {
  Reader r;
  if (!add_tokens(value, r.tokens_, 1)) {
    // The half-made tokens are dropped, and the reader starts out with its error already set.
    r.tokens_.clear();
    r.error_ = "recursion limit exceeded";
  }
  // The sentinel is needed on the failure path too: fail() and skip_value() use the last index,
  // which an empty list would not have.
  r.tokens_.push_back(Token{});
  return r;
}

Reader Reader::from_tokens(std::vector<Token> tokens) {
  Reader r;
  r.tokens_ = std::move(tokens);
  // A sentinel keeps peek() valid past the end and carries the last position.
  Token end;
  if (!r.tokens_.empty()) {
    end.line = r.tokens_.back().line;
    end.column = r.tokens_.back().column;
  }
  r.tokens_.push_back(std::move(end));
  return r;
}

void Reader::skip_value() {
  const Token& t = peek();
  if (t.kind == TokenKind::Object || t.kind == TokenKind::Array) {
    // Jumps past the closing token without visiting the children: [1,2] is tokens 0 to 3 with
    // `end` 3, so reading goes on at 4.
    at_ = t.end + 1;
  } else {
    ++at_;
  }
  // Never moves past the sentinel, so skipping at the end stays there.
  if (at_ >= tokens_.size()) at_ = tokens_.size() - 1;
}

void Reader::fail(std::string message) {
  // The first error stands; later ones are ignored.
  if (error_) return;
  // The position is that of the current token, so an error has to be reported before the reader
  // moves on.
  const Token& t = tokens_[std::min(at_, tokens_.size() - 1)];
  error_ = std::move(message) + position_suffix(t.line, t.column);
}

Error Reader::error() const { return Error(error_.value_or("invalid JSON")); }

std::string Reader::describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::Null: return "null";
    case TokenKind::Bool: return std::string("boolean `") + (t.boolean ? "true" : "false") + "`";
    case TokenKind::Int: return "integer `" + std::to_string(t.int_value) + "`";
    case TokenKind::Uint: return "integer `" + std::to_string(t.uint_value) + "`";
    case TokenKind::Float: return "floating point `" + float_text(t.float_value) + "`";
    case TokenKind::String: return "string " + quote_text(t.text);
    case TokenKind::Object: return "map";
    case TokenKind::Array: return "sequence";
    // Closing tokens and keys are no values, so they are described as the end.
    default: return "end of the value";
  }
}

void Reader::invalid_type(std::string_view expected) {
  // Describes the token the reader stands on, so the offending value must not have been consumed
  // yet.
  fail("invalid type: " + describe(peek()) + ", expected " + std::string(expected));
}

void Reader::invalid_value(std::string_view expected) {
  fail("invalid value: " + describe(peek()) + ", expected " + std::string(expected));
}

void Reader::invalid_length(std::size_t n, std::string_view expected) {
  fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

void Reader::missing_field(std::string_view name) { fail("missing field `" + std::string(name) + "`"); }

void Reader::duplicate_field(std::string_view name) { fail("duplicate field `" + std::string(name) + "`"); }

void Reader::unknown_variant(std::string_view name, const std::vector<std::string_view>& names) {
  // None, one and two names have wordings of their own; from three on they are listed, as in
  // "expected one of `a`, `b`, `c`".
  std::string list;
  if (names.empty()) {
    list = "there are no variants";
  } else if (names.size() == 1) {
    list = "expected `" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    list = "expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    list = "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) list += ", ";
      list += "`" + std::string(names[i]) + "`";
    }
  }
  fail("unknown variant `" + std::string(name) + "`, " + list);
}

// --- Writer ---

struct Writer::Impl {
  ordered_json root;
  bool has_root = false;
  // The open containers of the tree, innermost last, as pointers into root. They stay valid
  // because only the innermost one grows; a parent gets no new member, and so does not move its
  // children, until the child is closed.
  std::vector<ordered_json*> stack;
  std::string key;
  std::optional<std::string> error;

  // Streaming: the text so far and, for each open container, whether it is
  // an object and whether anything was written into it yet.
  struct Open {
    bool object = false;
    bool any = false;
  };
  // Empty in tree mode; otherwise the layout fixed when the writer was made.
  std::optional<Layout> streamed;
  std::string out;
  std::vector<Open> open;
  bool key_given = false;

  // Places `v` where the next value goes and gives its address there.
  ordered_json* add(ordered_json v) {
    if (stack.empty()) {
      root = std::move(v);
      has_root = true;
      return &root;
    }
    ordered_json* top = stack.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    // A repeated key finds its earlier slot, so the new value replaces the old one in the same
    // place.
    ordered_json& slot = (*top)[key];
    slot = std::move(v);
    return &slot;
  }

  // False in tree mode too, as an empty optional equals no layout.
  bool indented() const { return streamed == Layout::Indented; }

  void line_break() {
    out.push_back('\n');
    // Two blanks for each open container. begin() opens after its bracket and end() pops before
    // its own, so members sit one step in and the closing bracket lines up with its line.
    out.append(2 * open.size(), ' ');
  }

  // What goes before a value: its separator, its line and, in an object, its key.
  void before_value() {
    if (open.empty()) return;
    Open& container = open.back();
    // The comma belongs to the value that follows, so the first value gets none and no trailing
    // comma can appear.
    if (container.any) out.push_back(',');
    container.any = true;
    if (indented()) line_break();
    if (!container.object) return;
    // Writing goes on after this error, but text() then returns the error instead of the output.
    if (!key_given && !error) error = "a value in an object without its key";
    // Each value in an object uses up its key, so the next one needs a new key() call.
    key_given = false;
    write_text(key);
    out.append(indented() ? ": " : ":");
  }

  // The string's text as dump() writes it: quoted, with the two-character
  // escapes and \u00XX for the other control characters, the rest as it is.
  void write_string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // As an unsigned value, a byte of a multi-byte character is 0x80 or more and passes through;
      // a signed char would be negative and look like a control character.
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      // Copies the plain run before this byte and starts the next run after it.
      out.append(s.data() + from, i - from);
      from = i + 1;
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
          const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0f]};
          out.append(escaped, sizeof escaped);
        }
      }
    }
    out.append(s.data() + from, s.size() - from);
    out.push_back('"');
  }

  // `s`, sanitized first when it is not valid UTF-8.
  void write_text(std::string_view s) {
    if (utf8::valid(s)) return write_string(s);
    write_string(utf8::sanitize(s));
  }

  void begin(bool object) {
    // Must run before the new container is opened, as the comma, the indent and the key belong to
    // the parent.
    before_value();
    out.push_back(object ? '{' : '[');
    open.push_back({object, false});
  }

  void end(bool object) {
    // An end call that does not match the innermost container is recorded and writes nothing.
    if (open.empty() || open.back().object != object) {
      if (!error) error = object ? "an object closed that was not open" : "an array closed that was not open";
      return;
    }
    const bool any = open.back().any;
    open.pop_back();
    // An empty container closes on the same line, as {} or [], the way dump() writes it.
    if (any && indented()) line_break();
    out.push_back(object ? '}' : ']');
  }

  // A number or a literal, already as text.
  void scalar(std::string_view text) {
    before_value();
    out.append(text);
  }

  template <class Int>
  void integer(Int v) {
    // The longest 64-bit integer has 20 characters with its sign, so the conversion always fits
    // and `ec` needs no check.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    scalar(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }
};

Writer::Writer() : impl_(std::make_unique<Impl>()) {}
Writer::Writer(Layout streamed) : impl_(std::make_unique<Impl>()) {
  impl_->streamed = streamed;
  impl_->out.reserve(256);
}
// Defined here, where Impl is complete, because deleting it through the unique_ptr needs the full
// type.
Writer::~Writer() = default;

void Writer::null() {
  // The value methods all split this way: a streaming writer appends text, the other kind adds a
  // node to the tree.
  if (impl_->streamed) return impl_->scalar("null");
  impl_->add(nullptr);
}

void Writer::boolean(bool v) {
  if (impl_->streamed) return impl_->scalar(v ? "true" : "false");
  impl_->add(v);
}

void Writer::i64(std::int64_t v) {
  if (impl_->streamed) return impl_->integer(v);
  impl_->add(v);
}

void Writer::u64(std::uint64_t v) {
  if (impl_->streamed) return impl_->integer(v);
  impl_->add(v);
}

void Writer::f64(double v) {
  // JSON has no infinity or NaN, so both are written as null in either mode.
  if (!std::isfinite(v)) {
    null();
    return;
  }
  // The shortest digits, as dump() writes them (1.0, 0.1, 1e+100).
  if (impl_->streamed) return impl_->scalar(ordered_json(v).dump());
  impl_->add(v);
}

void Writer::f32(float v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  // The double nearest to the float's shortest decimal form prints as that form.
  char buf[32];
  // A plain cast would print 0.1f as 0.10000000149011612; going through the text "0.1" gives the
  // double that prints as 0.1. to_chars writes no terminating zero, so one is set for strtod.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  *end = '\0';
  f64(ec == std::errc() ? std::strtod(buf, nullptr) : static_cast<double>(v));
}

void Writer::string(std::string_view s) {
  if (impl_->streamed) {
    impl_->before_value();
    return impl_->write_text(s);
  }
  // Invalid UTF-8 is cleaned before it enters the tree, as write_text does for streamed text.
  impl_->add(utf8::valid(s) ? std::string(s) : utf8::sanitize(s));
}

void Writer::begin_object() {
  if (impl_->streamed) return impl_->begin(true);
  // The new container becomes the place for the following values until end_object() takes it off.
  impl_->stack.push_back(impl_->add(ordered_json::object()));
}

void Writer::key(std::string_view k) {
  // The key is only remembered; it is written or looked up when its value arrives, so key() has to
  // come before each value of an object.
  impl_->key.assign(k);
  impl_->key_given = true;
}

void Writer::end_object() {
  if (impl_->streamed) return impl_->end(true);
  // In tree mode begin and end calls must pair up, since the stack is popped without a check.
  impl_->stack.pop_back();
}

void Writer::begin_array() {
  if (impl_->streamed) return impl_->begin(false);
  impl_->stack.push_back(impl_->add(ordered_json::array()));
}

void Writer::end_array() {
  if (impl_->streamed) return impl_->end(false);
  impl_->stack.pop_back();
}

void Writer::fail(std::string message) {
  // Later calls still write as usual; the error surfaces in finish() or text().
  if (!impl_->error) impl_->error = std::move(message);
}

bool Writer::failed() const { return impl_->error.has_value(); }

Status Writer::finish(ordered_json& out) {
  if (impl_->error) return Error(*impl_->error);
  if (impl_->streamed) return Error("a streaming writer gives only its text");
  // Moves the tree out, so the writer gives it once.
  out = std::move(impl_->root);
  return {};
}

Result<std::string> Writer::text(Layout layout) {
  if (impl_->error) return Error(*impl_->error);
  // A tree can be written in either layout and stays in the writer, so this may be repeated.
  if (!impl_->streamed) return dump(impl_->root, layout);
  // Streamed text already has its layout and cannot be given in the other.
  if (layout != *impl_->streamed) return Error("the text was written in another layout");
  if (!impl_->open.empty()) return Error("the text ends inside an open value");
  // Moved out, so a streaming writer gives its text once, after the last container is closed.
  return std::move(impl_->out);
}

// --- Free functions ---

std::string dump(const ordered_json& value, Layout layout) {
  // An indent of -1 puts everything on one line. The replace handler keeps invalid UTF-8 from
  // throwing.
  return value.dump(layout == Layout::Indented ? 2 : -1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<ordered_json> parse(std::string_view text) {
  // Going through the tokens gives the same duplicate-key check, depth limit and error texts as
  // Reader::from_text.
  auto tokens = tokenize(text);
  if (!tokens) return std::move(tokens).error();
  Writer w;
  // A successful tokenize leaves begin and end tokens balanced, which the tree writer relies on.
  // Int and Uint are passed on separately, so large unsigned values keep their range.
  for (Token& t : *tokens) {
    switch (t.kind) {
      case TokenKind::Null: w.null(); break;
      case TokenKind::Bool: w.boolean(t.boolean); break;
      case TokenKind::Int: w.i64(t.int_value); break;
      case TokenKind::Uint: w.u64(t.uint_value); break;
      case TokenKind::Float: w.f64(t.float_value); break;
      case TokenKind::String: w.string(t.text); break;
      case TokenKind::Object: w.begin_object(); break;
      case TokenKind::Key: w.key(t.text); break;
      case TokenKind::EndObject: w.end_object(); break;
      case TokenKind::Array: w.begin_array(); break;
      case TokenKind::EndArray: w.end_array(); break;
    }
  }
  ordered_json out;
  VORO_TRY_STATUS(w.finish(out));
  return out;
}

}  // namespace json
