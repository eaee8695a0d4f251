#include "cli/daemon/session/activity.h"

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/unique_fd.h"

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
  std::vector<nlohmann::ordered_json> out;
  std::ifstream in(paths::session_dir(session_id) / kFileName, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    auto entry = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    auto at = entry.find("at");
    if (at == entry.end() || !at->is_number_unsigned()) continue;
    if (at->get<std::uint64_t>() < since) continue;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace activity
