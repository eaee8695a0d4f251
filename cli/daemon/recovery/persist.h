// cli/daemon/recovery/persist.h: state.json, the saved record of every session, and the
// `persist` thread that writes it. The file is a versioned JSON object (version
// 1, two-space indented): {"sessions": [SessionInfo, ...], "version": 1}, the
// sessions oldest first by created_at (a stable sort, so equal times keep the
// session map's id order), with a copy of it in state.json.bak. Everything
// else about a session lives in its own folder and its terminal holder.
//
// Saves are asked for with save_soon (state.h); the persist thread waits 300 ms
// after the first request and writes once for all requests that came
// meanwhile. Both stops write the file once more themselves. One process-wide
// lock serialises every write of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace vorod {

inline constexpr std::uint32_t kStateVersion = 1;

// The object of state.json without "version", for these sessions in this
// order sorted by created_at (stable). Fails only when a session does not
// encode (a path that is not valid UTF-8).
Result<nlohmann::ordered_json> state_json(std::vector<proto::SessionInfo> sessions);
// The sessions of that object, in file order; an element that is not a valid
// session is skipped (and counted, so the loader keeps a copy of the file).
// Fails when the object has no list under "sessions".
Result<std::vector<proto::SessionInfo>> read_state_json(const nlohmann::ordered_json& value);

// state.json.bak: the last good copy of state.json, written just before it
// at every save by the same writer.
std::filesystem::path state_backup_path();

// Writes state.json and its copy from the live sessions now. A failure is
// logged; the old file stays.
void save_state(DaemonState& state);
// The saved sessions, in file order, from the first source that gives them,
// named in the log: state.json ("sessions read from <path>"); when it is
// missing or unreadable (an unreadable file is set aside by the versioned
// loader), its last good copy ("...; sessions read from its last good copy
// <path>"); when that fails too, the sessions whose holders still answer,
// rebuilt from their folders ("...; <n> sessions rebuilt from their folders
// and holders"; no line when nothing was there to read or rebuild). A file
// read is completed with the live sessions it does not list, rebuilt from
// their folders (a daemon killed before it saved a new session).
std::vector<proto::SessionInfo> load_state();

// The body of the `persist` thread: for each request, waits 300 ms, drops the
// requests that came meanwhile and calls `save`; returns when the channel
// closes.
void saver_loop(SaveChannel& requests, const std::function<void()>& save);

}  // namespace vorod
