#include "cli/daemon/phones/registry.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/machines/machines.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/client.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/phones/clients.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/versioned.h"
#include "net/peers.h"

namespace phones {
namespace {

namespace fs = std::filesystem;
using proto::ClientMsg;
using proto::ServerMsg;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kHandshake{10};

struct Registry {
  std::mutex lock;
  bool loaded = false;
  ClientTable table;  // guarded by lock
};

Registry& registry() {
  static Registry r;
  return r;
}

// The table, read on first use; called with the lock held.
ClientTable& loaded(Registry& r) {
  if (!r.loaded) {
    r.loaded = true;
    Result<std::optional<std::string>> text = versioned::read_file(registry_path());
    if (text && *text) r.table = read_clients(**text);
  }
  return r.table;
}

// Writes the whole table, 0600 in the private net/ folder; called with the
// lock held.
Status save(const ClientTable& table) {
  const fs::path file = registry_path();
  Result<fs::path> temporary =
      versioned::write_atomic_mode(file.parent_path(), file.filename().string(), clients_text(table));
  if (!temporary) return std::move(temporary).error();
  std::error_code ec;
  fs::rename(*temporary, file, ec);
  if (ec) {
    const std::string reason = ec.message();
    fs::remove(*temporary, ec);
    return Error("could not write " + file.string() + ": " + reason);
  }
  return {};
}

// The endpoint of machine `id` in the fleet's list; none when it is not
// listed or has none.
std::optional<std::string> endpoint_of(const std::string& id) {
  for (const machines::MachineView& v : machines::current()) {
    if (v.machine.id == id) return v.machine.endpoint;
  }
  return std::nullopt;
}

void set_receive_limit(int fd, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() < 1000) left = std::chrono::microseconds(1000);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void report(const std::string& id, const Error& error) { vorod::log("client at " + id + ": " + error.text()); }

}  // namespace

fs::path registry_path() { return paths::voro_home() / "net" / "phones.json"; }

std::vector<proto::PhoneView> list() {
  std::vector<proto::PhoneView> out;
  for (const net::Peer& peer : net::read_peers()) {
    if (peer.kind == net::PeerKind::phone) out.push_back(proto::PhoneView{peer.endpoint, peer.name, peer.added_at});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const proto::PhoneView& a, const proto::PhoneView& b) { return a.added_at < b.added_at; });
  return out;
}

std::map<std::string, SharedClient> client_entries(const std::vector<net::Peer>& peers,
                                                   const std::optional<std::string>& machine_endpoint) {
  std::map<std::string, SharedClient> out;
  for (const net::Peer& peer : peers) {
    if (machine_endpoint && peer.endpoint == *machine_endpoint) continue;
    if (peer.kind == net::PeerKind::machine) continue;
    if (peer.kind == net::PeerKind::device && !peer.full) continue;
    out[peer.endpoint] = SharedClient{peer.name, peer.kind == net::PeerKind::phone ? "phone" : "device"};
  }
  return out;
}

Status send_to_machine(const std::string& id, const ClientMsg& request, std::chrono::milliseconds answer_wait) {
  Result<client::Connection> there = client::Connection::open_at(
      paths::remote_machine(id), proto::ClientKind::Cli, std::chrono::duration_cast<std::chrono::milliseconds>(kHandshake));
  if (!there) return std::move(there).error();
  const Clock::time_point deadline = Clock::now() + answer_wait;
  VORO_TRY_STATUS(there->send(request));
  VORO_TRY_STATUS(there->send(ClientMsg::Ping{}));
  for (;;) {
    set_receive_limit(there->fd(), deadline);
    Result<std::optional<ServerMsg>> got = there->read();
    if (!got) {
      const int code = got.error().code();
      if (code == EAGAIN || code == EWOULDBLOCK || Clock::now() >= deadline) {
        return Error(i18n::tr("the machine did not answer in time"));
      }
      return std::move(got).error();
    }
    if (!*got) return Error(i18n::translate("the daemon closed the connection"));
    if ((*got)->is<ServerMsg::Pong>()) return {};
    if (const auto* refused = (*got)->get_if<ServerMsg::Error>()) return Error(refused->message);
    if (Clock::now() >= deadline) return Error(i18n::tr("the machine did not answer in time"));
  }
}

void share_clients(const std::string& id) {
  const std::map<std::string, SharedClient> entries = client_entries(net::read_peers(), endpoint_of(id));
  const std::set<std::string> wanted = client_names(entries);
  Registry& r = registry();
  std::set<std::string> shared;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    ClientTable& table = loaded(r);
    if (auto it = table.find(id); it != table.end()) shared = it->second;
  }
  if (wanted == shared) return;

  std::set<std::string> held = shared;
  for (const std::string& endpoint : difference(wanted, shared)) {
    const SharedClient& client = entries.at(endpoint);
    if (Status sent = send_to_machine(id, ClientMsg::AddPeer{endpoint, client.name, client.kind, true}); !sent) {
      report(id, sent.error());
    } else {
      held.insert(endpoint);
    }
  }
  for (const std::string& endpoint : difference(shared, wanted)) {
    if (Status sent = send_to_machine(id, ClientMsg::RemovePeer{endpoint}); !sent) {
      report(id, sent.error());
    } else {
      held.erase(endpoint);
    }
  }

  std::lock_guard<std::mutex> guard(r.lock);
  ClientTable& table = loaded(r);
  table[id] = std::move(held);
  if (Status saved = save(table); !saved) vorod::log("could not save the fleet's clients: " + saved.error().text());
}

void share_all() {
  for (const machines::MachineView& v : machines::current()) {
    if (v.machine.endpoint && v.link.is<machines::Link::Online>()) share_clients(v.machine.id);
  }
}

void start_sync() { (void)vorod::start_detached("phones-sync", [] { share_all(); }); }

std::vector<nlohmann::ordered_json> fleet_list() {
  share_all();
  ClientTable copy;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    copy = loaded(r);
  }
  std::vector<nlohmann::ordered_json> out;
  for (const machines::MachineView& v : machines::current()) {
    if (!v.machine.endpoint) continue;
    auto held = copy.find(v.machine.id);
    nlohmann::ordered_json one = nlohmann::ordered_json::object();
    one["id"] = v.machine.id;
    one["name"] = v.machine.name;
    one["endpoint"] = *v.machine.endpoint;
    one["online"] = v.link.is<machines::Link::Online>();
    one["ready"] = held != copy.end() && !held->second.empty();
    out.push_back(std::move(one));
  }
  return out;
}

void reset_for_tests() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.loaded = false;
  r.table.clear();
}

}  // namespace phones
