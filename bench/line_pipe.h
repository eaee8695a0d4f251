// bench/line_pipe.h: a program started on pipes that reads lines on its
// standard input and writes lines on its standard output (a tool server, an
// extension host, or cat as the floor of the crossing to another process).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runner.h"

namespace bench {

class LinePipe {
 public:
  // `command` with its standard input and output on pipes and its standard
  // error to /dev/null.
  static Result<LinePipe> start(runner::Command command);
  LinePipe(LinePipe&& other) noexcept;
  LinePipe& operator=(LinePipe&&) = delete;
  // Closes both pipes; a program that has not ended then is killed.
  ~LinePipe();

  // Writes `line` and a newline, all of it.
  Status write_line(std::string_view line);
  // The next line, without its newline; fails when the output ends or no
  // line comes within `limit`.
  Result<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Closes standard input and waits for the program to end: its status.
  int finish();

 private:
  explicit LinePipe(runner::Child child);

  runner::Child child_;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::size_t scanned_ = 0;  // the part of buffer_ known to hold no newline
};

}  // namespace bench
