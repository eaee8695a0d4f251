// core/permission/split.h: a small, forgiving word splitter that cuts a shell
// command line into its simple commands for the describers (not the risk
// reader's lexer, which has rules of its own).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace permission {

struct LineCommand {
  std::vector<std::string> args;    // program first, quotes and escapes removed
  std::vector<std::string> writes;  // output redirection targets, "/dev/null" dropped
  bool piped = false;               // followed by a single "|"

  friend bool operator==(const LineCommand&, const LineCommand&) = default;
};

// Never fails; commands with neither words nor writes are left out.
std::vector<LineCommand> split_line(std::string_view line);

}  // namespace permission
