// cli/grammar/table.h: the command tree as data. A Command holds its about
// text, its arguments and its subcommands; an Arg says how one argument is
// written, how many values it takes and how each value is checked. The
// engine (parser.h) parses process arguments against a tree of these and the
// help renderer (help.h) prints it; nothing here parses or prints.
//
// Every command gets -h/--help and -V/--version from the engine, and every
// command with subcommands the `help` subcommand; the table never lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace grammar {

// How one value is checked and stored (see values.h).
enum class ValueType : std::uint8_t {
  Text,   // valid UTF-8, stored as text
  Path,   // any bytes, stored as text
  Int,    // decimal with optional sign, within [min, max]; stored as int64
  U64,    // optional "+" and decimal digits; stored as uint64
  USize,  // like U64, and must fit the machine word
  F64,    // decimal fraction, inf, infinity or nan; stored as double
};

// One argument of a command. Build with the factories and chain the setters:
//   Arg::option("out").short_name_is('o').path().help_text("Output file")
struct Arg {
  std::string id;                        // the field name the reader asks for
  std::string long_name;                 // without "--"; empty for positionals
  char short_name = 0;                   // 0 when none
  std::vector<std::string> value_names;  // empty for flags
  std::string help;
  ValueType type = ValueType::Text;
  std::int64_t min = 0, max = 0;  // range of ValueType::Int
  // Values each occurrence takes; a flag takes 0..0, an optional value 0..1.
  int min_values = 1;
  int max_values = 1;
  bool positional = false;
  bool repeatable = false;  // later occurrences append instead of failing
  bool required = false;
  bool trailing = false;       // once it has a value, every later word is one more
  bool hyphen_values = false;  // its values may begin with "-"
  char delimiter = 0;          // each value is split at this character
  std::optional<std::string> default_value;
  std::string env;                     // environment variable read when the argument is absent
  std::vector<std::string> conflicts;  // ids that may not be given with it
  std::vector<std::string> needs;      // ids that must be given with it
  bool global = false;                 // accepted by every command below too

  // `--id` (with "_" as "-") without a value.
  static Arg flag(std::string id);
  // `--id <ID>` taking one value.
  static Arg option(std::string id);
  // A positional value shown as <ID>.
  static Arg positional_arg(std::string id);

  bool is_flag() const { return !positional && max_values == 0; }
  bool takes_many() const { return max_values > 1; }

  // Setters, chained on a temporary.
  Arg&& short_name_is(char c) &&;
  Arg&& value_name(std::string name) &&;
  Arg&& value_names_are(std::vector<std::string> names) &&;
  Arg&& help_text(std::string text) &&;
  Arg&& path() &&;
  Arg&& int_range(std::int64_t lo, std::int64_t hi) &&;
  Arg&& u64() &&;
  Arg&& usize() &&;
  Arg&& f64() &&;
  Arg&& values(int lo, int hi) &&;  // values per occurrence
  Arg&& many() &&;                  // one or more values
  Arg&& optional_value() &&;        // zero or one value; none given reads as ""
  Arg&& repeated() &&;
  Arg&& required_arg() &&;
  Arg&& trailing_list() &&;  // many(), and trailing
  Arg&& hyphens() &&;
  Arg&& split_at(char c) &&;
  Arg&& default_is(std::string value) &&;
  Arg&& env_var(std::string name) &&;
  Arg&& conflicts_with(std::vector<std::string> ids) &&;
  Arg&& needs_arg(std::string id) &&;
  Arg&& global_arg() &&;

  static constexpr int kUnbounded = 1 << 30;
};

struct Command {
  std::string name;
  std::string about;
  std::string version;  // set on the root; every command below prints it too
  std::vector<Arg> args;
  std::vector<Command> subcommands;
  std::vector<std::string> aliases;          // accepted, never shown
  std::vector<std::string> visible_aliases;  // accepted and shown in the parent's list
  bool hidden = false;                       // left out of the parent's list
  // A subcommand must follow; given bare, the command prints its help as an error.
  bool subcommand_required = false;

  // The subcommand called `word` by name or alias, hidden ones included.
  const Command* find_subcommand(std::string_view word) const;
  const Arg* find_arg(std::string_view id) const;
};

}  // namespace grammar
