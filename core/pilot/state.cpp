#include "core/pilot/state.h"

#include <nlohmann/json.hpp>

#include "core/proto/codec.h"
#include "core/versioned.h"

namespace pilot {

Result<proto::PilotState> load(const std::filesystem::path& file) {
  // Version 0 had the same content.
  auto unchanged = [](std::uint32_t, versioned::Json&) -> Status { return {}; };
  auto loaded = versioned::load<proto::PilotState>(
      file, kFileVersion, unchanged, [](const versioned::Json& v) { return proto::from_json<proto::PilotState>(v); });
  if (!loaded) return std::move(loaded).error();
  return loaded->value_or(proto::PilotState{});
}

Status save(const std::filesystem::path& file, const proto::PilotState& state) {
  nlohmann::ordered_json value;
  if (Status written = proto::to_json(state, value); !written) return written;
  return versioned::save(file, kFileVersion, value);
}

}  // namespace pilot
