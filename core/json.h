// core/json.h: strict JSON for state files, command output and the phone
// link, on top of nlohmann's ordered_json (keys keep their written order).
//
// Reading is strict everywhere: a key repeated in one object is refused, as is
// nesting deeper than kMaxDepth, and every error from text ends with
// " at line L column C". Numbers keep their kind: a signed integer, an
// unsigned integer and a floating-point number are told apart.
//
// Records are read and written through Reader and Writer by the record
// mechanism (core/proto/record.h); other code mostly needs parse() and dump().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace json {

// Compact: no white space. Indented: two spaces per level, one key or element
// per line, a space after each colon, "[]" and "{}" for empty containers.
enum class Layout { Compact, Indented };

inline constexpr int kMaxDepth = 128;

// The value of `text`, or the first syntax error, repeated key or excess depth.
Result<nlohmann::ordered_json> parse(std::string_view text);

// The text of `value`; an invalid UTF-8 byte in a string is written as U+FFFD.
std::string dump(const nlohmann::ordered_json& value, Layout layout);

enum class TokenKind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Object, Key, EndObject, Array, EndArray };

// One event of a JSON document. Object and Array know how many keys or
// elements they hold and where their End token is.
struct Token {
  TokenKind kind = TokenKind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double float_value = 0;
  std::string text;           // String and Key
  std::uint32_t size = 0;     // Object: keys; Array: elements
  std::uint32_t end = 0;      // Object, Array: index of the matching End token
  std::uint32_t line = 0;     // position of the token's last character; 0 when
  std::uint32_t column = 0;   // the document came from a value, not from text
};

namespace detail {
// The two tokenizers behind Reader::from_text and parse(). The direct one reads
// well-formed text in one pass and gives up (nullopt) on anything it is not
// sure of: any error, a repeated key, excess depth, a byte-order mark, a number
// it cannot read exactly. The full one, on nlohmann's parser, then decides and
// words the error. They must give the same tokens wherever the direct one
// answers; a test holds them to it.
std::optional<std::vector<Token>> direct_tokens(std::string_view text);
Result<std::vector<Token>> full_tokens(std::string_view text);
}  // namespace detail

// A cursor over the tokens of one document, with a failure latch: the first
// failure is kept and later ones are ignored.
class Reader {
 public:
  // The tokens of `text`, or the syntax error ("... at line L column C").
  static Result<Reader> from_text(std::string_view text);
  // The tokens of an already parsed value (errors then carry no position).
  static Reader from_value(const nlohmann::ordered_json& value);
  // The tokens of one document made by another reader (one that keeps a
  // repeated key, so the record rules judge it). Object and Array tokens must
  // carry their size and the index of their End token; a line of 0 gives
  // errors without a position.
  static Reader from_tokens(std::vector<Token> tokens);

  const Token& peek() const { return tokens_[at_]; }
  void next() { ++at_; }
  // Moves past the whole value at the cursor.
  void skip_value();
  // Where the cursor is, and a way back there: for values whose reading
  // depends on a key that may come last (an internally tagged enumeration).
  std::size_t position() const { return at_; }
  void seek(std::size_t position) { at_ = position; }

  void fail(std::string message);
  bool failed() const { return error_.has_value(); }
  // The first failure with its position: "<message> at line L column C".
  Error error() const;

  // The usual failures, worded alike for every record. `expected` names what
  // was wanted: "u16", "a string", "struct AgentSpec", ...
  void invalid_type(std::string_view expected);   // the token at the cursor is the wrong kind
  void invalid_value(std::string_view expected);  // the right kind, a bad value
  void invalid_length(std::size_t n, std::string_view expected);
  void missing_field(std::string_view name);
  void duplicate_field(std::string_view name);
  void unknown_variant(std::string_view name, const std::vector<std::string_view>& names);
  void unknown_field(std::string_view name, const std::vector<std::string_view>& names);

  // "integer `5`", "string \"x\"", "map", ...: the token as error texts show it.
  static std::string describe(const Token& t);

 private:
  Reader() = default;
  std::vector<Token> tokens_;
  std::size_t at_ = 0;
  std::optional<std::string> error_;
};

// Builds one JSON value from a stream of calls; the record mechanism drives it.
// A writer made with a layout writes the text as the calls come, with no value
// in between: the same bytes as dump() of the value the calls would build,
// given only by text() in that layout. Every value in an object follows its key.
class Writer {
 public:
  Writer();
  explicit Writer(Layout streamed);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void null();
  void boolean(bool v);
  void i64(std::int64_t v);
  void u64(std::uint64_t v);
  // A number that is not finite is written as null.
  void f64(double v);
  // Written with the shortest digits that read back as the same float (0.1, not 0.100000001).
  void f32(float v);
  // A text that is not valid UTF-8 is written sanitized.
  void string(std::string_view s);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  void fail(std::string message);
  bool failed() const;

  // Moves the finished value into `out`, or gives the first failure (a
  // streaming writer has no value to give).
  Status finish(nlohmann::ordered_json& out);
  // The finished text, or the first failure; a streaming writer gives its
  // text once, and only in its own layout.
  Result<std::string> text(Layout layout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace json
