// The Shipyard's saved records, shipyard.json: read once at start-up, with
// the pins whose copy or launcher is gone undone, and written after changes
// by the "shipyard" thread and at the daemon's exit.
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/shipyard/shipyard.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/shipyard/catalogue.h"
#include "core/versioned.h"

namespace shipyard {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::uint32_t kFileVersion = 1;

// The records of `clis`, one at a time: a damaged record is left out alone
// (and counted, so that the reader keeps a copy of the file), never the
// whole history with it.
Result<std::vector<Record>> read_records(const Json& value) {
  std::vector<Record> records;
  if (!value.is_object()) return Error("expected an object");
  auto clis = value.find("clis");
  if (clis == value.end()) return records;
  if (!clis->is_array()) return Error("\"clis\" must be a list");
  std::uint64_t dropped = 0;
  for (const Json& element : *clis) {
    Result<Record> record = proto::from_json<Record>(element);
    if (!record) {
      ++dropped;
      continue;
    }
    // One record per CLI: a second one of the same kind is damage too.
    bool repeated = false;
    for (const Record& r : records) repeated |= r.kind == record->kind;
    if (repeated || !looked_after(record->kind)) {
      ++dropped;
      continue;
    }
    records.push_back(std::move(*record));
  }
  if (dropped > 0) versioned::note_skipped(dropped);
  return records;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Undoes the pins whose kept copy or launcher is gone, then removes every
// launcher that no pin stands behind.
void repair_pins() {
  std::vector<std::string> stale;
  {
    Guard lock(yard().mu);
    ShipyardState& s = yard().state;
    std::set<proto::AgentKind> pinned;
    for (Record& record : s.clis) {
      if (!record.pinned) continue;
      if (kept_copy_path(record.kept, *record.pinned) && is_regular(launcher_path(record.kind))) {
        pinned.insert(record.kind);
      } else {
        record.pinned.reset();
        s.dirty = true;
      }
    }
    for (proto::AgentKind kind : kLookedAfter) {
      if (pinned.count(kind)) continue;
      std::error_code ec;
      const fs::path launcher = launcher_path(kind);
      (void)fs::symlink_status(launcher, ec);
      if (ec) continue;
      fs::remove(launcher, ec);
      stale.emplace_back(command_name(kind));
    }
  }
  for (const std::string& command : stale) {
    vorod::log("Shipyard: " + command + " is no longer pinned (the copy or the record is gone)");
  }
}

}  // namespace

Shipyard& yard() {
  static Shipyard the;
  return the;
}

void load_records(const std::map<std::string, std::string>& login_env) {
  yard().login.assign(login_env.begin(), login_env.end());
  std::vector<Record> records;
  Result<bool> found = versioned::load_value(
      paths::shipyard_path(), kFileVersion, [](std::uint32_t, Json&) -> Status { return {}; },
      [&](const Json& value) -> Status {
        Result<std::vector<Record>> read = read_records(value);
        if (!read) return std::move(read).error();
        records = std::move(*read);
        return {};
      });
  if (!found) {
    vorod::log(found.error().text() + "; Shipyard without history");
    records.clear();
  }
  if (std::optional<std::string> note = versioned::take_left_out_note()) vorod::log("Shipyard: " + *note);
  {
    Guard lock(yard().mu);
    yard().state.clis = std::move(records);
  }
  repair_pins();
}

void reset() {
  Guard lock(yard().mu);
  yard().state = ShipyardState{};
  yard().first_detection_done = false;
}

void load(const vorod::StateHandle& daemon) {
  load_records(daemon->login_env);
  (void)vorod::start_detached("shipyard", [daemon] { watch_loop(daemon); });
}

void save() {
  Json value = Json::object();
  Status built;
  {
    Guard lock(yard().mu);
    if (!std::exchange(yard().state.dirty, false)) return;
    Json list = Json::array();
    for (const Record& record : yard().state.clis) {
      Json one;
      if (Status made = proto::to_json(record, one); !made) {
        built = std::move(made);
        break;
      }
      list.push_back(std::move(one));
    }
    value["clis"] = std::move(list);
  }
  if (!built) {
    vorod::log("Shipyard not saved: " + built.error().message());
    return;
  }
  if (Status written = versioned::save(paths::shipyard_path(), kFileVersion, value); !written) {
    vorod::log(written.error().text());
  }
}

}  // namespace shipyard
