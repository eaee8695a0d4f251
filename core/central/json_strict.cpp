/*
 * Reads JSON text into a tree of values and writes such a tree back as text. Reader moves one
 * cursor through the text: value() picks a parser from the first byte, and object() and array()
 * call it again one level deeper. Every parser returns false once something has failed, while the
 * phrase and place of the first fault wait in a shared member until run() hands them out. read()
 * gives tree and error side by side, parse() folds them into a Result, and print() walks the tree,
 * quoting keys and strings through quote().
 */
#include "core/central/json_strict.h"

#include "core/utf8.h"

namespace json_strict {
namespace {

// The outermost value has depth 0 and only containers are checked, so 128 nested arrays are read
// and the 129th is refused.
constexpr int kMaxDepth = 128;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The digit's value from 0 to 15, or -1, which no digit can give.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Parsed run() {
    Parsed out;
    // After a failure the rest of the text is not looked at, and out.value may hold a half-built
    // tree.
    if (value(out.value, 0)) {
      skip_space();
      if (i_ < s_.size()) fail("trailing characters", i_);
    }
    out.error = std::move(error_);
    return out;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::optional<SyntaxError> error_;

  void skip_space() {
    while (i_ < s_.size() && json_space(s_[i_])) ++i_;
  }

  bool at_end() const { return i_ >= s_.size(); }

  // Returns false in every case, so a parser can report and leave in one statement. The first
  // fault is kept and later ones are dropped.
  bool fail(const char* phrase, std::size_t at) {
    if (error_) return false;
    SyntaxError e;
    e.phrase = phrase;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < at && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++e.line;
        line_start = k + 1;
      }
    }
    e.column = static_cast<std::uint32_t>(at - line_start + 1);
    error_ = std::move(e);
    return false;
  }

  // The end of the text, placed after its last character that is not white
  // space, so the place is on a line the text has.
  bool fail_eof(const char* phrase) {
    std::size_t at = s_.size();
    while (at > 0 && json_space(s_[at - 1])) --at;
    return fail(phrase, at);
  }

  bool value(Value& out, int depth) {
    skip_space();
    if (at_end()) return fail_eof("EOF while parsing a value");
    // Taken after the white space, so the range holds the value's own bytes and nothing before
    // them.
    out.start = i_;
    bool ok = false;
    switch (s_[i_]) {
      case '{': ok = object(out, depth); break;
      case '[': ok = array(out, depth); break;
      case '"':
        out.type = Value::Type::String;
        ok = string(out.text);
        break;
      case 't': ok = literal("true", out, Value::Type::Bool, true); break;
      case 'f': ok = literal("false", out, Value::Type::Bool, false); break;
      case 'n': ok = literal("null", out, Value::Type::Null, false); break;
      default:
        if (s_[i_] == '-' || digit(s_[i_])) {
          ok = number(out);
        } else {
          return fail("expected value", i_);
        }
    }
    // Each parser stops right after its last byte and leaves following white space alone, so on
    // success the cursor is the end of the range.
    out.end = i_;
    return ok;
  }

  // Compares byte by byte so the error points at the first wrong one: "trux" fails at its x. Bytes
  // after the word are left to the caller, so "truex" alone ends as trailing characters in run().
  bool literal(std::string_view word, Value& out, Value::Type type, bool b) {
    for (const char c : word) {
      if (at_end()) return fail_eof("EOF while parsing a value");
      if (s_[i_] != c) return fail("expected ident", i_);
      ++i_;
    }
    out.type = type;
    out.boolean = b;
    return true;
  }

  // Takes one digit or more. The integer part, the fraction and the exponent all need at least
  // one, so "1." and "1e+" fail here.
  bool digits() {
    if (at_end()) return fail_eof("EOF while parsing a value");
    if (!digit(s_[i_])) return fail("invalid number", i_);
    while (i_ < s_.size() && digit(s_[i_])) ++i_;
    return true;
  }

  // Checks the grammar but never converts, so no number is too large or loses precision: 1e400 and
  // 1.0 stay as spelled.
  bool number(Value& out) {
    const std::size_t start = i_;
    if (s_[i_] == '-') ++i_;
    // A leading zero must stand alone: "0.5" and "-0" pass, "01" is refused at its second digit.
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
      if (i_ < s_.size() && digit(s_[i_])) return fail("invalid number", i_);
    } else if (!digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    out.type = Value::Type::Number;
    out.text.assign(s_.substr(start, i_ - start));
    return true;
  }

  // Four hex digits after "\u"; -1 after reporting the fault.
  long hex4() {
    // The cursor never passes the end of the text, so the subtraction cannot wrap. With fewer than
    // four bytes left this is the end of the text, even if one of them is no hex digit.
    if (s_.size() - i_ < 4) {
      fail_eof("EOF while parsing a string");
      return -1;
    }
    long v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex(s_[i_ + k]);
      if (h < 0) {
        fail("invalid escape", i_ + k);
        return -1;
      }
      v = v * 16 + h;
    }
    i_ += 4;
    return v;
  }

  // Entered with the cursor on the backslash, and on success leaves it after the whole escape,
  // including both halves of a surrogate pair.
  bool escape(std::string& out) {
    ++i_;  // the backslash
    if (at_end()) return fail_eof("EOF while parsing a string");
    const char c = s_[i_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      // The cursor has already stepped past the letter, hence the 1 taken off.
      default: return fail("invalid escape", i_ - 1);
    }
    long cp = hex4();
    if (cp < 0) return false;
    // A high surrogate joins a low one written right after it. For D83D and DE00 the sum is
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
      // Remembered so that a second escape which is no low surrogate is read again by string(); it
      // may itself be the first half of another pair.
      const std::size_t back = i_;
      i_ += 2;
      const long low = hex4();
      if (low < 0) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else {
        i_ = back;  // the second escape stands on its own
      }
    }
    utf8::append(out, static_cast<char32_t>(cp));  // a lone surrogate becomes U+FFFD
    return true;
  }

  // Reads keys and string values alike, with the cursor on the opening quote. Plain ASCII is
  // copied in whole runs; a quote, backslash, control character or non-ASCII byte ends the run and
  // is handled alone. It appends to out without clearing it.
  bool string(std::string& out) {
    ++i_;  // the opening quote
    for (;;) {
      std::size_t run = i_;
      while (run < s_.size()) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const unsigned char c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(s_.substr(i_, run - i_));
      i_ = run;
      if (at_end()) return fail_eof("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", i_);
      } else {
        const utf8::Decoded d = utf8::decode(s_.substr(i_));
        if (d.valid) {
          out.append(s_.substr(i_, d.size));
        } else {
          utf8::append(out, utf8::kReplacement);
        }
        // The loop moves on only by this size, so decode() must report at least one byte for
        // invalid input too.
        i_ += d.size;
      }
    }
  }

  // What follows in a container: another item, its end, or an error already recorded.
  enum class Step { More, Closed, Failed };

  // Takes the false of fail() and fail_eof(), whose error is already kept.
  Step stop(bool) { return Step::Failed; }

  // At "{" or "[": whether the container closes at once.
  Step open(Value& out, Value::Type type, int depth, char close, const char* eof) {
    out.type = type;
    // Checked before the bracket is consumed, so the error points at it and no deeper call is
    // made.
    if (depth >= kMaxDepth) return stop(fail("recursion limit exceeded", i_));
    ++i_;
    skip_space();
    if (at_end()) return stop(fail_eof(eof));
    if (s_[i_] != close) return Step::More;
    ++i_;
    return Step::Closed;
  }

  // After a member or an element: the close, or a comma and another one.
  Step after_item(char close, const char* eof, const char* expected) {
    skip_space();
    if (at_end()) return stop(fail_eof(eof));
    if (s_[i_] == close) {
      ++i_;
      return Step::Closed;
    }
    if (s_[i_] != ',') return stop(fail(expected, i_));
    // Kept so the error names the comma rather than the bracket after it: "[1,]" fails at column
    // 3.
    const std::size_t comma = i_++;
    skip_space();
    if (i_ < s_.size() && s_[i_] == close) return stop(fail("trailing comma", comma));
    return Step::More;
  }

  // The loop is driven by step alone: open() gives the first one and after_item() each later one,
  // so a member is read only after More.
  bool object(Value& out, int depth) {
    static constexpr const char* kEof = "EOF while parsing an object";
    for (Step step = open(out, Value::Type::Object, depth, '}', kEof);;) {
      if (step != Step::More) return step == Step::Closed;
      skip_space();
      if (at_end()) return fail_eof(kEof);
      if (s_[i_] != '"') return fail("key must be a string", i_);
      Value::Member m;
      m.start = i_;
      if (!string(m.key)) return false;
      skip_space();
      if (at_end()) return fail_eof(kEof);
      if (s_[i_] != ':') return fail("expected `:`", i_);
      ++i_;
      if (!value(m.value, depth + 1)) return false;
      // Added only once complete and without looking for an equal key, so duplicates all stay, in
      // order.
      out.members.push_back(std::move(m));
      step = after_item('}', kEof, "expected `,` or `}`");
    }
  }

  // Works as object() does, but needs no white space or end check before an element because
  // value() makes both.
  bool array(Value& out, int depth) {
    static constexpr const char* kEof = "EOF while parsing a list";
    for (Step step = open(out, Value::Type::Array, depth, ']', kEof);;) {
      if (step != Step::More) return step == Step::Closed;
      Value item;
      if (!value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      step = after_item(']', kEof, "expected `,` or `]`");
    }
  }
};

// The caller has already indented the first line; indent is used for the closing bracket, and
// contents go two spaces further in.
void print_to(std::string& out, const Value& v, std::size_t indent) {
  switch (v.type) {
    case Value::Type::Null: out += "null"; return;
    case Value::Type::Bool: out += v.boolean ? "true" : "false"; return;
    // Copied unchecked, so a Number built by hand must carry valid JSON text.
    case Value::Type::Number: out += v.text; return;
    case Value::Type::String: out += quote(v.text); return;
    case Value::Type::Array:
      if (v.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        out.append(indent + 2, ' ');
        print_to(out, v.items[k], indent + 2);
        out += k + 1 < v.items.size() ? ",\n" : "\n";
      }
      out.append(indent, ' ');
      out += ']';
      return;
    case Value::Type::Object:
      if (v.members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t k = 0; k < v.members.size(); ++k) {
        out.append(indent + 2, ' ');
        out += quote(v.members[k].key);
        out += ": ";
        print_to(out, v.members[k].value, indent + 2);
        out += k + 1 < v.members.size() ? ",\n" : "\n";
      }
      out.append(indent, ' ');
      out += '}';
      return;
  }
}

}  // namespace

// A linear search that returns the first of several equal keys. The pointer goes into members and
// dies when that vector changes.
const Value* Value::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::string SyntaxError::text() const {
  return phrase + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The tree owns copies of its strings, so text may go away afterwards, but start and end are
// offsets into that same text.
Parsed read(std::string_view text) { return Reader(text).run(); }

Result<Value> parse(std::string_view text) {
  Parsed p = read(text);
  if (p.error) return Error(p.error->text());
  return std::move(p.value);
}

std::string print(const Value& value) {
  std::string out;
  print_to(out, value, 0);
  return out;
}

std::string quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace json_strict
