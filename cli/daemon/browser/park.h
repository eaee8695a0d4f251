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

// ---- The parking policy ----
// Every 5 s the browser tick decides whose browser is saved (recently active
// agents, once a minute), which agents are parked (nobody watches them and
// they have been idle 10 min, or 1 min while their browser burns processor
// time unseen; beyond 6 open agents the least recently active unwatched
// ones) and which browsers close (unused for a minute with no open agent
// left; beyond 3 browsers the least recently active unused ones).

namespace policy {

// One agent as the policy sees it. An agent is open while it has a context
// and shows Starting, Live or Crashed; watched while someone follows it.
struct AgentFacts {
  proto::SessionId id;
  std::string key;                 // its browser
  std::uint64_t last_action = 0;   // its last browser action, ms
  std::uint64_t last_activity = 0; // the later of that and the user's last input
  std::uint64_t last_save = 0;
  bool open = false;
  bool watched = false;
};

// One browser: whether something uses it (a watched agent), whether a busy
// agent is on it, and what the policy remembers of it. `cpu_ns` is this
// run's measure of its processor time, when one was taken.
struct BrowserFacts {
  std::string key;
  bool in_use = false;
  bool busy = false;
  std::optional<std::uint64_t> unused_since;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> sample;  // (when, ns), the previous run's
  std::optional<std::uint64_t> cpu_ns;
};

struct Lists {
  std::vector<proto::SessionId> save;
  std::vector<proto::SessionId> park;
  std::vector<std::string> close;
  bool empty() const { return save.empty() && park.empty() && close.empty(); }
};

// The three lists at `now`. Each browser's `unused_since` and `sample` are
// brought up to date in place, for the caller to keep.
Lists choose(std::uint64_t now, const std::vector<AgentFacts>& agents, std::vector<BrowserFacts>& browsers);

}  // namespace policy

// The processor time of each browser's process tree (at most 512 processes),
// in ns, by browser key.
std::map<std::string, std::uint64_t> tree_usage(const std::vector<std::pair<std::string, int>>& browsers);

// One run of the policy: the facts gathered under the registry lock, the
// process trees measured outside it, and the lists carried out on a
// "browser-policy" thread (saved, then parked, then closed).
void parking_policy(std::uint64_t now);

}  // namespace browser
