/*
 * Turns the table's granted windows into JSON text and back, and keeps the file in step with the
 * table. load_grants parses the file, fills the slots of sessions that still exist and then saves,
 * so what it left out also leaves the file. Later saves rebuild the whole text from the slots
 * rather than editing it. Functions that take the table lock themselves call save_grants while
 * still holding it, so the text matches the slots at that moment.
 */
#include "cli/daemon/window/grants.h"

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/apps/apps.h"
#include "cli/daemon/runtime/log.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace windows {
namespace {

using Json = nlohmann::ordered_json;

std::optional<std::string> text_at(const Json& j) {
  if (!j.is_string()) return std::nullopt;
  return j.get<std::string>();
}

// Reads one grant in either shape, the six values in order or an object with keys. Both shapes
// fill the same locals, so one set of checks serves them. id, pid and app are required in an
// object; bundle, title and frame keep the defaults below. A wrong type refuses the grant as a
// whole.
std::optional<window::WindowInfo> grant_from(const Json& g) {
  window::WindowInfo w;
  Json id, pid, app, bundle = "", title = "", frame = Json::array({0, 0, 0, 0});
  if (g.is_array()) {
    if (g.size() != 6) return std::nullopt;
    id = g[0], pid = g[1], app = g[2], bundle = g[3], title = g[4], frame = g[5];
  } else if (g.is_object()) {
    if (!g.contains("id") || !g.contains("pid") || !g.contains("app")) return std::nullopt;
    id = g["id"], pid = g["pid"], app = g["app"];
    if (g.contains("bundle")) bundle = g["bundle"];
    if (g.contains("title")) title = g["title"];
    if (g.contains("frame")) frame = g["frame"];
  } else {
    return std::nullopt;
  }
  // The range is checked on 64 bits before narrowing: 4294967296 would otherwise become window 0.
  // A negative number or 7.0 is refused too, as neither parses as unsigned.
  if (!id.is_number_unsigned() || id.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  if (!pid.is_number_integer() || pid.get<std::int64_t>() < INT32_MIN || pid.get<std::int64_t>() > INT32_MAX) {
    return std::nullopt;
  }
  std::optional<std::string> a = text_at(app), b = text_at(bundle), t = text_at(title);
  if (!a || !b || !t || !frame.is_array() || frame.size() != 4) return std::nullopt;
  w.id = id.get<std::uint32_t>();
  w.pid = pid.get<std::int32_t>();
  w.app = *a;
  w.bundle = *b;
  w.title = *t;
  for (std::size_t i = 0; i < 4; ++i) {
    if (frame[i].is_null()) {
      w.frame[i] = 0;
    } else if (frame[i].is_number()) {
      w.frame[i] = frame[i].get<float>();
    } else {
      return std::nullopt;
    }
  }
  return w;
}

}  // namespace

std::filesystem::path grants_path() { return paths::voro_home() / "windows.json"; }

std::string grants_text(const std::map<std::string, window::WindowInfo>& grants) {
  Json out = Json::object();
  out["v"] = 1;
  Json all = Json::object();
  for (const auto& [key, w] : grants) {
    Json frame = Json::array();
    // JSON has no NaN or infinity, so such a value is written as null, which grant_from reads back
    // as 0.
    for (float f : w.frame) frame.push_back(std::isfinite(f) ? Json(f) : Json(nullptr));
    all[key] = {{"id", w.id}, {"pid", w.pid}, {"app", w.app}, {"bundle", w.bundle}, {"title", w.title},
                {"frame", frame}};
  }
  out["grants"] = std::move(all);
  return out.dump(2) + "\n";
}

// Parsing runs without exceptions, so bad text comes back as a discarded value. The top level may
// be an object or a two-element array of version and grants.
std::optional<std::map<std::string, window::WindowInfo>> parse_grants(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  // An object without "grants" keeps this empty default and gives an empty map, which is a valid
  // file and not a damaged one.
  Json v, grants = Json::object();
  if (j.is_array()) {
    if (j.size() != 2) return std::nullopt;
    v = j[0], grants = j[1];
  } else if (j.is_object()) {
    if (!j.contains("v")) return std::nullopt;
    v = j["v"];
    if (j.contains("grants")) grants = j["grants"];
  } else {
    return std::nullopt;
  }
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() != 1 || !grants.is_object()) return std::nullopt;
  std::map<std::string, window::WindowInfo> out;
  for (auto it = grants.begin(); it != grants.end(); ++it) {
    // One unreadable grant is skipped without losing the others.
    if (std::optional<window::WindowInfo> w = grant_from(it.value())) out[it.key()] = *w;
  }
  return out;
}

void save_grants(Table& table) {
  std::map<std::string, window::WindowInfo> grants;
  for (const auto& [agent, s] : table.slots) {
    if (s.window) grants[agent.text()] = *s.window;
  }
  Status written = versioned::write_atomic(grants_path(), grants_text(grants));
  if (!written) vorod::log("window: could not write windows.json: " + written.error().message());
}

// is_live is asked first, so a process it accepts gets Cdp even where app_kind would answer
// Electron. The drive is worked out afresh on load because the file does not hold it.
window::WindowDrive drive_of(const window::WindowInfo& w) {
  if (electron::is_live(w.pid)) return window::WindowDrive::Cdp;
  if (electron::app_kind(w.pid, w.app) == electron::AppKind::Electron) return window::WindowDrive::Electron;
  return window::WindowDrive::Native;
}

void load_grants(vorod::DaemonState& state) {
  const std::filesystem::path file = grants_path();
  std::optional<std::string> text = versioned::read_bytes_or_none(file);
  if (!text) return;
  std::optional<std::map<std::string, window::WindowInfo>> saved = parse_grants(*text);
  if (!saved) {
    vorod::log(versioned::put_aside(file, "not a grants file"));
    // An empty map lets the rest run as usual: nothing is restored, and save_grants still writes a
    // new file.
    saved.emplace();
  }
  Locked t = table();
  for (const auto& [key, w] : *saved) {
    std::optional<proto::SessionId> agent = proto::SessionId::parse(key);
    // Keys that are not session ids and sessions that no longer exist get no slot, so the save
    // below drops them.
    if (!agent || !vorod::session(state, *agent)) continue;
    Slot& s = slot(*t, *agent);
    s.window = w;
    s.drive = drive_of(w);
    s.phase = proto::LivePhase::Live;
    s.taken = false;
    // Marks the state as unsent, so the next tick compares it and tells the clients.
    s.dirty = true;
  }
  save_grants(*t);
}

void release_all() {
  Locked t = table();
  for (auto& [agent, s] : t->slots) stop_stream(s);
  save_grants(*t);
}

void forget(const proto::SessionId& agent) {
  Locked t = table();
  // Marked before the slot is looked up, so a session that had no slot is recorded as gone as
  // well.
  t->gone.insert(agent);
  auto it = t->slots.find(agent);
  if (it == t->slots.end()) return;
  // Read before the erase, which invalidates the iterator. Without a window the file would not
  // change, so it is not rewritten.
  const bool held = it->second.window.has_value();
  stop_stream(it->second);
  t->slots.erase(it);
  if (held) save_grants(*t);
}

}  // namespace windows
