/*
 * Records the running daemon's pid, version, build and protocol number as one JSON object in a
 * file.
 */
#include "cli/daemon/daemon_info.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/log.h"
#include "core/build_info.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace vorod {

std::string info_json(int pid) {
  // Keeps the keys in the order they are set below.
  nlohmann::ordered_json info;
  info["pid"] = pid;
  info["semver"] = build_info::kVersion;
  info["build"] = build_info::kBuild;
  info["protocol"] = kInfoProtocol;
  return info.dump();
}

Status write_info_file(const std::filesystem::path& target, int pid) {
  return versioned::write_atomic_synced(target, info_json(pid));
}

// A failed write is logged and the daemon goes on.
void write_info() {
  Status written = write_info_file(paths::daemon_info_path(), ::getpid());
  if (!written) log(written.error().text());
}

}  // namespace vorod
