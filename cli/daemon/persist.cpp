#include "cli/daemon/persist.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/log.h"
#include "cli/daemon/session.h"
#include "core/paths.h"
#include "core/proto/session.h"
#include "core/versioned.h"

namespace vorod {
namespace {

// Held for the whole of every write of state.json, so that the persist thread
// and a stop never interleave their files.
std::mutex g_write_mu;

constexpr std::chrono::milliseconds kCoalesce{300};

}  // namespace

Result<nlohmann::ordered_json> state_json(std::vector<proto::SessionInfo> sessions) {
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const proto::SessionInfo& a, const proto::SessionInfo& b) { return a.created_at < b.created_at; });
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const proto::SessionInfo& info : sessions) {
    nlohmann::ordered_json one;
    VORO_TRY_STATUS(proto::to_json(info, one));
    list.push_back(std::move(one));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sessions"] = std::move(list);
  return out;
}

Result<std::vector<proto::SessionInfo>> read_state_json(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return Error("expected an object with the key \"sessions\"");
  auto it = value.find("sessions");
  if (it == value.end()) return Error("missing field `sessions`");
  if (!it->is_array()) return Error("`sessions` is not a list");
  std::vector<proto::SessionInfo> out;
  std::uint64_t skipped = 0;
  for (const nlohmann::ordered_json& element : *it) {
    Result<proto::SessionInfo> info = proto::from_json<proto::SessionInfo>(element);
    if (info) {
      out.push_back(std::move(*info));
    } else {
      ++skipped;
    }
  }
  if (skipped > 0) versioned::note_skipped(skipped);
  return out;
}

void save_state(DaemonState& state) {
  std::lock_guard<std::mutex> lock(g_write_mu);
  std::vector<proto::SessionInfo> infos;
  for (const SessionHandle& s : sessions(state)) infos.push_back(s->info());
  Result<nlohmann::ordered_json> value = state_json(std::move(infos));
  Status written = value ? versioned::save(paths::state_path(), kStateVersion, *value) : Status(value.error());
  if (!written) log(written.error().text());
}

std::vector<proto::SessionInfo> load_state() {
  std::vector<proto::SessionInfo> saved;
  // A file without a version has the same form.
  auto unchanged = [](std::uint32_t, versioned::Json&) -> Status { return {}; };
  auto loaded = versioned::load<std::vector<proto::SessionInfo>>(paths::state_path(), kStateVersion, unchanged,
                                                                   read_state_json);
  if (!loaded) {
    log(loaded.error().text() + "; starting without sessions");
  } else if (*loaded) {
    saved = std::move(**loaded);
  }
  return saved;
}

void saver_loop(SaveChannel& requests, const std::function<void()>& save) {
  while (requests.recv()) {
    std::this_thread::sleep_for(kCoalesce);
    while (requests.try_recv()) {
    }
    save();
  }
}

}  // namespace vorod
