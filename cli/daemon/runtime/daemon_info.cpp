#include "cli/daemon/runtime/daemon_info.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/log.h"
#include "core/build_info.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace vorod {

std::string info_json(int pid) {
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

void write_info() {
  const std::filesystem::path target = paths::daemon_info_path();
  Status written = write_info_file(target, ::getpid());
  if (written) return;
  // A file left by an earlier daemon would name a pid that is gone: none is
  // better (removing needs no room on a full disk).
  std::error_code ec;
  std::filesystem::remove(target, ec);
  log(written.error().text() + (ec ? "" : "; the old " + target.filename().string() + " removed"));
}

}  // namespace vorod
