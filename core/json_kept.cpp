#include "core/json_kept.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/central/json_strict.h"

namespace json_kept {
namespace {

using json_strict::Value;

// Lines and columns of the byte offsets of the text a value was read from;
// made without a text it places nothing, and errors then carry no position.
class TextPlaces {
 public:
  explicit TextPlaces(std::string_view text) : text_(text), on_(!text.empty()) {
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') line_starts_.push_back(i + 1);
    }
  }

  void mark(json::Token& t, std::size_t at) const {
    if (!on_) return;
    const auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), at);
    t.line = static_cast<std::uint32_t>(after - line_starts_.begin());
    t.column = static_cast<std::uint32_t>(at - *(after - 1) + 1);
  }

  // The closing quote of the key whose opening quote is at `at`: a repeated
  // key is reported where it ends, as a reader going forward finds it.
  std::size_t key_end(std::size_t at) const {
    for (std::size_t i = at + 1; on_ && i < text_.size(); ++i) {
      if (text_[i] == '\\') ++i;
      else if (text_[i] == '"') return i;
    }
    return at;
  }

 private:
  std::string_view text_;
  bool on_ = false;
  std::vector<std::size_t> line_starts_;
};

// A number as written: an integer stays one while it fits 64 bits, as the
// record rules tell a negative integer from a fraction.
json::Token strict_number_token(const std::string& text) {
  json::Token t;
  const char* first = text.data();
  const char* last = first + text.size();
  if (text.find_first_of(".eE") == std::string::npos) {
    if (text.front() != '-') {
      auto [end, ec] = std::from_chars(first, last, t.uint_value);
      if (ec == std::errc() && end == last) {
        t.kind = json::TokenKind::Uint;
        return t;
      }
    } else {
      auto [end, ec] = std::from_chars(first, last, t.int_value);
      if (ec == std::errc() && end == last) {
        t.kind = json::TokenKind::Int;
        return t;
      }
    }
  }
  t.kind = json::TokenKind::Float;
  t.float_value = std::strtod(text.c_str(), nullptr);
  return t;
}

// Each token at its last byte (an opening bracket at itself), as core/json's
// own reader places them.
void add_strict_tokens(const Value& v, const TextPlaces& places, std::vector<json::Token>& out) {
  json::Token t;
  const bool container = v.is(Value::Type::Array) || v.is(Value::Type::Object);
  switch (v.type) {
    case Value::Type::Null: t.kind = json::TokenKind::Null; break;
    case Value::Type::Bool:
      t.kind = json::TokenKind::Bool;
      t.boolean = v.boolean;
      break;
    case Value::Type::Number: t = strict_number_token(v.text); break;
    case Value::Type::String:
      t.kind = json::TokenKind::String;
      t.text = v.text;
      break;
    case Value::Type::Array:
      t.kind = json::TokenKind::Array;
      t.size = static_cast<std::uint32_t>(v.items.size());
      break;
    case Value::Type::Object:
      t.kind = json::TokenKind::Object;
      t.size = static_cast<std::uint32_t>(v.members.size());
      break;
  }
  places.mark(t, container ? v.start : v.end - 1);
  const std::size_t self = out.size();
  out.push_back(std::move(t));
  if (!container) return;
  for (const Value& item : v.items) add_strict_tokens(item, places, out);
  for (const Value::Member& m : v.members) {
    json::Token key;
    key.kind = json::TokenKind::Key;
    key.text = m.key;
    places.mark(key, places.key_end(m.start));
    out.push_back(std::move(key));
    add_strict_tokens(m.value, places, out);
  }
  json::Token end;
  end.kind = v.is(Value::Type::Array) ? json::TokenKind::EndArray : json::TokenKind::EndObject;
  places.mark(end, v.end - 1);
  out.push_back(std::move(end));
  out[self].end = static_cast<std::uint32_t>(out.size() - 1);
}

}  // namespace

json::Reader reader(const json_strict::Value& value, std::string_view text) {
  std::vector<json::Token> tokens;
  add_strict_tokens(value, TextPlaces(text), tokens);
  return json::Reader::from_tokens(std::move(tokens));
}

}  // namespace json_kept
