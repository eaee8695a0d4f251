/*
 * Keeps the gateway entries of extensions, starts a host process when a call needs one and carries
 * requests both ways over its pipe. A call goes through call_extension, which finds the entry,
 * connects, waits and masks the answer; a missed deadline ends in drop_stuck_extension. A request
 * from the host gets a thread of its own, which looks the extension up again, picks a service by
 * method name and writes one reply line. The entry list, the parts of an entry and the
 * notification times have separate mutexes. Entries are stopped only after the list's lock is
 * released.
 */
#include "cli/daemon/gateway/extensions.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/gateway/connection.h"
#include "cli/daemon/notices/notices.h"
#include "cli/daemon/plugins/table.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/base64.h"
#include "core/http/fetch.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/plugin/checks.h"
#include "core/vault/index.h"
#include "core/vault/store.h"

namespace gateway {
namespace {

using Json = nlohmann::ordered_json;

// Added to the caller's limit in call_extension, so a host that uses up its whole limit can still
// deliver the answer: a limit of 30 waits 35 seconds.
constexpr int kGraceSeconds = 5;
constexpr std::size_t kNotifyMax = 6;
constexpr std::uint64_t kNotifyWindowMs = 3'600'000;
// 5 MiB, handed to fetch as the limit of each request.
constexpr std::size_t kHttpLimit = 5'242'880;
constexpr int kHttpSecondsMax = 10;
// host_http compares after raising the method to upper case, so these must be upper case: "patch"
// is accepted, "OPTIONS" is refused.
constexpr const char* kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};

std::string tr(std::string_view english, std::initializer_list<i18n::Arg> args = {}) {
  return i18n::tr(english, args);
}

// Sets the tools without taking tools_mu, since no other thread can hold the entry before it is
// returned.
EntryHandle new_extension_entry(proto::McpServer record, std::vector<Json> tools) {
  auto entry = std::make_shared<ServerEntry>(std::move(record));
  entry->extension = true;
  entry->tools = std::move(tools);
  return entry;
}

// The times of each extension's recent notifications, by its name.
struct NotifyTable {
  std::mutex mu;
  std::map<std::string, std::deque<std::uint64_t>> times;  // guarded by mu
};

NotifyTable& notify_table() {
  static NotifyTable* t = new NotifyTable();  // never destroyed: request threads may outlive main
  return *t;
}

// Falls back to the record's id, so that error texts and notification titles still name the
// extension when its manifest has no name.
std::string shown_name(const plugins::InstalledPlugin& extension) {
  return extension.manifest.name.empty() ? extension.record.id : extension.manifest.name;
}

// A missing member, one that is not a string and params that are no object all give empty text, so
// callers need no checks but cannot tell these cases from an empty string.
std::string text_member(const Json& params, const char* key) {
  if (!params.is_object()) return {};
  auto found = params.find(key);
  return found != params.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// params.timeout_s when it is a whole number of at least 0, within 1 to 10.
int timeout_seconds(const Json& params) {
  if (!params.contains("timeout_s")) return kHttpSecondsMax;
  const Json& t = params["timeout_s"];
  // The clamp comes before the cast, so a huge number cannot overflow int: 0 gives 1, 7 gives 7
  // and 5000000000 gives 10.
  if (t.is_number_unsigned()) return static_cast<int>(std::clamp<std::uint64_t>(t.get<std::uint64_t>(), 1, kHttpSecondsMax));
  if (t.is_number_integer() && t.get<std::int64_t>() >= 0) {
    return static_cast<int>(std::clamp<std::int64_t>(t.get<std::int64_t>(), 1, kHttpSecondsMax));
  }
  // Negative numbers, fractions and other types get the full 10 seconds instead of an error.
  return kHttpSecondsMax;
}

}  // namespace

void start_extension_server(proto::McpServer record, std::vector<Json> tools, bool replace) {
  GatewayTable& t = table();
  EntryHandle to_stop;
  {
    // The lock spans both the search and the change, so two calls for one id cannot both add an
    // entry.
    std::lock_guard<std::mutex> lock(t.extensions_mu);
    auto found = std::find_if(t.extensions.begin(), t.extensions.end(),
                              [&](const EntryHandle& e) { return id_of(*e) == record.id; });
    if (found == t.extensions.end()) {
      t.extensions.push_back(new_extension_entry(std::move(record), std::move(tools)));
    } else if (replace) {
      // The old handle is kept in to_stop, so the old entry can be stopped once the lock is gone,
      // while new lookups already find its successor.
      to_stop = std::exchange(*found, new_extension_entry(std::move(record), std::move(tools)));
    } else {
      // Read now because the record is moved away just below.
      const bool enabled = record.enabled;
      {
        // record_mu and tools_mu are taken one after the other while extensions_mu is held; code
        // holding either must not then ask for extensions_mu, or the two could deadlock.
        std::lock_guard<std::mutex> record_lock((*found)->record_mu);
        (*found)->record = std::move(record);
      }
      {
        std::lock_guard<std::mutex> tools_lock((*found)->tools_mu);
        (*found)->tools = std::move(tools);
      }
      // The entry itself stays in the list, so call_extension can answer that the extension is
      // turned off rather than not installed.
      if (!enabled) to_stop = *found;
    }
  }
  if (to_stop) stop_in_background(std::move(to_stop));
}

bool remove_extension_server(const std::string& id) {
  GatewayTable& t = table();
  EntryHandle removed;
  {
    std::lock_guard<std::mutex> lock(t.extensions_mu);
    auto found = std::find_if(t.extensions.begin(), t.extensions.end(),
                              [&](const EntryHandle& e) { return id_of(*e) == id; });
    if (found == t.extensions.end()) return false;
    // Taken out before the erase, which would otherwise drop this handle and leave nothing to
    // stop.
    removed = std::move(*found);
    t.extensions.erase(found);
  }
  stop_in_background(std::move(removed));
  return true;
}

// The times are kept by id alone, so without this an extension installed again under the same id
// would start with the old ones.
void forget_notices(const std::string& id) {
  NotifyTable& t = notify_table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.times.erase(id);
}

proto::McpState server_state(const std::string& id) {
  EntryHandle entry = extension_by_id(id);
  return entry ? state_of(*entry) : proto::McpState{proto::McpState::Off{}};
}

// Every failure comes back as a text error. Only a missed deadline drops the connection here; a
// refusal by the host leaves it in place for the next call.
Result<Json> call_extension(const vorod::StateHandle& state, const std::string& id, const std::string& method,
                            const Json& params, int limit_seconds) {
  EntryHandle entry = extension_by_id(id);
  if (!entry) return Error(tr("That extension is not installed."));
  // A copy, so the name and the enabled flag stay the same through the call even when
  // start_extension_server changes the record meanwhile.
  const proto::McpServer record = record_of(*entry);
  if (!record.enabled) return Error(tr("%{name} is turned off.", {{"name", record.name}}));
  Result<std::shared_ptr<ServerConnection>> connection = connect(state, entry);
  if (!connection) {
    return Error(tr("%{name} did not start: %{error}", {{"name", record.name}, {"error", connection.error().text()}}));
  }
  // Stamped before and after the wait, so that a long call counts as use at its end as well as at
  // its start.
  entry->last_use = now_ms();
  Answer answer = (*connection)->request(method, params, limit_seconds + kGraceSeconds);
  entry->last_use = now_ms();
  if (answer.result) {
    Json result = std::move(*answer.result);
    // Masked with the index current when the answer arrives, not the one from when the request was
    // sent.
    vault::mask_json(*vault::current_index(), result);
    return result;
  }
  // Without a result the answer must hold an error. Refused carries the host's own message, Closed
  // may carry a reason, and whatever remains is treated as the missed deadline.
  if (auto* r = std::get_if<Refused>(&*answer.error)) return Error(r->message);
  if (auto* c = std::get_if<Closed>(&*answer.error)) {
    if (c->why.empty()) return Error(tr("%{name} closed.", {{"name", record.name}}));
    return Error(tr("%{name} closed: %{why}", {{"name", record.name}, {"why", c->why}}));
  }
  drop_stuck_extension(*entry, *connection);
  return Error(tr("%{name} did not answer in time and was restarted.", {{"name", record.name}}));
}

void drop_stuck_extension(ServerEntry& entry, const std::shared_ptr<ServerConnection>& connection) {
  vorod::log("extension " + id_of(entry) + ": no answer after the deadline; process ended");
  std::shared_ptr<ServerConnection> stuck;
  {
    std::lock_guard<std::mutex> lock(entry.connection_mu);
    // When two calls time out on the same connection, the first moves it out and the second finds
    // null or a newer connection, which it must leave alone.
    if (entry.connection == connection) stuck = std::move(entry.connection);
  }
  if (!stuck) return;
  // Closed outside connection_mu, so other users of the entry do not wait for it. The state is set
  // only by the call that took the connection.
  stuck->close();
  set_state(entry, proto::McpState{proto::McpState::Off{}});
}

Result<std::shared_ptr<ServerConnection>> start_extension_process(const EntryHandle& entry) {
  const std::string id = id_of(*entry);
  std::optional<plugins::InstalledPlugin> extension = plugins::find(id);
  // These error texts start in lower case because call_extension puts them after "did not start:
  // ".
  if (!extension) return Error(tr("the extension is not installed"));
  Result<std::filesystem::path> program = plugins::host_program();
  if (!program) return Error(tr("voro-plugin-host, which runs the extensions, is not installed next to voro"));
  const std::filesystem::path dir = plugins::dir() / id;
  // The host gets no variable at all: whatever the extension may know comes
  // through the boot record and the daemon's answers.
  runner::Command command{
      .program = program->string(), .args = {"serve"}, .cwd = dir, .env = runner::Env{}, .new_session = true};
  Result<std::shared_ptr<ServerConnection>> started = spawn_server(entry, id, command);
  if (!started) return Error(tr("could not start voro-plugin-host: %{error}", {{"error", started.error().text()}}));
  Json boot;
  // The two hashes and the engine come from the install record; they are not worked out from the
  // files in the folder.
  const plugin::Boot record{dir, id, extension->record.wasm_sha256, extension->record.cwasm_sha256,
                            extension->record.engine};
  if (!proto::to_json(record, boot)) boot = nullptr;
  // A host that cannot take its boot record counts as a failed start, so no caller gets a
  // connection without one.
  if (Status written = (*started)->send_line(boot); !written) return std::move(written).error();
  return started;
}

void answer_host_request(const vorod::StateHandle& state, const EntryHandle& entry,
                         const std::shared_ptr<ServerConnection>& connection, const Json& request) {
  // A request without an id is still answered, with a null id.
  const Json id = request.is_object() && request.contains("id") ? request["id"] : Json();
  const std::string method = text_member(request, "method");
  const Json params = request.is_object() && request.contains("params") ? request["params"] : Json::object();
  // This error stands unless the lookup below succeeds. Looking up per request means that a
  // removal or changed grants count from the next request of a running host.
  Result<Json> answer = Error("the extension is no longer installed");
  if (std::optional<plugins::InstalledPlugin> extension = plugins::find(id_of(*entry))) {
    if (method == "voro/http") {
      answer = host_http(*extension, params);
    } else if (method == "voro/fleet") {
      answer = host_fleet(*state, *extension, params);
    } else if (method == "voro/notify") {
      answer = host_notify(*state, *extension, params, now_ms());
    } else {
      answer = Error("Unknown request: " + method);
    }
  }
  // The reply holds either a result or an error. Failures share one code from the range JSON-RPC
  // leaves to servers, so only the message tells them apart.
  Json reply = {{"jsonrpc", "2.0"}, {"id", id}};
  if (answer) {
    reply["result"] = std::move(*answer);
  } else {
    reply["error"] = {{"code", -32000}, {"message", answer.error().text()}};
  }
  (void)connection->send_line(reply);
}

void answer_host_request_in_background(const EntryHandle& entry, const std::shared_ptr<ServerConnection>& connection,
                                       const Json& request) {
  // The gateway keeps a reference that does not own the daemon state; when the state is gone, the
  // request is dropped without a reply. Otherwise this handle keeps it alive for the thread.
  std::shared_ptr<vorod::DaemonState> state;
  {
    GatewayTable& t = table();
    std::lock_guard<std::mutex> lock(t.state_mu);
    state = t.state.lock();
  }
  if (!state) return;
  // A slow HTTP request must not hold up the reading of the host's output.
  try {
    // std::thread copies its arguments, so the thread does not depend on the caller's references
    // after this function returns.
    std::thread(answer_host_request, state, entry, connection, request).detach();
  } catch (const std::system_error&) {
    vorod::log("mcp: could not start a thread for a request of extension " + id_of(*entry));
  }
}

Result<Json> host_fleet(vorod::DaemonState& state, const plugins::InstalledPlugin& extension, const Json& params) {
  if (!extension.record.granted.fleet) return Error(shown_name(extension) + " did not ask to see the agents.");
  std::optional<std::string> project;
  // Stays empty when the project is missing or not a string, which is passed on as no project
  // rather than refused.
  if (params.is_object() && params.contains("project") && params["project"].is_string()) {
    project = params["project"].get<std::string>();
  }
  std::vector<proto::SessionInfo> infos;
  for (const vorod::SessionHandle& s : vorod::sessions(state)) infos.push_back(s->info());
  return plugins::fleet_agents(extension, infos, project);
}

Result<Json> host_notify(vorod::DaemonState& state, const plugins::InstalledPlugin& extension, const Json& params,
                         std::int64_t now) {
  if (!extension.record.granted.notify) return Error(shown_name(extension) + " did not ask to show notifications.");
  {
    NotifyTable& t = notify_table();
    std::lock_guard<std::mutex> lock(t.mu);
    // The times are unsigned, so a clock before 1970 becomes 0; a plain cast would turn -1 into a
    // time in the far future.
    const std::uint64_t at = now > 0 ? static_cast<std::uint64_t>(now) : 0;
    // An extension without times yet gets an empty deque from operator[]. The lock ends with this
    // block, before the user is notified.
    if (!plugin::rate_ok(t.times[extension.record.id], at, kNotifyMax, kNotifyWindowMs)) {
      return Error("Already " + std::to_string(kNotifyMax) + " notifications in the last hour.");
    }
  }
  // The extension's name leads, so the sender shows whatever title was passed: "Done" from Clock
  // reads "Clock · Done".
  const std::string title = shown_name(extension) + " · " + text_member(params, "title");
  vorod::notify_user(state, "", title, vault::mask_known_secrets(text_member(params, "body")), false);
  return Json::object();
}

// Checks the address and method, fills secrets into the header values, sends the request and masks
// what comes back. Any failure on the way returns before the later steps.
Result<Json> host_http(const plugins::InstalledPlugin& extension, const Json& params) {
  if (!params.is_object() || !params.contains("url") || !params["url"].is_string()) {
    return Error("request without url");
  }
  const std::string url = params["url"].get<std::string>();
  // The address is checked before anything else is read or sent.
  Result<std::string> checked = plugin::may_call(extension.record.granted.network, url);
  if (!checked) return std::move(checked).error();
  // The host that passed the check is used for both the secrets and allowed_hosts, so both rest on
  // the same address.
  const std::string host = std::move(*checked);
  std::string method = params.contains("method") && params["method"].is_string() ? params["method"].get<std::string>()
                                                                                  : std::string("GET");
  // Only a to z are changed, so the result does not depend on the locale.
  std::transform(method.begin(), method.end(), method.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods)) {
    return Error("Unknown http method: " + method);
  }
  Result<vault::Map> loaded = vault::load(vault::secrets_dir(), "plugin." + extension.record.id);
  // A store that cannot be loaded counts as empty, so requests that need no secret still work.
  const vault::Map stored = loaded ? std::move(*loaded) : vault::Map();

  fetch::Request request;
  request.method = method;
  request.url = url;
  if (params.contains("headers") && params["headers"].is_array()) {
    for (const Json& header : params["headers"]) {
      // A malformed header is skipped, whereas a secret that cannot be filled in ends the whole
      // request, so no half-filled header is sent.
      if (!header.is_array() || header.size() < 2 || !header[0].is_string() || !header[1].is_string()) continue;
      Result<std::string> value =
          plugin::fill_secrets(header[1].get_ref<const std::string&>(), host, extension.record.granted.secrets, stored);
      if (!value) return std::move(value).error();
      request.headers.emplace_back(header[0].get<std::string>(), std::move(*value));
    }
  }
  if (params.contains("body_b64") && params["body_b64"].is_string()) {
    Result<std::string> body = base64::decode(params["body_b64"].get_ref<const std::string&>());
    if (!body) return std::move(body).error();
    // The decoded bytes go out unchanged; secrets are filled into header values only.
    request.body = std::move(*body);
  }
  request.timeout = std::chrono::seconds(timeout_seconds(params));
  request.limit = kHttpLimit;
  // The patterns were matched above; fetch holds the request to that host.
  request.allowed_hosts = std::vector<std::string>{host};
  Result<fetch::Response> fetched = fetch::fetch(request);
  if (!fetched) return std::move(fetched).error();
  fetch::Response& response = *fetched;

  // The answer may carry a value back encoded: every form of it is masked.
  std::vector<std::string> own_values;
  for (const auto& [name, value] : stored) {
    for (std::string& form : plugin::secret_forms(value)) own_values.push_back(std::move(form));
  }
  // Built from all stored values of this extension, not just those used in this request.
  const vault::SecretIndex own = vault::index_values(own_values);
  const std::shared_ptr<const vault::SecretIndex> global = vault::current_index();
  auto masked = [&](std::string text) {
    // An empty result from mask_bytes leaves the text as it was. The extension's own values are
    // masked after those of the shared index.
    if (std::optional<std::string> m = vault::mask_bytes(*global, text)) text = std::move(*m);
    if (std::optional<std::string> m = vault::mask_bytes(own, text)) text = std::move(*m);
    return text;
  };
  Json headers = Json::array();
  // Names are masked too, since a server can echo a value in either part.
  for (auto& [name, value] : response.headers) headers.push_back(Json::array({masked(name), masked(value)}));
  // The body is masked before it is encoded, because a value inside base64 text would no longer
  // match. The status is passed on as it is, without turning any into an error.
  return Json{{"status", response.status},
              {"headers", std::move(headers)},
              {"body_b64", base64::encode(masked(std::move(response.body)))}};
}

}  // namespace gateway
