// core/proto/debug.h: the debug text of protocol values, built from their
// declarations by the record mechanism (core/proto/record.h). It is the text
// shown where a value is shown as it is: error chains, logs, "unexpected
// reply from the daemon: %{reply}".
//
// One-line form:  Name { a: 1, b: Some("x") }   Name(5)   [1, 2]   {"k": 1}
// Multi-line form: each field or element on its own line, four blanks deeper
// than the line that opened it and followed by ","; the closing bracket on a
// line of its own at the opening line's depth. A record without fields and a
// variant without data are their name alone; empty lists and maps are [] and {}.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace proto {

enum class DebugForm { OneLine, MultiLine };

class DebugWriter {
 public:
  explicit DebugWriter(DebugForm form) : pretty_(form == DebugForm::MultiLine) {}

  // Name { field: value, ... }: call field() before each value.
  void begin_struct(std::string_view name);
  void field(std::string_view name);
  void end_struct();
  // Name(value, ...): call element() before each value. An empty name gives (a, b).
  void begin_tuple(std::string_view name);
  void element();
  void end_tuple();
  // [a, b]
  void begin_list();
  void item();
  void end_list();
  // {key: value}: call key() before each key and value() before its value.
  void begin_map();
  void key();
  void value();
  void end_map();

  // Text written as it is (numbers, names, bare ids).
  void atom(std::string_view text) { out_ += text; }
  // A text in double quotes, with \" \\ \t \r \n \0 and \u{hex} escapes.
  void quoted(std::string_view text);

  std::string take() { return std::move(out_); }

 private:
  enum class Kind { Struct, Tuple, List, Map };
  struct Open {
    Kind kind;
    std::size_t entries = 0;
  };
  // Starts one entry of the innermost open bracket.
  void entry(const char* first_open);
  void close(const char* one_line_close, const char* close);
  void newline();

  bool pretty_;
  std::string out_;
  std::vector<Open> open_;
};

// Escapes `text` as quoted() does, without the quotes.
std::string debug_escape(std::string_view text);

}  // namespace proto
