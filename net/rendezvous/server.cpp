/*
 * Accepts connections on one thread and serves each admitted client on a thread of its own. A
 * client must pass the HTTP upgrade and a signed registration before its offers and answers are
 * relayed, by key, straight onto another client's socket. The threads share State through
 * shared_ptr; its mutex guards the client list, the key map and the finished threads, while a
 * mutex in each Peer orders writes to that socket. A client thread cannot join itself, so it
 * leaves its handle in `finished` for the accept loop or the destructor.
 */
#include "net/rendezvous/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <list>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/unique_fd.h"
#include "net/identity.h"
#include "net/records.h"
#include "net/rendezvous/address.h"
#include "net/rendezvous/frames.h"

namespace net::rendezvous {

using json = nlohmann::ordered_json;

// A connected client as the server holds it (the client side's record is
// rendezvous::Client; two records of one name in one namespace break the
// one-definition rule).
struct Peer {
  UniqueFd fd;
  std::string peer;  // "ip:port", for log lines
  std::string key;   // empty until registered
  // Held for a whole frame, since the peer's own thread and the threads of clients relaying to it
  // both write to `fd`.
  std::mutex write;
  std::thread thread;
};

// Threads hold their own shared_ptr to this. The fields above `mutex` are set up before clients
// are served and then only read; those below it, and Peer::key when it is set, are changed under
// it.
struct Server::State {
  ServerConfig config;
  // Called from several threads, at times with `mutex` held, so it must cope with concurrent calls
  // and must not call Server::registered(), which would deadlock.
  std::function<void(const std::string&)> log;
  UniqueFd listener;
  std::uint16_t port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  bool stopping = false;
  std::list<std::shared_ptr<Peer>> clients;
  // Weak, so an entry does not keep a departed peer alive; `clients` is the owning list.
  std::map<std::string, std::weak_ptr<Peer>> by_key;
  std::vector<std::thread> finished;  // threads of clients gone, to join
};

namespace {

// Callers must not hold State::mutex here: a slow receiver can block the write, and the whole
// server would wait with it.
Result<void> send_to(Peer& client, const json& message) {
  std::lock_guard lock(client.write);
  return write_frame(client.fd.get(), message);
}

std::string random_nonce() {
  std::array<std::uint8_t, 32> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  std::string out;
  append_hex(bytes, out);
  return out;
}

// The contains() test has to come first, as operator[] on a const object requires the key to
// exist.
bool text_field(const json& message, const char* name) {
  return message.contains(name) && message[name].is_string();
}

// The HTTP head must ask for our upgrade; nothing else is served.
bool asks_upgrade(std::string_view head) {
  // Header names are case-insensitive, so the head is compared in lowercase. The leading "\r\n"
  // ties the match to the start of a line; the request path is not examined.
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.starts_with("get ") && lower.find("\r\nupgrade: voro-rendezvous/1\r\n") != std::string::npos;
}

// Registers the client or gives why not.
Result<void> do_register(Server::State& state, Peer& client) {
  const std::string nonce = random_nonce();
  if (Result<void> sent = send_to(client, json{{"type", "hello"}, {"nonce", nonce}}); !sent) return sent;
  Result<json> message = read_frame(client.fd.get(), state.config.handshake);
  if (!message) return std::move(message).error();
  if ((*message)["type"] != "register" || !text_field(*message, "key") || !text_field(*message, "signature")) {
    return Error("expected a register frame");
  }
  const std::string key = (*message)["key"];
  // by_key compares keys as text, so only the canonical spelling is accepted; otherwise one key
  // could be registered under two names.
  if (canonical_endpoint(key) != key) return Error("invalid key");
  // The signature must cover the nonce sent on this very connection, which shows that the client
  // holds the secret for the key it names.
  if (!verify(key, sign_text(nonce), (*message)["signature"].get<std::string>())) return Error("bad signature");
  // With the default life of 24 hours, a clock reading of 1000 gives 1000 + 86400 = 87400.
  const auto expires = static_cast<std::uint64_t>(std::time(nullptr)) +
                       static_cast<std::uint64_t>(state.config.credential_life.count());
  const TurnCredentials credentials = turn_credentials(state.config.secret, key, expires);
  json answer{{"type", "registered"},
              {"stun", state.config.stun},
              {"turn", state.config.turn},
              {"username", credentials.username},
              {"password", credentials.password}};
  {
    std::lock_guard lock(state.mutex);
    client.key = key;
    // The map needs the shared_ptr that owns this Peer, which is found by address in the list. A
    // later registration of the same key takes over the entry, while the earlier connection stays
    // open.
    for (auto& c : state.clients) {
      if (c.get() == &client) state.by_key[key] = c;
    }
  }
  return send_to(client, answer);
}

// Returns an owning pointer, so the peer and its descriptor outlive the lock even if the client is
// dropped while a frame is being sent to it. Null means nobody is registered under the key.
std::shared_ptr<Peer> find(Server::State& state, const std::string& key) {
  std::lock_guard lock(state.mutex);
  auto it = state.by_key.find(key);
  if (it == state.by_key.end()) return nullptr;
  return it->second.lock();
}

// Passes one offer or answer on; "from" is always the sender's key.
Result<void> relay(Server::State& state, Peer& client, json message) {
  if (!text_field(message, "to")) return Error("frame without a \"to\" key");
  const std::string to = message["to"];
  std::string deliver = to;
  if (auto it = state.config.misroute.find(to); it != state.config.misroute.end()) deliver = it->second;
  json out{{"type", message["type"]}, {"from", client.key}};
  // The remaining fields pass through untouched, so "id" and "sdp" need no knowledge here. A
  // "from" supplied by the sender is left out in favour of its registered key.
  for (auto& [name, value] : message.items()) {
    if (name != "type" && name != "to" && name != "from") out[name] = value;
  }
  // "from" is two bytes longer than "to": an offer that fits only without
  // it is the sender's fault, like any frame over the limit.
  if (out.dump().size() > kMaxFrame) return Error("frame too large");
  if (std::shared_ptr<Peer> target = find(state, deliver); target) {
    // A failed write to the target does not end the sender's connection; it falls through to the
    // same "unknown" answer as a key nobody holds.
    if (send_to(*target, out)) return {};
  }
  // Names the key the sender asked for, not a misrouted one, so the sender can match the answer to
  // its request.
  json unknown{{"type", "unknown"}, {"to", to}};
  if (message.contains("id")) unknown["id"] = message["id"];
  return send_to(client, unknown);
}

// Returns only with an error, since the frame loop has no successful exit; a client leaving
// normally shows up as "connection closed". The head and the register frame each get the full
// handshake limit, and each later frame gets the idle limit.
Result<void> serve(Server::State& state, Peer& client) {
  Result<std::string> head = read_http_head(client.fd.get(), state.config.handshake);
  if (!head) return std::move(head).error();
  if (!asks_upgrade(*head)) {
    constexpr std::string_view refusal = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(client.fd.get(), refusal.data(), refusal.size(), MSG_NOSIGNAL);
    return Error("not a rendezvous upgrade");
  }
  if (::send(client.fd.get(), kUpgradeAnswer.data(), kUpgradeAnswer.size(), MSG_NOSIGNAL) < 0) {
    return errno_error("write", errno);
  }
  if (Result<void> registered = do_register(state, client); !registered) return registered;
  for (;;) {
    Result<json> message = read_frame(client.fd.get(), state.config.idle);
    if (!message) return std::move(message).error();
    const std::string type = (*message)["type"];
    if (type == "offer" || type == "answer") {
      if (Result<void> r = relay(state, client, std::move(*message)); !r) return r;
    } else if (type == "ping") {
      if (Result<void> r = send_to(client, json{{"type", "pong"}}); !r) return r;
    } else {
      // A frame of another type, even a repeated "register", ends the connection.
      return Error("unknown frame type \"" + type + "\"");
    }
  }
}

void drop(Server::State& state, const std::shared_ptr<Peer>& client) {
  std::lock_guard lock(state.mutex);
  if (!client->key.empty()) {
    auto it = state.by_key.find(client->key);
    // If the same key has registered again on a newer connection, the entry belongs to that one
    // and must stay.
    if (it != state.by_key.end() && it->second.lock() == client) state.by_key.erase(it);
  }
  state.clients.remove(client);
  // Done under the same lock as the removal from `clients`, so once that list is empty every
  // client thread's handle is in `finished`. The destructor counts on this.
  if (client->thread.joinable()) state.finished.push_back(std::move(client->thread));
}

void run_client(std::shared_ptr<Server::State> state, std::shared_ptr<Peer> client) {
  Result<void> served = serve(*state, *client);
  bool quiet = false;
  {
    // During shutdown the server itself breaks the connections, so the resulting errors are not
    // logged.
    std::lock_guard lock(state->mutex);
    quiet = state->stopping;
  }
  // A peer that simply left is no fault worth a line.
  if (!served && !quiet && served.error().root_cause() != "connection closed") {
    state->log("[rendezvous] " + client->peer + ": " + served.error().text() + ", closed");
  }
  ::shutdown(client->fd.get(), SHUT_RDWR);
  // Must come last: after it the thread may be joined, and new offers no longer find this client.
  drop(*state, client);
}

void accept_loop(std::shared_ptr<Server::State> state) {
  for (;;) {
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    UniqueFd fd(::accept4(state->listener.get(), reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC));
    // Threads of departed clients are collected whenever accept returns, so they do not pile up
    // while the server runs.
    std::vector<std::thread> done;
    {
      std::lock_guard lock(state->mutex);
      done.swap(state->finished);
      if (state->stopping) {
        // Handles just taken must go back for the destructor to join; destroying a joinable
        // std::thread would terminate the process.
        for (auto& t : done) state->finished.push_back(std::move(t));
        return;
      }
    }
    // Joined after the mutex is released, so other clients are not held up.
    for (auto& t : done) t.join();
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto client = std::make_shared<Peer>();
    client->fd = std::move(fd);
    client->peer = address_text(from);
    // Held until the thread handle is stored. A client that fails at once then waits in drop(),
    // which would otherwise find no handle to move to `finished`.
    std::lock_guard lock(state->mutex);
    // Clients still in their handshake count towards the limit too. On refusal the last reference
    // to the Peer goes away here.
    if (state->clients.size() >= state->config.max_clients) {
      state->log("[rendezvous] " + client->peer + ": too many clients, closed");
      continue;
    }
    state->clients.push_back(client);
    client->thread = std::thread(run_client, state, client);
  }
}

}  // namespace

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<Server>> Server::start(std::string_view address, ServerConfig config,
                                              std::function<void(const std::string&)> log) {
  Result<sockaddr_storage> where = parse_address(address);
  if (!where) return std::move(where).error().context("invalid listen address");
  auto state = std::make_shared<State>();
  state->config = std::move(config);
  state->log = std::move(log);
  state->listener.reset(::socket(where->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listener.valid()) return errno_error("socket", errno);
  int one = 1;
  ::setsockopt(state->listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*where), address_size(*where)) != 0) {
    return errno_error("could not listen on " + std::string(address), errno);
  }
  if (::listen(state->listener.get(), 128) != 0) return errno_error("listen", errno);
  // The bound address is read back because port 0 lets the system choose, and port() must report
  // the real one.
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&bound), &size);
  state->port = address_port(bound);
  // Started last, when the listener and the configuration are in place, because the thread uses
  // them at once.
  state->acceptor = std::thread(accept_loop, state);
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::~Server() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    // Set before the sockets are shut down, so the threads this wakes already see that the server
    // is stopping.
    state_->stopping = true;
    for (auto& client : state_->clients) ::shutdown(client->fd.get(), SHUT_RDWR);
  }
  ::shutdown(state_->listener.get(), SHUT_RDWR);
  // The acceptor goes first: once it has ended, `clients` can only shrink and the loop below can
  // finish.
  if (state_->acceptor.joinable()) state_->acceptor.join();
  // Each client thread moves itself to `finished` as it ends.
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      for (auto& t : state_->finished) threads.push_back(std::move(t));
      state_->finished.clear();
      // The last handles were taken under this same lock, so they are still in `threads` and are
      // joined after the loop.
      if (state_->clients.empty()) break;
    }
    // Joining happens without the mutex, which the remaining clients need in order to drop
    // themselves.
    for (auto& t : threads) t.join();
    threads.clear();
    std::this_thread::yield();
  }
  for (auto& t : threads) t.join();
}

std::uint16_t Server::port() const { return state_->port; }

std::size_t Server::registered() const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  // Entries whose peer is already gone are not counted.
  for (const auto& [key, client] : state_->by_key) n += client.expired() ? 0 : 1;
  return n;
}

}  // namespace net::rendezvous
