// cli/grammar/reader.h: turning matches into the typed command values. A
// Reader takes fields out by id in the order of the record being built and
// remembers the first one that is missing, so a reader reads as the record:
//
//   grammar::Reader r(m);
//   return r.done(cmd::Commands(cmd::Send{r.text("session"), r.texts("text"), r.flag("no_enter")}));
//
// The parser never hands back matches that lack a required value, so the
// missing-argument error only guards against a table and a reader that
// disagree. Asking for an id that the command does not declare is a
// programming error and stops the program.
#pragma once

#include <cassert>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/grammar/matches.h"
#include "cli/grammar/table.h"
#include "core/result.h"

namespace grammar {

class Reader {
 public:
  explicit Reader(const Matches& matches) : matches_(matches) {}

  std::string text(std::string_view id);
  std::filesystem::path path(std::string_view id);
  bool flag(std::string_view id);
  std::vector<std::string> texts(std::string_view id);
  std::vector<std::filesystem::path> paths(std::string_view id);
  std::optional<std::string> optional_text(std::string_view id);
  std::optional<std::filesystem::path> optional_path(std::string_view id);

  // A number as the value check stored it, cast to the field's type (the
  // check has already kept it within that type's range).
  template <class N>
  N number(std::string_view id) {
    const ArgMatch* match = required(id);
    return match != nullptr ? as_number<N>(match->values.front()) : N{};
  }
  template <class N>
  std::optional<N> optional_number(std::string_view id) {
    const ArgMatch* match = optional(id);
    if (match == nullptr) return std::nullopt;
    return as_number<N>(match->values.front());
  }

  // `value`, or the first missing-argument error met while reading it.
  template <class T>
  Result<T> done(T value) {
    if (missing_) return *missing_;
    return value;
  }

  // The second-level value read by `read` from these matches; its failure
  // becomes this reading's failure.
  template <class V>
  V nested(Result<V> (*read)(const Matches&)) {
    Result<V> value = read(matches_);
    if (value) return std::move(*value);
    if (!missing_) missing_ = value.error();
    return V{};
  }

 private:
  template <class N>
  static N as_number(const Value& value) {
    return std::visit(
        [](const auto& v) -> N {
          if constexpr (std::is_arithmetic_v<std::decay_t<decltype(v)>>) return static_cast<N>(v);
          return N{};
        },
        value);
  }

  // The match of a value every accepted parse supplies; records the error
  // when it is absent.
  const ArgMatch* required(std::string_view id);
  // The match of an optional value; null when absent.
  const ArgMatch* optional(std::string_view id);

  const Matches& matches_;
  std::optional<Error> missing_;
};

// A subcommand of the tree: its table and the reader of its value.
template <class V>
struct Entry {
  Command command;
  Result<V> (*read)(const Matches&);
};

// The reading errors of a command whose subcommand is missing or unknown.
Error missing_subcommand_error();
Error unrecognized_subcommand_error(std::string_view name);

// Reads the value of the subcommand chosen in `matches` with the reader of
// its entry.
template <class V>
Result<V> read_chosen(const Matches& matches, const std::vector<Entry<V>>& entries) {
  const Matches* sub = matches.subcommand();
  if (sub == nullptr) return missing_subcommand_error();
  for (const Entry<V>& entry : entries) {
    if (entry.command.name == matches.subcommand_name()) return entry.read(*sub);
  }
  return unrecognized_subcommand_error(matches.subcommand_name());
}

// The commands of `entries`, in order, to hang below a parent.
template <class V>
std::vector<Command> commands_of(const std::vector<Entry<V>>& entries) {
  std::vector<Command> out;
  for (const Entry<V>& entry : entries) out.push_back(entry.command);
  return out;
}

}  // namespace grammar
