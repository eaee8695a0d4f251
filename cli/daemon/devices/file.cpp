/*
 * Turns the device table into the text of devices.json and back. load reads the file and hands its
 * text to parse, which answers any problem with an empty table; render builds the text from a
 * table, and writing it is left to the caller. The JSON type keeps insertion order, so keys appear
 * in the order the code sets them.
 */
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
  // A bare number, string or null is valid JSON but no table.
  if (!value->is_array() && !value->is_object()) return {};
  Result<Saved> saved = proto::from_json<Saved>(*value);
  if (!saved) return {};
  return std::move(*saved);
}

namespace {

using Json = nlohmann::ordered_json;

// Empty strings and zeros are left out, which loses nothing: the reader gives missing keys those
// same defaults.
Json record(const SavedDev& d) {
  Json out = Json::object();
  auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
  };
  auto number = [&](const char* key, std::uint64_t value) {
    if (value != 0) out[key] = value;
  };
  out["platform"] = d.platform;
  text("udid", d.udid);
  out["model"] = d.model;
  text("runtime", d.runtime);
  text("os", d.os);
  text("app", d.app);
  text("app_path", d.app_path);
  text("exec", d.exec);
  text("app_name", d.app_name);
  text("avd", d.avd);
  number("port", d.port);
  number("emulator_pid", d.emulator_pid);
  number("emulator_started", d.emulator_started);
  text("package", d.package);
  number("launched_at", d.launched_at);
  number("log_cursor", d.log_cursor);
  text("log_seen", d.log_seen);
  number("log_errors", d.log_errors);
  return out;
}

}  // namespace

std::string render(const Saved& saved) {
  Json out = Json::object();
  // The format number is written as 1 whatever saved.v holds, so a default-made table with v 0
  // still renders as format 1.
  out["v"] = 1;
  out["goldens"] = Json::object();
  for (const auto& [key, udid] : saved.goldens) out["goldens"][key] = udid;
  out["agents"] = Json::object();
  for (const auto& [key, dev] : saved.agents) out["agents"][key] = record(dev);
  if (!saved.doomed.empty()) {
    out["doomed"] = Json::array();
    for (const SavedDev& dev : saved.doomed) out["doomed"].push_back(record(dev));
  }
  // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
  // would throw on it.
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Saved load() {
  Result<std::optional<std::string>> text = versioned::read_file(path());
  if (!text || !*text) return {};
  return parse(**text);
}

}  // namespace devices
