// cli/daemon/browser/park.h: an agent's browser kept while its context is
// closed ("parked"): at the daemon's full stop, and to spare memory. The
// park file <home>/browser/<key>/park/<session id>.bin holds its cookies,
// local storage, tab addresses, active tab, emulation, login and sealed
// sites, sealed (core/logins/seal.h) under a label of the project and the
// agent, so that a file copied to another agent or project does not open.
//
// Format (before sealing): one compact JSON object, every key written:
// "cookies" (the context's cookies as the browser gave them), "storage"
// (origin → [[key, value], ...], origins in ascending byte order), "urls"
// (every tab's address, in order), "active" (index in "urls"),
// "emulation", "login" (or null), "sealed" (origins), "at" (ms since the
// Unix epoch). An older unsealed <session id>.json is read once and then
// written again sealed. Beside it, <session id>.jpg is the agent's page as it
// was when parked, its protected fields hidden; a sealed page leaves none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/logins/records.h"
#include "core/proto/ids.h"
#include "core/proto/live.h"
#include "core/result.h"

namespace cdp {
class Connection;
}

namespace browser {

struct Parked {
  std::vector<nlohmann::ordered_json> cookies;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> storage;
  std::vector<std::string> urls;
  std::uint64_t active = 0;
  proto::Emulation emulation;
  std::optional<std::string> login;
  std::vector<std::string> sealed;
  std::uint64_t at = 0;
};

Result<std::string> encode_parked(const Parked& parked);
Result<Parked> decode_parked(std::string_view text);

// The associated data a park file is sealed under: a fixed word, the
// project key and the session id, each after a zero byte.
std::string park_label(const std::string& key, const proto::SessionId& id);

// park/<session id>.bin of the project's browser folder (and .json, the
// older unsealed form).
std::filesystem::path park_file(const std::filesystem::path& project, const proto::SessionId& id);

// park/<session id>.jpg beside the park file.
std::filesystem::path park_picture(const std::filesystem::path& project, const proto::SessionId& id);

// Seals `parked` into the agent's park file (the folder made 0700 first),
// and writes `picture` (JPEG bytes) as its park picture when one is given;
// without one, an older picture goes.
Status park(const std::filesystem::path& project, const proto::SessionId& id, const Parked& parked,
            std::optional<std::string_view> picture = std::nullopt);
// Removes the agent's park file, its older plain form and its picture.
void remove_park_files(const std::filesystem::path& project, const proto::SessionId& id);
// The agent's parked browser, or none: no file, a file that does not open
// (logged "the saved browser of agent <short id> did not open: ..."), or
// one that does not decode.
std::optional<Parked> unpark(const std::filesystem::path& project, const proto::SessionId& id);

// The cookie parameters that put saved cookies into a fresh context: only
// the keys Storage.setCookies takes, and "expires" only for a cookie that
// is no session cookie and has a positive one.
nlohmann::ordered_json cookie_params(const std::vector<nlohmann::ordered_json>& saved);

// The cookies of the browser context `context` and the local storage of the
// pages of its tab `sessions` ("" passed over): what a park file and a saved
// login keep. Fails when the browser gives no cookies.
Result<logins::Jar> read_context_jar(const std::shared_ptr<cdp::Connection>& connection, const std::string& context,
                                     const std::vector<std::string>& sessions);

// Parks the agent's browser: reads its cookies and storage, writes its park
// file and closes its context, leaving the agent Parked with its tabs shown.
// Logs "could not save the browser of agent <short id>: ..." on failure
// (and closes nothing then).
Status park_agent(const proto::SessionId& id);

// Parks every agent of the project browser `key`, each on its own
// "browser-park" thread, and waits for them.
void park_all(const std::string& key);

}  // namespace browser
