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

Result<std::optional<std::string>> LineReader::next_line() {
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos || (ended_ && !buffer_.empty())) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end == std::string::npos ? buffer_.size() : end + 1);
      if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      if (!utf8::valid(line)) return Error("the line is not UTF-8 text").with_code(kNotUtf8);
      return std::optional<std::string>(std::move(line));
    }
    if (ended_) return std::optional<std::string>();
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("reading standard input", errno);
    if (n == 0) ended_ = true;
    buffer_.append(chunk, static_cast<std::size_t>(n > 0 ? n : 0));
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
