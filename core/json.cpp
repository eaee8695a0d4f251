#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace json {

using nlohmann::ordered_json;

namespace {

std::string position_suffix(std::uint32_t line, std::uint32_t column) {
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
  Position* pos;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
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
    t.text = std::move(s);
    return value(std::move(t));
  }
  bool binary(ordered_json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(TokenKind::Object); }
  bool key(std::string& k) {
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
    if (!error) error = std::move(message) + position_suffix(pos_->line, pos_->column());
    return false;
  }
  void push(Token t) {
    t.line = pos_->line;
    t.column = pos_->column();
    tokens.push_back(std::move(t));
  }
  bool value(Token t) {
    if (!open_.empty() && tokens[open_.back()].kind == TokenKind::Array) tokens[open_.back()].size++;
    push(std::move(t));
    return true;
  }
  bool number(Token t) {
    value(std::move(t));
    if (!pos_->hit_end) {  // the lexer read one character past the number
      tokens.back().line = pos_->before_line;
      tokens.back().column = pos_->before_column;
    }
    return true;
  }
  bool open(TokenKind kind) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) return fail("recursion limit exceeded");
    value(Token{kind});
    open_.push_back(tokens.size() - 1);
    if (kind == TokenKind::Object) keys_.emplace_back();
    return true;
  }
  bool close(TokenKind kind) {
    push(Token{kind});
    tokens[open_.back()].end = static_cast<std::uint32_t>(tokens.size() - 1);
    open_.pop_back();
    if (kind == TokenKind::EndObject) keys_.pop_back();
    return true;
  }

  Position* pos_;
  std::vector<std::size_t> open_;
  std::vector<std::unordered_set<std::string>> keys_;
};

Result<std::vector<Token>> tokenize(std::string_view text) {
  Position pos;
  pos.at = pos.line_start = text.data();
  Tokenizer sax(&pos);
  CountingIterator first{text.data(), &pos};
  CountingIterator last{text.data() + text.size(), &pos};
  const bool ok = ordered_json::sax_parse(first, last, &sax);
  if (!ok || sax.error) return Error(sax.error.value_or("invalid JSON"));
  return std::move(sax.tokens);
}

// Tokens of a parsed value, depth first; `depth` guards values built in code.
bool add_tokens(const ordered_json& v, std::vector<Token>& out, int depth) {
  if (depth > kMaxDepth) return false;
  Token t;
  switch (v.type()) {
    case ordered_json::value_t::object: {
      const std::size_t self = out.size();
      t.kind = TokenKind::Object;
      t.size = static_cast<std::uint32_t>(v.size());
      out.push_back(t);
      for (const auto& [k, item] : v.items()) {
        Token key{TokenKind::Key};
        key.text = k;
        out.push_back(std::move(key));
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
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// --- Reader ---

Result<Reader> Reader::from_text(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::move(tokens).error();
  return from_tokens(std::move(*tokens));
}

Reader Reader::from_value(const ordered_json& value) {
  Reader r;
  if (!add_tokens(value, r.tokens_, 1)) {
    r.tokens_.clear();
    r.error_ = "recursion limit exceeded";
  }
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
    at_ = t.end + 1;
  } else {
    ++at_;
  }
  if (at_ >= tokens_.size()) at_ = tokens_.size() - 1;
}

void Reader::fail(std::string message) {
  if (error_) return;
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
    default: return "end of the value";
  }
}

void Reader::invalid_type(std::string_view expected) {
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
  std::vector<ordered_json*> stack;
  std::string key;
  std::optional<std::string> error;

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
    ordered_json& slot = (*top)[key];
    slot = std::move(v);
    return &slot;
  }
};

Writer::Writer() : impl_(std::make_unique<Impl>()) {}
Writer::~Writer() = default;

void Writer::null() { impl_->add(nullptr); }
void Writer::boolean(bool v) { impl_->add(v); }
void Writer::i64(std::int64_t v) { impl_->add(v); }
void Writer::u64(std::uint64_t v) { impl_->add(v); }

void Writer::f64(double v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  impl_->add(v);
}

void Writer::f32(float v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  // The double nearest to the float's shortest decimal form prints as that form.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  *end = '\0';
  impl_->add(ec == std::errc() ? std::strtod(buf, nullptr) : static_cast<double>(v));
}

void Writer::string(std::string_view s) {
  impl_->add(utf8::valid(s) ? std::string(s) : utf8::sanitize(s));
}

void Writer::begin_object() { impl_->stack.push_back(impl_->add(ordered_json::object())); }
void Writer::key(std::string_view k) { impl_->key.assign(k); }
void Writer::end_object() { impl_->stack.pop_back(); }
void Writer::begin_array() { impl_->stack.push_back(impl_->add(ordered_json::array())); }
void Writer::end_array() { impl_->stack.pop_back(); }

void Writer::fail(std::string message) {
  if (!impl_->error) impl_->error = std::move(message);
}

bool Writer::failed() const { return impl_->error.has_value(); }

Status Writer::finish(ordered_json& out) {
  if (impl_->error) return Error(*impl_->error);
  out = std::move(impl_->root);
  return {};
}

Result<std::string> Writer::text(Layout layout) {
  if (impl_->error) return Error(*impl_->error);
  return dump(impl_->root, layout);
}

// --- Free functions ---

std::string dump(const ordered_json& value, Layout layout) {
  return value.dump(layout == Layout::Indented ? 2 : -1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<ordered_json> parse(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::move(tokens).error();
  Writer w;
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
