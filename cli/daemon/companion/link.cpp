/*
 * Listens on the phone socket and hands each accepted connection to a thread of its own. start
 * binds the socket and launches accept_loop; handle_connection then checks the peer's pid against
 * the node's, reads the identification and the hello, and passes the descriptor to the departures
 * board or to serve_phone. The order matters: nothing is read before the pid matches, and no
 * PhoneLink is opened before the pairing is confirmed. The daemon state is shared only as a weak
 * pointer under state_mu.
 */
#include "cli/daemon/companion/link.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/daemon/companion/connection.h"
#include "cli/daemon/companion/session.h"
#include "cli/daemon/departures/stream.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "core/json.h"
#include "core/paths.h"
#include "net/files.h"
#include "net/peers.h"

namespace companion {
namespace {

using Json = nlohmann::ordered_json;

std::mutex state_mu;
// Weak, so the accept thread does not keep the daemon state alive after its owners let go.
std::weak_ptr<vorod::DaemonState> served;  // guarded by state_mu

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// The peer's pid as the system tells it; none when it cannot be read.
std::optional<std::int32_t> peer_pid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
  return static_cast<std::int32_t>(cred.pid);
}

Error not_from_network(std::optional<std::int32_t> pid) {
  const std::string shown = pid ? "Some(" + std::to_string(*pid) + ")" : std::string("None");
  return Error("connection to the phone socket that did not come from the Voro network (pid " + shown + ")");
}

Error cannot_use(const std::string& name) { return Error(name + " cannot use Voro on the phone here"); }

// Whether the stored pairings hold `endpoint` with full use: the node's
// word on `full` is not enough.
bool paired_in_full(const std::string& endpoint) {
  for (const net::Peer& peer : net::read_peers()) {
    if (peer.endpoint == endpoint) return peer.full;
  }
  return false;
}

Result<std::string> text_of(const Json& value, const char* key) {
  if (!value.is_string()) return Error(std::string("\"") + key + "\" is not a text");
  return value.get<std::string>();
}

}  // namespace

// Takes the identification in either of two shapes, an object with the four keys or an array in
// that order, such as ["ab12", "my phone", "phone", true]. Both are first reduced to pointers into
// value, so the type checks are written once.
Result<CompanionPeer> read_peer(const Json& value) {
  const char* keys[] = {"endpoint", "name", "kind", "full"};
  const Json* fields[4] = {};
  if (value.is_array()) {
    if (value.size() != 4) return Error("the identification is not a CompanionPeer: expected 4 values");
    for (std::size_t i = 0; i < 4; ++i) fields[i] = &value[i];
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < 4; ++i) {
      auto it = value.find(keys[i]);
      if (it == value.end()) {
        return Error(std::string("the identification is not a CompanionPeer: missing field `") + keys[i] + "`");
      }
      fields[i] = &*it;
    }
  } else {
    return Error("the identification is not a CompanionPeer");
  }
  CompanionPeer peer;
  for (std::size_t i = 0; i < 3; ++i) {
    Result<std::string> text = text_of(*fields[i], keys[i]);
    if (!text) return std::move(text).error().context("the identification is not a CompanionPeer");
    (i == 0 ? peer.endpoint : i == 1 ? peer.name : peer.kind) = std::move(*text);
  }
  if (peer.kind != "device" && peer.kind != "machine" && peer.kind != "phone") {
    return Error("the identification is not a CompanionPeer: unknown kind \"" + peer.kind + "\"");
  }
  if (!fields[3]->is_boolean()) return Error("the identification is not a CompanionPeer: \"full\" is not a flag");
  peer.full = fields[3]->get<bool>();
  return peer;
}

// Has three outcomes: an error, a parsed message, or an empty optional when read_frame has no
// frame to give. Frames whose kind is not 0 are skipped, so one call may read several.
Result<std::optional<Json>> read_message(int fd) {
  for (;;) {
    Result<std::optional<Frame>> frame = read_frame(fd);
    if (!frame) return std::move(frame).error();
    if (!*frame) return std::optional<Json>();
    if ((*frame)->kind != 0) continue;
    const std::vector<std::uint8_t>& bytes = (*frame)->payload;
    Result<Json> value = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!value) return std::move(value).error();
    return std::optional<Json>(std::move(*value));
  }
}

Status handle_connection(UniqueFd fd, std::int32_t node_pid) {
  const std::optional<std::int32_t> pid = peer_pid(fd.get());
  // A node pid of 0, which accept_loop passes when there is no daemon state, refuses everyone.
  // Otherwise the two must be equal: peer 900 against node 812 ends in an error with "pid
  // Some(900)".
  if (!pid || *pid <= 0 || node_pid <= 0 || *pid != node_pid) return not_from_network(pid);
  Result<std::optional<Json>> first = read_message(fd.get());
  if (!first) return std::move(first).error();
  if (!*first) return Error("no identification");
  Result<CompanionPeer> peer = read_peer(**first);
  if (!peer) return std::move(peer).error();
  if (!peer->full || !paired_in_full(peer->endpoint)) return cannot_use(peer->name);
  Result<std::optional<Json>> hello = read_message(fd.get());
  if (!hello) return std::move(hello).error();
  // Ending after the identification counts as a normal close and gives no error, unlike ending
  // before it.
  if (!*hello) return {};
  Result<std::shared_ptr<PhoneLink>> link = PhoneLink::open(fd.get());
  if (!link) return std::move(link).error();
  const Json& h = **hello;
  if (h.is_object() && h.contains("mode") && h["mode"] == "board") {
    std::optional<std::string> agora;
    if (auto it = h.find("agora"); it != h.end() && it->is_string()) agora = it->get<std::string>();
    return departures::departures_command(std::move(fd), std::move(*link), agora);
  }
  vorod::log(peer->name + " connected through the phone");
  return serve_phone(std::move(fd), std::move(*link), peer->endpoint);
}

void accept_loop(int listener) {
  for (;;) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
    if (fd < 0) continue;  // interrupted or failed: accept again
    UniqueFd accepted(fd);
    if (address.ss_family != AF_UNIX) continue;
    std::int32_t node = 0;
    // Read anew for each connection, so a changed node pid takes effect with the next one.
    if (std::shared_ptr<vorod::DaemonState> state = served_state()) node = state->node_pid.load();
    // Serve is a std::function, which needs a copyable callable; the shared pointer lets the
    // lambda hold the descriptor and still be copied. The descriptor is moved out when the lambda
    // runs, so it can be served only once.
    auto shared = std::make_shared<UniqueFd>(std::move(accepted));
    start_connection([shared, node]() -> Status { return handle_connection(std::move(*shared), node); });
  }
}

void start(const std::shared_ptr<vorod::DaemonState>& state) {
  {
    std::lock_guard<std::mutex> lock(state_mu);
    served = state;
  }
  const std::filesystem::path path = net::companion_path();
  // The network's folder holds the machine's key and peers: only the user enters it.
  if (Status folder = paths::ensure_private_dir(path.parent_path()); !folder) {
    vorod::log("phone: " + folder.error().text());
    return;
  }
  (void)::unlink(path.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing null byte: with the 108 bytes Linux gives sun_path, 107
  // characters fit and 108 are refused.
  if (path.native().size() >= sizeof address.sun_path) {
    vorod::log("phone: the socket path is too long: " + path.string());
    return;
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) {
    vorod::log("phone: " + system_error("could not make the phone socket"));
    return;
  }
  // bind fails when the path already exists, which is why a socket file left by an earlier run is
  // unlinked above.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    vorod::log("phone: " + system_error("could not listen on " + path.string()));
    return;
  }
  (void)::chmod(path.c_str(), 0600);
  // The accept thread uses the descriptor after start returns, so the guard gives it up; it is
  // closed here only if no thread could be started.
  const int fd = listener.release();
  if (!vorod::start_detached("companion", [fd] { accept_loop(fd); })) ::close(fd);
}

// Gives null before start has run and once the daemon state is gone, so callers test the result.
std::shared_ptr<vorod::DaemonState> served_state() {
  std::lock_guard<std::mutex> lock(state_mu);
  return served.lock();
}

}  // namespace companion
