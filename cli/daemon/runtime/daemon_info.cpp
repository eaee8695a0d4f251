#include "cli/daemon/runtime/daemon_info.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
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

namespace {

// Whether `bytes` are what a daemon writes there: an object naming its pid.
bool written_by_a_daemon(const std::string& bytes) {
  nlohmann::json info = nlohmann::json::parse(bytes, nullptr, false);
  return info.is_object() && info.contains("pid") && info["pid"].is_number_integer();
}

}  // namespace

void write_info() {
  const std::filesystem::path target = paths::daemon_info_path();
  // The file is written anew at every start; one that no daemon wrote (or a
  // folder in its place) is kept aside rather than lost without a word.
  if (versioned::not_a_file(target)) {
    log(versioned::put_aside(target, "not a file"));
  } else if (std::optional<std::string> old = versioned::read_bytes_or_none(target); old && !written_by_a_daemon(*old)) {
    log(versioned::put_aside(target, "not a daemon's record"));
  }
  Status written = write_info_file(target, ::getpid());
  if (written) return;
  // A file left by an earlier daemon would name a pid that is gone: none is
  // better (removing needs no room on a full disk).
  std::error_code ec;
  std::filesystem::remove(target, ec);
  log(written.error().text() + (ec ? "" : "; the old " + target.filename().string() + " removed"));
}

}  // namespace vorod
