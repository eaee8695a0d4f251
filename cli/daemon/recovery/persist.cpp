#include "cli/daemon/recovery/persist.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/recovery/session_rebuild.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "core/procs.h"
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

std::filesystem::path state_backup_path() { return versioned::with_name_suffix(paths::state_path(), ".bak"); }

void save_state(DaemonState& state) {
  std::lock_guard<std::mutex> lock(g_write_mu);
  std::vector<proto::SessionInfo> infos;
  for (const SessionHandle& s : sessions(state)) infos.push_back(s->info());
  Result<nlohmann::ordered_json> value = state_json(std::move(infos));
  if (!value) {
    log(value.error().text());
    return;
  }
  // The copy first: whatever becomes of state.json later, one whole file of
  // the sessions stays beside it.
  Status kept = versioned::save(state_backup_path(), kStateVersion, *value);
  if (!kept) log(kept.error().text());
  Status written = versioned::save(paths::state_path(), kStateVersion, *value);
  if (!written) log(written.error().text());
}

namespace {

// One state file read: its sessions, none when it is missing, or the error
// (the versioned loader has set the file aside then).
Result<std::optional<std::vector<proto::SessionInfo>>> read_state_file(const std::filesystem::path& file) {
  // A file without a version has the same form.
  auto unchanged = [](std::uint32_t, versioned::Json&) -> Status { return {}; };
  return versioned::load<std::vector<proto::SessionInfo>>(file, kStateVersion, unchanged, read_state_json);
}

std::string display(const std::filesystem::path& p) { return text::lossy_utf8(p.native()); }

// The sessions read from a file, with those it does not list that are alive
// or ended while no daemon ran: a daemon killed within moments of starting a
// session had not saved it yet.
std::vector<proto::SessionInfo> with_unlisted(std::vector<proto::SessionInfo> read) {
  std::vector<proto::SessionInfo> more = rebuild_sessions(read);
  if (!more.empty()) {
    log(std::to_string(more.size()) + " sessions that were not saved rebuilt from their folders and holders");
  }
  read.insert(read.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return read;
}

}  // namespace

std::vector<proto::SessionInfo> load_state() {
  const std::filesystem::path main = paths::state_path(), backup = state_backup_path();
  auto loaded = read_state_file(main);
  if (loaded && *loaded) {
    std::optional<std::string> left_out = versioned::take_left_out_note();
    log("sessions read from " + display(main) + (left_out ? "; " + *left_out : ""));
    // The copy is what a damaged state.json falls back on: a damaged one is
    // set aside now, before the next save writes over it.
    auto copy = read_state_file(backup);
    if (!copy) log(copy.error().text() + "; the next save writes it anew");
    if (std::optional<std::string> note = versioned::take_left_out_note()) log(*note);
    return with_unlisted(std::move(**loaded));
  }
  // The file is gone or damaged: the last good copy beside it may still hold
  // every session.
  std::string why = loaded ? display(main) + " is missing" : loaded.error().text();
  auto copy = read_state_file(backup);
  if (copy && *copy) {
    std::optional<std::string> left_out = versioned::take_left_out_note();
    log(why + "; sessions read from its last good copy " + display(backup) + (left_out ? "; " + *left_out : ""));
    return with_unlisted(std::move(**copy));
  }
  // Neither file helps: the live agents are found through their folders, so
  // that none is left out of reach.
  if (!copy) why += "; " + copy.error().text();
  std::vector<proto::SessionInfo> rebuilt = rebuild_sessions();
  if (!loaded || !copy || !rebuilt.empty()) {
    log(why + "; " + std::to_string(rebuilt.size()) + " sessions rebuilt from their folders and holders");
  }
  return rebuilt;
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
