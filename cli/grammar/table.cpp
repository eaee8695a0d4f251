#include "cli/grammar/table.h"

#include <algorithm>

namespace grammar {
namespace {

// The long name of a field: "keep_data" is written --keep-data.
std::string dashed(std::string id) {
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

// The value name of a field: "approval_min" is shown as <APPROVAL_MIN>.
std::string upper(std::string id) {
  for (char& c : id) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return id;
}

}  // namespace

Arg Arg::flag(std::string id) {
  Arg arg;
  arg.long_name = dashed(id);
  arg.id = std::move(id);
  arg.min_values = 0;
  arg.max_values = 0;
  return arg;
}

Arg Arg::option(std::string id) {
  Arg arg;
  arg.long_name = dashed(id);
  arg.value_names = {upper(id)};
  arg.id = std::move(id);
  return arg;
}

Arg Arg::positional_arg(std::string id) {
  Arg arg;
  arg.positional = true;
  arg.value_names = {upper(id)};
  arg.id = std::move(id);
  return arg;
}

Arg&& Arg::short_name_is(char c) && {
  short_name = c;
  return std::move(*this);
}
Arg&& Arg::value_name(std::string name) && {
  value_names = {std::move(name)};
  return std::move(*this);
}
Arg&& Arg::value_names_are(std::vector<std::string> names) && {
  value_names = std::move(names);
  return std::move(*this);
}
Arg&& Arg::help_text(std::string text) && {
  help = std::move(text);
  return std::move(*this);
}
Arg&& Arg::path() && {
  type = ValueType::Path;
  return std::move(*this);
}
Arg&& Arg::int_range(std::int64_t lo, std::int64_t hi) && {
  type = ValueType::Int;
  min = lo;
  max = hi;
  return std::move(*this);
}
Arg&& Arg::u64() && {
  type = ValueType::U64;
  return std::move(*this);
}
Arg&& Arg::usize() && {
  type = ValueType::USize;
  return std::move(*this);
}
Arg&& Arg::f64() && {
  type = ValueType::F64;
  return std::move(*this);
}
Arg&& Arg::values(int lo, int hi) && {
  min_values = lo;
  max_values = hi;
  return std::move(*this);
}
Arg&& Arg::many() && {
  max_values = kUnbounded;
  return std::move(*this);
}
Arg&& Arg::optional_value() && {
  min_values = 0;
  max_values = 1;
  return std::move(*this);
}
Arg&& Arg::repeated() && {
  repeatable = true;
  return std::move(*this);
}
Arg&& Arg::required_arg() && {
  required = true;
  return std::move(*this);
}
Arg&& Arg::trailing_list() && {
  trailing = true;
  max_values = kUnbounded;
  return std::move(*this);
}
Arg&& Arg::hyphens() && {
  hyphen_values = true;
  return std::move(*this);
}
Arg&& Arg::split_at(char c) && {
  delimiter = c;
  return std::move(*this);
}
Arg&& Arg::default_is(std::string value) && {
  default_value = std::move(value);
  return std::move(*this);
}
Arg&& Arg::env_var(std::string name) && {
  env = std::move(name);
  return std::move(*this);
}
Arg&& Arg::conflicts_with(std::vector<std::string> ids) && {
  conflicts = std::move(ids);
  return std::move(*this);
}
Arg&& Arg::needs_arg(std::string id) && {
  needs.push_back(std::move(id));
  return std::move(*this);
}
Arg&& Arg::global_arg() && {
  global = true;
  return std::move(*this);
}

const Command* Command::find_subcommand(std::string_view word) const {
  for (const Command& sub : subcommands) {
    if (sub.name == word) return &sub;
    auto named = [&](const std::vector<std::string>& names) {
      return std::find(names.begin(), names.end(), word) != names.end();
    };
    if (named(sub.aliases) || named(sub.visible_aliases)) return &sub;
  }
  return nullptr;
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const Arg& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

}  // namespace grammar
