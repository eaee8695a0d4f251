#include "cli/daemon/devices/file.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/versioned.h"

VORO_CODEC(devices::SavedDev);
VORO_CODEC(devices::Saved);

namespace devices {

std::filesystem::path path() { return paths::voro_home() / "devices.json"; }

Saved parse(std::string_view text) {
  Result<nlohmann::ordered_json> value = json::parse(text);
  if (!value) return {};
  // The reader would accept an array short of its trailing collections; the
  // file's array form always holds all four.
  if (value->is_array() && value->size() != 4) return {};
  if (!value->is_array() && !value->is_object()) return {};
  Result<Saved> saved = proto::from_json<Saved>(*value);
  if (!saved) return {};
  return std::move(*saved);
}

Saved load() {
  Result<std::optional<std::string>> text = versioned::read_file(path());
  if (!text || !*text) return {};
  return parse(**text);
}

}  // namespace devices
