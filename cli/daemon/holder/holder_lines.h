// cli/daemon/holder/holder_lines.h: a dev service's terminal output as plain text
// lines for its log. Escape sequences (colours, cursor moves, titles, charset
// choices) leave no trace; a carriage return lets the next text overwrite the
// line, as a progress bar does on screen; backspace removes a byte; a tab is
// one space. A line is emitted at a line feed or once it holds 4,096 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace holder {

class LineFilter {
 public:
  static constexpr std::size_t kLineLimit = 4096;

  // Runs `bytes` through the filter; the lines completed by them, in order.
  // Bytes after the last line feed stay for the next call.
  std::vector<std::string> feed(std::string_view bytes);
  // What is left of the current line as one more line (used after replaying
  // a saved tail); none when that is blank.
  std::optional<std::string> finish();

 private:
  enum class State : std::uint8_t { Text, Escape, Csi, Osc, OscEscape, String, StringEscape, Charset };

  void text_byte(unsigned char b, std::vector<std::string>& out);
  void emit(std::vector<std::string>& out);

  std::string line_;
  bool restart_ = false;
  State state_ = State::Text;
};

}  // namespace holder
