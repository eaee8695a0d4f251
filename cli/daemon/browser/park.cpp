#include "cli/daemon/browser/park.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "cli/daemon/browser/duel/screens.h"
#include "cli/daemon/browser/live.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/detached.h"
#include "core/saved_json.h"
#include "cli/daemon/browser/state.h"
#include "cli/daemon/browser/tools/screenshot.h"
#include "cli/daemon/runtime/log.h"
#include "core/cdp/connection.h"
#include "core/crash.h"
#include "core/logins/seal.h"
#include "core/logins/store.h"
#include "core/paths.h"
#include "core/times.h"
#include "core/versioned.h"

namespace browser {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPolicyStack = 256 * 1024;
using Json = nlohmann::ordered_json;
using namespace saved_json;
using saved_json::text;  // not the process helpers' namespace text

constexpr auto kCommandLimit = std::chrono::seconds(10);
// Names park files in their label, apart from every other sealed file.
constexpr std::string_view kParkWord = "voro-parked-browser";

// Reads every origin's local storage of one page as [origin, [[k, v], ...]].
constexpr const char* kReadStorage =
    "(() => { try { const s = window.localStorage; const out = [];"
    " for (let i = 0; i < s.length; i++) { const k = s.key(i); out.push([k, s.getItem(k)]); }"
    " return [location.origin, out]; } catch (e) { return null; } })()";

Json storage_json(const Parked& parked) {
  Json out = Json::object();
  for (const auto& [origin, items] : parked.storage) {  // std::map: ascending byte order
    Json pairs = Json::array();
    for (const auto& [k, v] : items) pairs.push_back(Json::array({k, v}));
    out[origin] = std::move(pairs);
  }
  return out;
}

// One page's local storage into `storage`; pages that give none are passed over.
void add_storage(logins::Storage& storage, const Json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_string() || !value[1].is_array()) return;
  const std::string origin = value[0].get<std::string>();
  if (origin.empty() || origin == "null") return;
  auto& items = storage[origin];
  items.clear();
  for (const Json& pair : value[1]) {
    if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
      items.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
}

// The active tab's screen as a JPEG at most 1280 pixels wide, its protected
// fields hidden; none for a sealed page or when the browser gives none.
std::optional<std::string> park_screen(const AgentPage& page) {
  Result<Json> metrics =
      cdp::cdp_request(page.connection, page.session, "Page.getLayoutMetrics", Json::object(), kCommandLimit);
  if (!metrics) return std::nullopt;
  const Json view = metrics->value("cssVisualViewport", Json::object());
  auto number = [&](const char* key, double fallback) {
    auto it = view.find(key);
    return it != view.end() && it->is_number() ? it->get<double>() : fallback;
  };
  page::CaptureClip clip{number("pageX", 0), number("pageY", 0), number("clientWidth", 1280),
                         number("clientHeight", 800)};
  if (!(clip.width > 0) || !(clip.height > 0)) return std::nullopt;
  const double scale = std::min(1280.0 / clip.width, 1.0);
  Result<std::pair<std::string, std::uint32_t>> shot = guard::mask_protected_fields(page, clip, 70, false, scale);
  if (!shot) return std::nullopt;
  return std::move(shot->first);
}

struct Snapshot {
  std::shared_ptr<cdp::Connection> connection;
  std::string context;
  std::filesystem::path project;
  std::string key;
  std::vector<std::string> sessions;  // of the tabs, in order ("" when not attached)
  Parked parked;
  std::vector<SavedTab> shown;
};

}  // namespace

Result<std::string> encode_parked(const Parked& p) {
  Json out = Json::object();
  out["cookies"] = Json(p.cookies);
  out["storage"] = storage_json(p);
  out["urls"] = p.urls;
  out["active"] = p.active;
  Json emulation;
  VORO_TRY_STATUS(proto::to_json(p.emulation, emulation));
  out["emulation"] = std::move(emulation);
  out["login"] = p.login ? Json(*p.login) : Json();
  out["sealed"] = p.sealed;
  out["at"] = p.at;
  return written(out);
}

Result<Parked> decode_parked(std::string_view source) {
  return read<Parked>(source, [](const Json& value) {
    Parked p;
    const Json& cookies = member(value, "cookies", "Parked");
    if (!cookies.is_array()) fail("invalid type for `cookies`: expected a sequence");
    for (const Json& c : cookies) {
      if (!c.is_object()) fail("invalid type for `cookies`: expected a map");
      p.cookies.push_back(c);
    }
    const Json& storage = member(value, "storage", "Parked");
    if (!storage.is_object()) fail("invalid type for `storage`: expected a map");
    for (const auto& [origin, items] : storage.items()) {
      if (!items.is_array()) fail("invalid type for `storage`: expected a sequence");
      auto& out = p.storage[origin];
      for (const Json& pair : items) {
        if (!pair.is_array() || pair.size() != 2) fail("invalid type for `storage`: expected a pair");
        out.emplace_back(text(pair[0], "storage"), text(pair[1], "storage"));
      }
    }
    p.urls = texts(&member(value, "urls", "Parked"), "urls");
    p.active = number<std::uint64_t>(member(value, "active", "Parked"), "active");
    p.emulation = saved_json::record<proto::Emulation>(optional_member(value, "emulation"), "emulation");
    if (const Json* login = optional_member(value, "login")) p.login = text(*login, "login");
    p.sealed = texts(optional_member(value, "sealed"), "sealed");
    p.at = number<std::uint64_t>(member(value, "at", "Parked"), "at");
    return p;
  });
}

std::string park_label(const std::string& key, const proto::SessionId& id) {
  std::string label(kParkWord);
  label += '\0';
  label += key;
  label += '\0';
  label += id.text();
  return label;
}

fs::path park_file(const fs::path& project, const proto::SessionId& id) {
  return paths::project_browser_dir(project) / "park" / (id.text() + ".bin");
}

fs::path park_picture(const fs::path& project, const proto::SessionId& id) {
  return paths::project_browser_dir(project) / "park" / (id.text() + ".jpg");
}

void remove_park_files(const fs::path& project, const proto::SessionId& id) {
  fs::path file = park_file(project, id);
  std::error_code ec;
  fs::remove(file, ec);
  fs::remove(file.replace_extension(".json"), ec);
  fs::remove(park_picture(project, id), ec);
}

Status park(const fs::path& project, const proto::SessionId& id, const Parked& parked,
            std::optional<std::string_view> picture) {
  const fs::path target = park_file(project, id);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Error(target.parent_path().string() + ": " + ec.message());
  if (::chmod(target.parent_path().c_str(), 0700) != 0) return errno_error(target.parent_path().string(), errno);
  Result<std::string> plain = encode_parked(parked);
  if (!plain) return std::move(plain).error();
  Result<std::string> sealed = logins::seal(park_label(paths::project_key(project), id), *plain);
  if (!sealed) return std::move(sealed).error();
  if (Status written = versioned::write_atomic(target, *sealed); !written) return written;
  // The picture is only a view of the page: a failure to write it costs the
  // park file nothing. An older one never stands for a newer park.
  const fs::path shown = park_picture(project, id);
  if (!picture || !versioned::write_atomic(shown, *picture)) {
    std::error_code ec;
    fs::remove(shown, ec);
  }
  return {};
}

std::optional<Parked> unpark(const fs::path& project, const proto::SessionId& id) {
  const fs::path sealed_file = park_file(project, id);
  if (std::optional<std::string> sealed = versioned::read_bytes_or_none(sealed_file)) {
    Result<std::string> plain = logins::open(park_label(paths::project_key(project), id), *sealed);
    if (!plain) {
      vorod::log("the saved browser of agent " + id.short_id() + " did not open: " + plain.error().text());
      return std::nullopt;
    }
    Result<Parked> parked = decode_parked(*plain);
    if (!parked) return std::nullopt;
    return std::move(*parked);
  }
  fs::path legacy = sealed_file;
  legacy.replace_extension(".json");
  std::optional<std::string> plain = versioned::read_bytes_or_none(legacy);
  if (!plain) return std::nullopt;
  Result<Parked> parked = decode_parked(*plain);
  if (!parked) return std::nullopt;
  // Written again sealed; the plain copy goes only once that worked.
  if (park(project, id, *parked)) {
    std::error_code ec;
    fs::remove(legacy, ec);
  }
  return std::move(*parked);
}

Json cookie_params(const std::vector<Json>& saved) {
  static const char* const kKept[] = {"name",     "value",        "domain",     "path",
                                      "secure",   "httpOnly",     "sameSite",   "priority",
                                      "sourceScheme", "sourcePort", "partitionKey"};
  Json out = Json::array();
  for (const Json& cookie : saved) {
    Json param = Json::object();
    for (const char* key : kKept) {
      auto it = cookie.find(key);
      if (it != cookie.end() && !it->is_null()) param[key] = *it;
    }
    const bool session = cookie.value("session", Json()).is_boolean() && cookie["session"].get<bool>();
    auto expires = cookie.find("expires");
    if (!session && expires != cookie.end() && expires->is_number()) {
      const double at = expires->get<double>();
      if (at > 0) param["expires"] = std::isinf(at) ? Json() : Json(at);
    }
    out.push_back(std::move(param));
  }
  return out;
}

Result<logins::Jar> read_context_jar(const std::shared_ptr<cdp::Connection>& connection, const std::string& context,
                                     const std::vector<std::string>& sessions) {
  Json which = Json::object();
  which["browserContextId"] = context;
  Result<Json> cookies = cdp::cdp_request(connection, "", "Storage.getCookies", which, kCommandLimit);
  if (!cookies) return std::move(cookies).error();
  logins::Jar jar;
  for (const Json& c : cookies->value("cookies", Json::array())) {
    if (c.is_object()) jar.cookies.push_back(c);
  }
  for (const std::string& session : sessions) {
    if (session.empty()) continue;
    Json params = Json::object();
    params["expression"] = kReadStorage;
    params["returnByValue"] = true;
    Result<Json> read = cdp::cdp_request(connection, session, "Runtime.evaluate", params, kCommandLimit);
    if (read) add_storage(jar.storage, read->value("result", Json::object()).value("value", Json()));
  }
  return jar;
}

Status park_agent(const proto::SessionId& id) {
  Registry& reg = registry();
  std::shared_ptr<AgentHandle> handle;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.handles.find(id);
    if (it != reg.handles.end()) handle = it->second;
  }
  std::unique_lock<std::mutex> acting;
  if (handle) acting = std::unique_lock<std::mutex>(handle->action_lock);
  Snapshot snap;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end() || !it->second.context) return {};
    AgentEntry& agent = it->second;
    BrowserEntry* browser = find_browser(reg, agent.key, agent.generation);
    if (!browser) return {};
    snap.connection = browser->connection;
    snap.context = *agent.context;
    snap.project = agent.project;
    snap.key = agent.key;
    for (const TabRecord& tab : agent.tabs) {
      // A capture in progress is no tab of the agent's to bring back.
      if (is_capture(tab)) continue;
      if (tab.id == agent.active) snap.parked.active = snap.sessions.size();
      snap.sessions.push_back(tab.session);
      snap.parked.urls.push_back(tab.url.empty() ? "about:blank" : tab.url);
      snap.shown.push_back({tab.id, tab.url, tab.title});
    }
    snap.parked.emulation = agent.emulation;
    snap.parked.login = agent.login;
    snap.parked.sealed = agent.sealed;
  }
  snap.parked.at = times::now_ms();
  Json which = Json::object();
  which["browserContextId"] = snap.context;
  Result<logins::Jar> jar = read_context_jar(snap.connection, snap.context, snap.sessions);
  Status done = jar ? Status() : Status(std::move(jar).error());
  if (done) {
    snap.parked.cookies = jar->cookies;
    snap.parked.storage = std::move(jar->storage);
    std::optional<std::string> picture;
    if (snap.parked.active < snap.sessions.size() && !snap.sessions[snap.parked.active].empty()) {
      picture = park_screen(AgentPage{snap.connection, snap.sessions[snap.parked.active], id,
                                      snap.shown[snap.parked.active].id});
    }
    done = park(snap.project, id, snap.parked, picture);
    if (snap.parked.login) logins::refresh_from_browser(snap.project, *snap.parked.login, jar->cookies);
  }
  if (!done) {
    vorod::log("could not save the browser of agent " + id.short_id() + ": " + done.error().text());
    return done;
  }
  (void)cdp::cdp_request(snap.connection, "", "Target.disposeBrowserContext", which, kCommandLimit);
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it != reg.agents.end()) {
      AgentEntry& agent = it->second;
      for (const TabRecord& tab : agent.tabs) {
        if (!tab.session.empty()) reg.pages.erase(tab.session);
      }
      agent.tabs.clear();
      agent.context.reset();
      agent.saved_tabs = std::move(snap.shown);
      agent.phase = proto::LivePhase::Parked;
      touch(reg, agent);
    }
  }
  save_state(snap.key);
  return {};
}

void park_all(const std::string& key) {
  std::vector<proto::SessionId> agents;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (const auto& [id, agent] : reg.agents) {
      if (agent.key == key && agent.context) agents.push_back(id);
    }
  }
  std::vector<std::thread> parking;
  for (const proto::SessionId& id : agents) {
    parking.emplace_back([id] {
      crash::set_thread_name("browser-park");
      (void)park_agent(id);
    });
  }
  for (std::thread& t : parking) t.join();
}

// ---- The parking policy ----

namespace policy {
namespace {

constexpr std::uint64_t kSaveEvery = 60000;
constexpr std::uint64_t kRecentAction = 59999;
constexpr std::uint64_t kIdlePark = 600000;
constexpr std::uint64_t kHotIdlePark = 60000;
constexpr std::uint64_t kUnusedClose = 60000;
constexpr std::size_t kOpenAgents = 6;
constexpr std::size_t kBrowsers = 3;
// Processor time per wall time that makes an unused browser hot: in units of
// 10 µs per ms, about 2 % of one processor.
constexpr std::uint64_t kHotRate = 2;

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

bool contains(const std::vector<proto::SessionId>& ids, const proto::SessionId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

Lists choose(std::uint64_t now, const std::vector<AgentFacts>& agents, std::vector<BrowserFacts>& browsers) {
  Lists out;
  for (const AgentFacts& a : agents) {
    if (a.open && since(now, a.last_action) <= kRecentAction && since(now, a.last_save) >= kSaveEvery) {
      out.save.push_back(a.id);
    }
  }
  std::set<std::string> hot;
  for (BrowserFacts& b : browsers) {
    if (b.in_use) {
      b.unused_since.reset();
    } else if (!b.unused_since) {
      b.unused_since = now;
    }
    if (b.cpu_ns && b.sample && b.sample->first < now) {
      const std::uint64_t grown = b.cpu_ns > b.sample->second ? (*b.cpu_ns - b.sample->second) / 10000 : 0;
      if (grown / (now - b.sample->first) >= kHotRate && !b.in_use && !b.busy) hot.insert(b.key);
    }
    if (b.cpu_ns) {
      b.sample = std::make_pair(now, *b.cpu_ns);
    } else {
      b.sample.reset();
    }
  }
  std::vector<const AgentFacts*> open_left;
  for (const AgentFacts& a : agents) {
    if (!a.open) continue;
    const std::uint64_t idle = since(now, a.last_activity);
    if (!a.watched && (idle >= kIdlePark || (hot.contains(a.key) && idle >= kHotIdlePark))) {
      out.park.push_back(a.id);
    } else {
      open_left.push_back(&a);
    }
  }
  if (open_left.size() > kOpenAgents) {
    std::stable_sort(open_left.begin(), open_left.end(), [](const AgentFacts* x, const AgentFacts* y) {
      if (x->watched != y->watched) return !x->watched;
      return x->last_activity < y->last_activity;
    });
    std::size_t excess = open_left.size() - kOpenAgents;
    for (const AgentFacts* a : open_left) {
      if (excess == 0 || a->watched) break;
      out.park.push_back(a->id);
      --excess;
    }
  }
  struct Left {
    const BrowserFacts* browser;
    std::uint64_t activity;
  };
  std::vector<Left> browsers_left;
  for (const BrowserFacts& b : browsers) {
    std::uint64_t activity = 0;
    bool keeps_open = false;
    for (const AgentFacts& a : agents) {
      if (a.key != b.key) continue;
      activity = std::max(activity, a.last_activity);
      if (a.open && !contains(out.park, a.id)) keeps_open = true;
    }
    if (!b.in_use && b.unused_since && since(now, *b.unused_since) >= kUnusedClose && !keeps_open) {
      out.close.push_back(b.key);
    } else {
      browsers_left.push_back({&b, activity});
    }
  }
  if (browsers_left.size() > kBrowsers) {
    std::stable_sort(browsers_left.begin(), browsers_left.end(), [](const Left& x, const Left& y) {
      if (x.browser->in_use != y.browser->in_use) return !x.browser->in_use;
      return x.activity < y.activity;
    });
    std::size_t excess = browsers_left.size() - kBrowsers;
    for (const Left& l : browsers_left) {
      if (excess == 0 || l.browser->in_use) break;
      out.close.push_back(l.browser->key);
      --excess;
    }
  }
  return out;
}

}  // namespace policy

std::map<std::string, std::uint64_t> tree_usage(const std::vector<std::pair<std::string, int>>& browsers) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& [key, pid] : browsers) {
    if (pid <= 0) continue;
    out[key] = procs::usage_of(procs::tree(pid)).cpu_ns;
  }
  return out;
}

namespace {

// When the policy first found each agent open, under the registry lock: an
// agent the user or a page opened without an action of its own counts as
// active from then on.
std::map<proto::SessionId, std::uint64_t>& open_seen() {
  static auto* seen = new std::map<proto::SessionId, std::uint64_t>();  // used by detached threads until exit
  return *seen;
}

}  // namespace

void parking_policy(std::uint64_t now) {
  std::vector<std::pair<std::string, int>> measured;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (const auto& [key, b] : reg.browsers) {
      if (!b.closing) measured.emplace_back(key, static_cast<int>(b.pid));
    }
  }
  const std::map<std::string, std::uint64_t> usage = tree_usage(measured);
  policy::Lists lists;
  std::vector<std::string> save_keys;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    std::vector<policy::AgentFacts> agents;
    std::set<std::string> busy, watched_on;
    for (const auto& [id, a] : reg.agents) {
      policy::AgentFacts f;
      f.id = id;
      f.key = a.key;
      f.last_action = a.last_action_ms;
      f.last_save = a.saved_ms;
      f.open = a.context && (a.phase == proto::LivePhase::Starting || a.phase == proto::LivePhase::Live ||
                             a.phase == proto::LivePhase::Crashed);
      std::uint64_t seen = 0;
      if (f.open) {
        seen = open_seen().emplace(id, now).first->second;
      } else {
        open_seen().erase(id);
      }
      // The user's input counts whether or not the user holds the browser.
      f.last_activity = std::max({a.last_action_ms, a.last_input_ms, a.nav_started_ms, seen});
      f.watched = live::watched(id);
      if (f.watched) watched_on.insert(a.key);
      if (a.acting) busy.insert(a.key);
      agents.push_back(std::move(f));
    }
    std::erase_if(open_seen(), [&](const auto& entry) { return !reg.agents.contains(entry.first); });
    // A duel screen's context keeps its browser in use while the duel is shown.
    if (duel::Table* duels = duel::table_if_any(reg)) {
      for (const auto& [id, screen] : duels->screens) {
        if (screen.context_id) watched_on.insert(screen.browser);
      }
    }
    std::vector<policy::BrowserFacts> browsers;
    for (const auto& [key, b] : reg.browsers) {
      if (b.closing) continue;
      policy::BrowserFacts f;
      f.key = key;
      f.in_use = watched_on.contains(key);
      f.busy = busy.contains(key);
      f.unused_since = b.unused_since;
      f.sample = b.cpu_sample;
      if (auto it = usage.find(key); it != usage.end()) f.cpu_ns = it->second;
      browsers.push_back(std::move(f));
    }
    lists = policy::choose(now, agents, browsers);
    for (const policy::BrowserFacts& f : browsers) {
      auto it = reg.browsers.find(f.key);
      if (it == reg.browsers.end()) continue;
      it->second.unused_since = f.unused_since;
      it->second.cpu_sample = f.sample;
    }
    for (const proto::SessionId& id : lists.save) {
      auto it = reg.agents.find(id);
      if (it == reg.agents.end()) continue;
      it->second.saved_ms = now;
      if (std::find(save_keys.begin(), save_keys.end(), it->second.key) == save_keys.end()) {
        save_keys.push_back(it->second.key);
      }
    }
  }
  if (lists.empty()) return;
  Status started = vorod::start_detached(
      "browser-policy",
      [save_keys, lists] {
        for (const std::string& key : save_keys) save_state(key);
        for (const proto::SessionId& id : lists.park) {
          if (Status parked = park_agent(id); !parked) vorod::log("browser: " + parked.error().text());
        }
        for (const std::string& key : lists.close) close_browser(key);
      },
      kPolicyStack);
  if (!started) vorod::log("browser: " + started.error().text());
}

}  // namespace browser
