#include "cli/daemon/session/activity.h"

#include <fstream>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/log.h"
#include "core/paths.h"
#include "core/unique_fd.h"
#include "core/versioned.h"

namespace activity {
namespace {

constexpr const char kFileName[] = "activity.jsonl";

}  // namespace

void append_file(std::string_view session_id, std::string_view entry_json) {
  const std::filesystem::path dir = paths::session_dir(session_id);
  (void)paths::create_folders(dir);  // a failure shows at the open below
  UniqueFd fd(paths::open_private_append(dir / kFileName));
  if (!fd.valid()) return;
  std::string line(entry_json);
  line += '\n';
  // One write per line, so that a line is never split by another writer,
  // and whole or not at all (a full disk loses the entry, not the next one).
  (void)paths::append_whole(fd.get(), line);
}

std::vector<nlohmann::ordered_json> read_file(std::string_view session_id, std::uint64_t since) {
  versioned::Lines lines =
      versioned::load_lines(paths::session_dir(session_id) / kFileName, [](const nlohmann::ordered_json& entry) {
        auto at = entry.is_object() ? entry.find("at") : entry.end();
        return entry.is_object() && at != entry.end() && at->is_number_unsigned();
      });
  if (lines.note) vorod::log(*lines.note);
  std::vector<nlohmann::ordered_json> out;
  for (nlohmann::ordered_json& entry : lines.values) {
    if (entry["at"].get<std::uint64_t>() >= since) out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace activity
