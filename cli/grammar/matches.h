// cli/grammar/matches.h: what a parse found for one command: each argument's
// checked values in command-line order, and the chosen subcommand with its own
// matches. The parser fills it; the readers (reader.h) turn it into the typed
// command values. A Matches borrows its Command, which must outlive it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/grammar/table.h"
#include "cli/grammar/values.h"

namespace grammar {

enum class Source : std::uint8_t { CommandLine, Env, Default };

struct ArgMatch {
  std::vector<Value> values;
  Source source = Source::CommandLine;
  int occurrences = 0;  // times written on the command line
};

class Matches {
 public:
  explicit Matches(const Command& command) : command_(&command) {}

  const Command& command() const { return *command_; }

  // The argument `id` as given or defaulted; null when it is neither.
  const ArgMatch* get(std::string_view id) const;
  // The entry of `id`, made empty on first use (parser side).
  ArgMatch& entry(std::string_view id);
  // Ids in the order in which they were first given or defaulted.
  const std::vector<std::pair<std::string, ArgMatch>>& args() const { return args_; }
  // True when `id` was written on the command line.
  bool given(std::string_view id) const;

  // The chosen subcommand's name (by its name, never an alias) and matches;
  // null when none was chosen.
  const Matches* subcommand() const { return subcommand_.get(); }
  const std::string& subcommand_name() const { return subcommand_name_; }
  Matches& set_subcommand(std::string name, Matches matches);

 private:
  const Command* command_;
  std::vector<std::pair<std::string, ArgMatch>> args_;
  std::string subcommand_name_;
  std::unique_ptr<Matches> subcommand_;
};

}  // namespace grammar
