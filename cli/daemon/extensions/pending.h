// cli/daemon/extensions/pending.h: a review waiting for its install, kept in
// memory only under its digest; the install takes it out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/plugin/manifest.h"
#include "core/result.h"

namespace plugins {

struct PendingReview {
  std::filesystem::path staging;
  plugin::Manifest manifest;
  std::string digest;
  std::string wasm_sha256;
  std::string cwasm_sha256;
  std::string engine;
  std::filesystem::path source;  // the reviewed folder, resolved
  bool dev = false;
};

// The bytes of a file, or the system's error naming it.
Result<std::string> read_bytes(const std::filesystem::path& path);

// Takes the pending review of `digest` out of the table.
std::optional<PendingReview> take_pending(const std::string& digest);

}  // namespace plugins
