/*
 * Keeps the list of dev servers and carries each through its life: start, restart, stop, saving to
 * services.json and adoption after a daemon restart. start and restart pick a command through
 * command_for and launch it with spawn; restore reads the saved list through parse_saved and
 * either attaches to a holder that is still there or settles the state from what the holder left.
 * Two kinds of lock are in play, the registry's for the list and each service's for its fields,
 * and slow work such as waiting for an exit happens with neither held. Changes end in persist,
 * which writes the whole list.
 */
#include "cli/daemon/services/registry.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/portals/detect.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/saved_json.h"
#include "core/times.h"
#include "core/versioned.h"

namespace services {
namespace {

namespace fs = std::filesystem;
using proto::ServiceState;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct Registry {
  std::mutex mu;
  std::vector<ServiceHandle> list;  // guarded by mu; insertion order
};
Registry& registry() {
  static Registry r;
  return r;
}

// Equal text settles the common case cheaply; the path comparison also accepts "/a//b" for "/a/b".
bool same_folder(const fs::path& a, const fs::path& b) { return a.native() == b.native() || a == b; }

// Compares whole components, so "/srv/app2" is not inside "/srv/app", while the root counts as
// inside itself. Nothing is resolved on disk: links and ".." are taken as written.
bool inside(const fs::path& folder, const fs::path& root) {
  auto r = root.begin();
  auto f = folder.begin();
  for (; r != root.end(); ++r, ++f) {
    // "/srv/app/" iterates with an empty last component, which has no counterpart in
    // "/srv/app/web"; without this test a root written that way would match almost nothing.
    if (r->empty() && std::next(r) == root.end()) return true;  // a trailing separator
    if (f == folder.end() || *f != *r) return false;
  }
  return true;
}

std::optional<ServiceState> state_of(std::string_view text) {
  // Searches with state_text itself, so reading and writing cannot disagree on the words.
  for (ServiceState s : {ServiceState::Stopped, ServiceState::Starting, ServiceState::Running, ServiceState::Crashed}) {
    if (text == state_text(s)) return s;
  }
  return std::nullopt;
}

bool live(ServiceState s) { return s == ServiceState::Starting || s == ServiceState::Running; }

void ran_anew(const ServiceHandle&) {
  persist();
  publish();
  start_scan();
}

struct HolderExit {
  std::int32_t code = 0;
};

// The holder's record of the program's end in the service's folder.
std::optional<HolderExit> read_exit(const fs::path& dir) {
  // A record that is absent, malformed or outside 32 bits gives none, which settle_gone treats as
  // a crash without a code.
  std::optional<std::string> text = versioned::read_bytes_or_none(dir / "exit.json");
  if (!text) return std::nullopt;
  Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto code = doc.find("code");
  if (code == doc.end() || !code->is_number_integer()) return std::nullopt;
  const std::int64_t value = code->get<std::int64_t>();
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return HolderExit{static_cast<std::int32_t>(value)};
}

// A service saved as running whose holder is gone: what the holder kept
// reaches its log, and its end decides the state.
void settle_gone(Service& service) {
  const fs::path dir = paths::service_dir(service.id.text());
  std::optional<HolderExit> exit = read_exit(dir);
  std::optional<std::string> tail = versioned::read_bytes_or_none(dir / "tail.bin");
  std::lock_guard<std::mutex> lock(service.mu);
  const std::uint64_t now = times::now_ms();
  if (tail && !tail->empty()) {
    output_log::feed(service.log, *tail, now);
    output_log::finish(service.log, now);
    std::error_code ec;
    // Removed once it is in the log, or the next restore could append the same output again.
    fs::remove(dir / "tail.bin", ec);
  }
  if (!exit) {
    service.state = ServiceState::Crashed;
    service.exit_code.reset();
    service.since = now;
  } else {
    // A recorded code of 0 means a normal stop; a code of 1, for example, means a crash. `since`
    // keeps its saved value here, as the record read above carries no time.
    service.state = exit->code == 0 ? ServiceState::Stopped : ServiceState::Crashed;
    service.exit_code = exit->code;
  }
  service.port.reset();
}

}  // namespace

Result<std::string> saved_json(const std::vector<Saved>& list) {
  OrderedJson out = OrderedJson::array();
  for (const Saved& s : list) {
    const std::string cwd = s.cwd.string();
    // Checked up front so that the error can name the service. Bad bytes in the other texts make
    // dump throw, which the catch below turns into an error.
    if (!saved_json::is_utf8(cwd)) return Error("the folder of service " + s.id.text() + " is not UTF-8");
    OrderedJson r = OrderedJson::object();
    r["id"] = s.id.text();
    r["cwd"] = cwd;
    r["name"] = s.name;
    r["command"] = s.command;
    r["started_by"] = s.started_by ? OrderedJson(s.started_by->text()) : OrderedJson(nullptr);
    r["started_at"] = s.started_at;
    r["state"] = state_text(s.state);
    r["since"] = s.since;
    r["exit_code"] = s.exit_code ? OrderedJson(*s.exit_code) : OrderedJson(nullptr);
    r["port"] = s.port ? OrderedJson(*s.port) : OrderedJson(nullptr);
    out.push_back(std::move(r));
  }
  try {
    return out.dump(2) + "\n";
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// All or nothing: one bad entry fails the whole list, and restore then sets the file aside instead
// of loading part of it.
Result<std::vector<Saved>> parse_saved(std::string_view text) {
  // A key twice in one object is a fault, which the parser itself lets by.
  std::vector<std::set<std::string>> keys;
  bool twice = false;
  Json doc = Json::parse(
      text,
      [&](int, Json::parse_event_t event, Json& parsed) {
        // One set of names per open object, so two services may both have "id", while {"id": 1,
        // "id": 2} sets the flag. The set goes when its object ends, which brings the enclosing
        // object's names back into use.
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == Json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) {
          twice = true;
        }
        return true;
      },
      false);
  if (doc.is_discarded()) return Error("services.json is not JSON");
  if (twice) return Error("services.json has a key twice");
  if (!doc.is_array()) return Error("services.json is not a list");
  std::vector<Saved> out;
  for (const Json& r : doc) {
    if (!r.is_object()) return Error("a service is not an object");
    const auto text_of = [&](const char* key) -> std::optional<std::string> {
      auto it = r.find(key);
      if (it == r.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    const auto number_of = [&](const char* key) -> std::optional<std::uint64_t> {
      auto it = r.find(key);
      // The parser stores whole numbers from 0 up as unsigned, so a negative or fractional value
      // counts as a missing key.
      if (it == r.end() || !it->is_number_unsigned()) return std::nullopt;
      return it->get<std::uint64_t>();
    };
    Saved s;
    std::optional<std::string> id = text_of("id"), cwd = text_of("cwd"), name = text_of("name"),
                               command = text_of("command"), state = text_of("state");
    std::optional<std::uint64_t> started_at = number_of("started_at"), since = number_of("since");
    if (!id || !cwd || !name || !command || !state || !started_at || !since) {
      return Error("a service lacks a required key");
    }
    // Only a UUID may name a folder under services/.
    std::optional<proto::SessionId> sid = proto::SessionId::parse(*id);
    // The text must also be exactly what the parsed id writes back, because the service's folder
    // is named from that form.
    if (!sid || sid->text() != *id) return Error("a service's id is not a UUID: " + *id);
    std::optional<ServiceState> st = state_of(*state);
    if (!st) return Error("a service's state is unknown: " + *state);
    s.id = *sid;
    s.cwd = *cwd;
    s.name = *name;
    s.command = *command;
    s.state = *st;
    s.started_at = *started_at;
    s.since = *since;
    // The three remaining keys are optional: absent and null both mean none, but a value of the
    // wrong kind is a fault.
    if (auto it = r.find("started_by"); it != r.end() && !it->is_null()) {
      std::optional<proto::SessionId> by = it->is_string() ? proto::SessionId::parse(it->get<std::string>()) : std::nullopt;
      if (!by) return Error("a service's started_by is not an id");
      s.started_by = by;
    }
    if (auto it = r.find("exit_code"); it != r.end() && !it->is_null()) {
      if (!it->is_number_integer()) return Error("a service's exit_code is not a number");
      const std::int64_t v = it->get<std::int64_t>();
      if (v < INT32_MIN || v > INT32_MAX) return Error("a service's exit_code is out of range");
      s.exit_code = static_cast<std::int32_t>(v);
    }
    if (auto it = r.find("port"); it != r.end() && !it->is_null()) {
      // The range is checked before the cast, which would otherwise turn 65536 into port 0.
      if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 65535) return Error("a service's port is not a port");
      s.port = static_cast<std::uint16_t>(it->get<std::uint64_t>());
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Gives every registered service whatever its state, stopped and crashed ones included. The copy
// lets callers lock services one at a time without holding the list's lock, and its handles keep a
// service alive if it is removed from the list meanwhile.
std::vector<ServiceHandle> running() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.list;
}

std::vector<ServiceHandle> starting_services() {
  std::vector<ServiceHandle> out;
  for (const ServiceHandle& s : running()) {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state == ServiceState::Starting && s->link) out.push_back(s);
  }
  return out;
}

ServiceHandle find_running(const fs::path& folder, std::string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const ServiceHandle& s : r.list) {
    if (s->name == name && same_folder(s->cwd, folder)) return s;
  }
  return nullptr;
}

// An id is looked up directly. A folder and name go through the portal first, whose own folder is
// the one searched, so a missing app and a server that has not run yet give different errors.
// Nothing is started here.
Result<ServiceHandle> resolve(const ServiceRef& target) {
  if (const ServiceId* id = std::get_if<ServiceId>(&target)) {
    for (const ServiceHandle& s : running()) {
      if (s->id == id->id) return s;
    }
    return Error(i18n::tr("That service no longer exists"));
  }
  const ServiceNamed& named = std::get<ServiceNamed>(target);
  std::optional<portals::Entry> portal = portals::find(named.cwd);
  if (!portal) return Error(i18n::tr("No Voro app in this folder"));
  ServiceHandle found = find_running(portal->first, named.name);
  if (!found) {
    return Error(i18n::tr("%{name} has not run in %{slug} yet", {{"name", named.name}, {"slug", portal->second.slug}}));
  }
  return found;
}

std::optional<std::string> command_for(const fs::path& folder, const portals::Portal& portal, std::string_view name) {
  const portals::Detection found = portals::detect(folder);
  // For "web" the command saved in the portal wins over the detected one. Other names come from
  // the detected extras alone, and an unlisted name has no command.
  if (name == "web") {
    if (portal.command) return portal.command;
    return found.command;
  }
  for (const auto& [extra, command] : found.extras) {
    if (extra == name) return command;
  }
  return std::nullopt;
}

// Finds or registers the service, lets a stop in progress finish, then spawns. The flag returned
// with the id is spawn's own answer, and saving, publishing and scanning follow only when it is
// true.
Result<std::pair<proto::SessionId, bool>> start(vorod::DaemonState& state, const fs::path& given,
                                                std::optional<std::string> name,
                                                std::optional<proto::SessionId> started_by) {
  std::optional<portals::Entry> portal = portals::open(given);
  if (!portal) return Error(i18n::tr("Could not reserve ports for this app"));
  const fs::path& folder = portal->first;
  const std::string wanted = name.value_or("web");
  std::optional<std::string> command = command_for(folder, portal->second, wanted);
  if (!command) {
    return Error(i18n::tr("Voro could not find a command to start %{name} in %{slug}.",
                          {{"name", wanted}, {"slug", portal->second.slug}}));
  }
  ServiceHandle service;
  {
    Registry& r = registry();
    // Search and insertion share one lock, so two simultaneous starts of the same name cannot
    // register it twice. The loop repeats find_running because that function takes this same
    // mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(r.mu);
    for (const ServiceHandle& s : r.list) {
      if (s->name == wanted && same_folder(s->cwd, folder)) {
        service = s;
        break;
      }
    }
    if (!service) {
      // The log's folder is read while no list lock is held below; a new
      // service has none yet.
      service = std::make_shared<Service>(proto::SessionId::random(), folder, wanted, *command, started_by);
      service->log.folder = paths::service_dir(service->id.text());
      r.list.push_back(service);
    }
  }
  bool stopping = false;
  {
    std::lock_guard<std::mutex> lock(service->mu);
    // A stop was asked for but the old program is still linked. The flag is read under the lock
    // and the wait of up to 5 s happens outside it.
    stopping = service->stop_requested && service->link;
  }
  if (stopping) wait_exit(*service, 5);
  Result<bool> started = spawn(service, state.login_env, *command, started_by);
  if (!started) {
    // Saved even on failure, since the list may have gained the entry registered above.
    persist();
    return std::move(started).error();
  }
  if (*started) ran_anew(service);
  return std::make_pair(service->id, *started);
}

Status restart(vorod::DaemonState& state, const ServiceRef& target) {
  Result<ServiceHandle> found = resolve(target);
  if (!found) {
    // A named server that could not be resolved, for example because it has not run yet, is simply
    // started. An id alone gives neither folder nor name, so there the error stands.
    if (const ServiceNamed* named = std::get_if<ServiceNamed>(&target)) {
      Result<std::pair<proto::SessionId, bool>> started = start(state, named->cwd, named->name, std::nullopt);
      if (!started) return std::move(started).error();
      return {};
    }
    return std::move(found).error();
  }
  ServiceHandle service = *found;
  if (stop(*service)) wait_exit(*service, 5);
  std::optional<portals::Portal> portal = portals::get(service->cwd);
  if (!portal) return Error(i18n::tr("This service's app no longer exists"));
  // Looked up again, so a start command changed since the last run takes effect. If none is found
  // now, the command of the last run serves, and the original starter is kept either way.
  std::optional<std::string> command = command_for(service->cwd, *portal, service->name);
  std::optional<proto::SessionId> by;
  {
    std::lock_guard<std::mutex> lock(service->mu);
    if (!command) command = service->command;
    by = service->started_by;
  }
  Result<bool> started = spawn(service, state.login_env, *command, by);
  if (!started) {
    persist();
    return std::move(started).error();
  }
  ran_anew(service);
  return {};
}

// Takes the list's lock and then each service's in turn, so callers must hold none of them.
// Failures are logged, not returned.
void persist() {
  // Writers on several threads take their copy and write it in one turn,
  // so an older copy never lands after a newer one.
  static std::mutex write_mu;
  std::lock_guard<std::mutex> turn(write_mu);
  std::vector<Saved> list;
  for (const ServiceHandle& s : running()) {
    std::lock_guard<std::mutex> lock(s->mu);
    list.push_back(Saved{s->id, s->cwd, s->name, s->command, s->started_by, s->started_at, s->state, s->since,
                         s->exit_code, s->port});
  }
  Result<std::string> text = saved_json(list);
  if (!text) {
    vorod::log("services: " + text.error().text());
    return;
  }
  if (Status written = versioned::write_atomic(paths::services_path(), *text); !written) {
    vorod::log("could not save the services: " + written.error().text());
  }
}

std::size_t restore() {
  // Set before any holder is adopted, so a program that ends during the restore is already saved
  // and published.
  set_on_ended([] {
    persist();
    publish();
  });
  const fs::path file = paths::services_path();
  std::optional<std::string> text = versioned::read_bytes_or_none(file);
  std::vector<Saved> saved;
  if (text) {
    Result<std::vector<Saved>> parsed = parse_saved(*text);
    if (parsed) {
      saved = std::move(*parsed);
    } else {
      // Set aside rather than overwritten by the next save: the running
      // servers named in it can still be found by hand.
      vorod::log(versioned::put_aside(file, parsed.error().text()) + "; no services restored");
    }
  }
  std::size_t adopted = 0;
  for (Saved& s : saved) {
    std::error_code ec;
    // With the project folder gone there is nothing to run in, so the entry is dropped along with
    // its kept output.
    if (!fs::is_directory(s.cwd, ec)) {
      fs::remove_all(paths::service_dir(s.id.text()), ec);
      continue;
    }
    ServiceHandle service = make_service(s.id, s.cwd, s.name, s.command, s.started_by);
    {
      std::lock_guard<std::mutex> lock(service->mu);
      // The saved fields are filled in before the service joins the list, so other threads do not
      // see it with its initial values.
      service->state = s.state;
      service->started_at = s.started_at;
      service->since = s.since;
      service->exit_code = s.exit_code;
      service->port = s.port;
    }
    {
      Registry& r = registry();
      std::lock_guard<std::mutex> lock(r.mu);
      r.list.push_back(service);
    }
    // Services saved as stopped or crashed keep that state; only starting and running ones can
    // have a holder to take over.
    if (!live(s.state)) continue;
    Result<holder::Holder> held = holder::take_terminal(paths::pty_socket(s.id.text()), s.id);
    if (held && attach(service, std::move(*held))) {
      ++adopted;
    } else {
      settle_gone(*service);
    }
  }
  if (adopted > 0) {
    vorod::log(std::to_string(adopted) + " services adopted");
    start_scan();
  }
  // Brings dropped entries and settled states to the file.
  if (!saved.empty()) persist();
  return adopted;
}

// Lets go of the servers' links without calling stop, and saves their states as they stand, so a
// later restore can try to adopt those saved as live.
void detach_all() {
  std::vector<std::shared_future<void>> readers;
  for (const ServiceHandle& s : running()) {
    std::lock_guard<std::mutex> lock(s->mu);
    if (!s->link) continue;
    s->link->stop_gently();
    readers.push_back(s->link->output_end());
  }
  // Waited for outside the service locks: a reader that needs its service's lock to store a last
  // line could not finish if this thread held it.
  for (const std::shared_future<void>& reader : readers) reader.wait();
  persist();
}

void stop_for(const fs::path& folder) {
  std::vector<ServiceHandle> gone;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    // The services leave the list first, so lookups no longer find them while they end. The
    // partition is stable, which keeps the others in insertion order.
    auto keep = std::stable_partition(r.list.begin(), r.list.end(),
                                      [&](const ServiceHandle& s) { return !inside(s->cwd, folder); });
    gone.assign(keep, r.list.end());
    r.list.erase(keep, r.list.end());
  }
  if (gone.empty()) return;
  // Each pass covers all the services before the next begins, so they shut down side by side
  // rather than one after another. Their folders are deleted last, after the survivors have been
  // dealt with.
  for (const ServiceHandle& s : gone) stop(*s);
  for (const ServiceHandle& s : gone) wait_exit(*s, 4);
  for (const ServiceHandle& s : gone) end_survivors(*s);
  for (const ServiceHandle& s : gone) {
    std::error_code ec;
    fs::remove_all(paths::service_dir(s->id.text()), ec);
  }
  persist();
  publish();
}

// Unlike stop_for, this keeps the services registered and their folders in place, so they are
// listed again after the next start.
void shutdown_all() {
  std::vector<ServiceHandle> list = running();
  for (const ServiceHandle& s : list) stop(*s);
  // One 4 s wait for them all; the grace ends inside it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  for (const ServiceHandle& s : list) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    // Each wait gets what is left of the shared 4 s: if the first takes 3 s, the second has about
    // 1 s. Past the deadline the remainder is negative and becomes 0.
    wait_exit(*s, std::max(0.0, left));
  }
  // The daemon ends next, and with it the grace's own threads.
  for (const ServiceHandle& s : list) end_survivors(*s);
  persist();
}

std::set<std::string> known_short_ids() {
  std::set<std::string> out;
  for (const ServiceHandle& s : running()) out.insert(s->id.short_id());
  return out;
}

void reset_registry() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // Forgets the handles without stopping any program or touching the saved file.
  r.list.clear();
}

}  // namespace services
