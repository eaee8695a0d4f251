#include "core/awake/saved.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/proto/codec.h"
#include "core/versioned_strict.h"

VORO_CODEC(awake::Hold);
VORO_CODEC(awake::Saved);

namespace awake {
namespace {

Status saved_json(const Saved& saved, nlohmann::ordered_json& out) {
  VORO_TRY_STATUS(proto::to_json(saved, out));
  // Written hold by hold so that each keeps its five keys in their order.
  nlohmann::ordered_json holds = nlohmann::ordered_json::array();
  for (const Hold& hold : saved.holds) {
    nlohmann::ordered_json one;
    VORO_TRY_STATUS(write_hold(hold, one));
    holds.push_back(std::move(one));
  }
  out["holds"] = std::move(holds);
  return {};
}

// Keys may stand in any order in the file, and unknown ones are skipped; a
// "holds" that is not an array is refused by the record reader.
Result<Saved> saved_from(const versioned::Json& value) { return proto::from_json<Saved>(value); }

}  // namespace

Status write_hold(const Hold& hold, nlohmann::ordered_json& out) {
  nlohmann::ordered_json owner;
  if (hold.owner) VORO_TRY_STATUS(proto::to_json(*hold.owner, owner));
  nlohmann::ordered_json end;
  VORO_TRY_STATUS(proto::to_json(hold.end, end));
  out = nlohmann::ordered_json::object();
  out["id"] = hold.id;
  out["owner"] = std::move(owner);
  out["label"] = hold.label;
  out["end"] = std::move(end);
  out["since"] = hold.since;
  return {};
}

std::string saved_text(const Saved& saved) {
  nlohmann::ordered_json out;
  if (!saved_json(saved, out)) return "{}";
  out["version"] = kSavedVersion;
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::optional<Saved>> load_saved(const std::filesystem::path& path) {
  // Version 1 has no migration step; a newer file reads by the same rules.
  auto no_migration = [](std::uint32_t, versioned::Json&) -> Status { return {}; };
  return versioned::load_refusing_repeats<Saved>(path, kSavedVersion, no_migration, saved_from);
}

Status save_saved(const std::filesystem::path& path, const Saved& saved) {
  nlohmann::ordered_json out;
  VORO_TRY_STATUS(saved_json(saved, out));
  return versioned::save(path, kSavedVersion, out);
}

std::uint64_t next_hold_id(const std::vector<Hold>& holds) {
  std::uint64_t top = 0;
  for (const Hold& hold : holds) top = std::max(top, hold.id);
  return top + 1;
}

}  // namespace awake
