// cli/mcp/shared.h: small pieces that the tool server, its children and the
// remote bridge share: reading one input line, the agent-tools setting, the
// question-like tools and the program that children are started from.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mcp {

// Error::code() of a line whose bytes are not UTF-8; the line is consumed.
inline constexpr int kNotUtf8 = 0x7538;  // "u8"
// Error::code() of a line longer than kMaxLine; the line is consumed.
inline constexpr int kLineTooLong = 0x6c6c;  // "ll"
// The longest line a LineReader gives: 64 MiB, before its "\n".
inline constexpr std::size_t kMaxLine = std::size_t{64} << 20;

// Reads lines from a descriptor through a buffer of its own, which never
// holds much more than kMaxLine bytes.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its "\n" (and one "\r" before it); a last line
  // without "\n" counts. None at the end of input before any byte. A read
  // error, a line that is not UTF-8 (code kNotUtf8) or one longer than
  // kMaxLine (code kLineTooLong, reported as soon as it is too long; the
  // next call drops the rest of it) is an error, after which the reader
  // may go on with the next line.
  Result<std::optional<std::string>> next_line();

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no "\n"
  bool discarding_ = false;  // within a line already reported too long
  bool ended_ = false;
};

// `agents_can_spawn` of settings.json, read afresh: true unless it is the
// JSON boolean false (no file, a broken file or another type count as true).
bool agents_can_spawn_setting();

// voro_ask, voro_image, voro_device_handoff and voro_browser_handoff: calls
// that leave a question open and carry an ask id to withdraw it by.
bool is_question_tool(std::string_view name);

// Whether VORO_ORCHESTRATOR is set to a value that is not empty.
bool orchestrator_mode();

// The program children start from: bin/voro of the home when it is (after
// links) a regular file, else `program`. Looked up at each call.
std::filesystem::path child_program(const std::filesystem::path& program);

}  // namespace mcp
