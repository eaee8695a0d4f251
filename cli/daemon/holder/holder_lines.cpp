#include "cli/daemon/holder/holder_lines.h"

#include "core/procs.h"

namespace holder {

std::vector<std::string> LineFilter::feed(std::string_view bytes) {
  std::vector<std::string> out;
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    switch (state_) {
      case State::Text: text_byte(b, out); break;
      case State::Escape:
        if (b == '#' || b == '%' || b == '(' || b == ')' || b == '*' || b == '+') {
          state_ = State::Charset;
        } else if (b == 'P' || b == 'X' || b == '^' || b == '_') {
          state_ = State::String;
        } else if (b == '[') {
          state_ = State::Csi;
        } else if (b == ']') {
          state_ = State::Osc;
        } else {
          state_ = State::Text;
        }
        break;
      case State::Csi:
        if (b >= 64 && b <= 126) state_ = State::Text;
        break;
      case State::Osc:
        if (b == 7) state_ = State::Text;
        if (b == 27) state_ = State::OscEscape;
        break;
      case State::String:
        if (b == 27) state_ = State::StringEscape;
        break;
      case State::OscEscape:
      case State::StringEscape:
      case State::Charset: state_ = State::Text; break;
    }
  }
  return out;
}

void LineFilter::text_byte(unsigned char b, std::vector<std::string>& out) {
  switch (b) {
    case 8:
      if (!line_.empty()) line_.pop_back();
      return;
    case 9: b = ' '; break;
    case 10:
      restart_ = false;
      emit(out);
      return;
    case 13: restart_ = true; return;
    case 27: state_ = State::Escape; return;
    default:
      if (b < 32 || b == 127) return;
  }
  if (restart_) {
    restart_ = false;
    line_.clear();
  }
  line_ += static_cast<char>(b);
  if (line_.size() >= kLineLimit) emit(out);
}

void LineFilter::emit(std::vector<std::string>& out) {
  std::optional<std::string> line = text::lossy_trim(line_);
  line_.clear();
  if (line) out.push_back(std::move(*line));
}

std::optional<std::string> LineFilter::finish() {
  std::vector<std::string> out;
  emit(out);
  if (out.empty()) return std::nullopt;
  return out.front();
}

}  // namespace holder
