#include "cli/mcp/shared.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace mcp {

namespace {

// What the buffer may keep between lines; a longer line's room goes back.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

Error too_long() { return Error("the line is longer than 64 MiB").with_code(kLineTooLong); }

}  // namespace

Result<std::optional<std::string>> LineReader::next_line() {
  for (;;) {
    if (discarding_) {
      const std::size_t end = buffer_.find('\n');
      discarding_ = end == std::string::npos;
      buffer_.erase(0, discarding_ ? buffer_.size() : end + 1);
      scanned_ = 0;
    }
    if (!discarding_) {
      // Only the bytes read since the last look can hold the line break, so
      // a long line costs one pass over it, not one per read.
      const std::size_t end = buffer_.find('\n', scanned_);
      if (end != std::string::npos || (ended_ && !buffer_.empty())) {
        const std::size_t size = end == std::string::npos ? buffer_.size() : end;
        std::optional<std::string> line;
        if (size <= kMaxLine) line = buffer_.substr(0, size);
        buffer_.erase(0, end == std::string::npos ? buffer_.size() : end + 1);
        scanned_ = 0;
        if (buffer_.capacity() > kKeptCapacity && buffer_.size() < kKeptCapacity) buffer_.shrink_to_fit();
        if (!line) return too_long();
        if (end != std::string::npos && !line->empty() && line->back() == '\r') line->pop_back();
        if (!utf8::valid(*line)) return Error("the line is not UTF-8 text").with_code(kNotUtf8);
        return line;
      }
      if (buffer_.size() > kMaxLine) {
        // The rest of the line is read and dropped as it comes, never kept,
        // and the memory the line took goes back.
        buffer_.clear();
        buffer_.shrink_to_fit();
        scanned_ = 0;
        discarding_ = true;
        return too_long();
      }
      scanned_ = buffer_.size();
    }
    if (ended_) return std::optional<std::string>();
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("reading standard input", errno);
    if (n == 0) ended_ = true;
    const std::size_t got = static_cast<std::size_t>(n > 0 ? n : 0);
    // A long line grows the buffer once to the most it can need instead of
    // doubling past it, which would hold twice the limit for a moment.
    if (!discarding_ && buffer_.size() + got > buffer_.capacity() && buffer_.size() >= kMaxLine / 4) {
      buffer_.reserve(kMaxLine + sizeof chunk);
    }
    buffer_.append(chunk, got);
  }
}

bool agents_can_spawn_setting() {
  Result<std::optional<std::string>> text = versioned::read_file(paths::settings_path());
  if (!text || !*text) return true;
  Result<nlohmann::ordered_json> value = json::parse(**text);
  if (!value || !value->is_object()) return true;
  auto found = value->find("agents_can_spawn");
  if (found == value->end() || !found->is_boolean()) return true;
  return found->get<bool>();
}

bool is_question_tool(std::string_view name) {
  return name == "voro_ask" || name == "voro_image" || name == "voro_device_handoff" || name == "voro_browser_handoff";
}

bool orchestrator_mode() {
  const char* value = std::getenv("VORO_ORCHESTRATOR");
  return value != nullptr && *value != '\0';
}

std::filesystem::path child_program(const std::filesystem::path& program) {
  std::error_code ec;
  const std::filesystem::path stable = paths::stable_bin();
  if (std::filesystem::is_regular_file(stable, ec)) return stable;
  return program;
}

}  // namespace mcp
