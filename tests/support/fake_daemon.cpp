/*
 * One thread accepts connections and gives each a detached thread, which checks the Hello, writes
 * the Welcome, then reads requests and writes their replies in turn. mu_ covers the tables a test
 * fills and the records it reads back; each client's write_mu keeps replies and pushed messages
 * from mixing on one socket. No code here holds both kinds of lock at once. The destructor relies
 * on a count of live connection threads, which goes up before a thread starts and down as the
 * thread finishes.
 */
#include "tests/support/fake_daemon.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "core/frame.h"
#include "core/paths.h"

namespace test_support {

using proto::ClientMsg;
using proto::ServerMsg;

proto::SessionInfo session_record(std::string_view id, std::optional<std::string> name, proto::Status status) {
  proto::SessionInfo s;
  // Text that does not parse gives a default SessionId and no error.
  s.id = proto::SessionId::parse(id).value_or(proto::SessionId{});
  s.name = std::move(name);
  s.status = status;
  s.cwd = "/work/app";
  s.project = "/work/app";
  return s;
}

// Owns its descriptor, closed when the last shared_ptr goes. push() can therefore still use a
// client that has just left clients_, without the number having been reused for something else.
struct FakeDaemon::Client {
  explicit Client(int descriptor) : fd(descriptor) {}
  ~Client() { ::close(fd); }
  int fd;
  std::mutex write_mu;  // one whole frame at a time
  bool greeted = false;  // guarded by FakeDaemon::mu_
};

FakeDaemon::FakeDaemon(std::filesystem::path socket, std::optional<proto::Welcome> welcome)
    : socket_(socket.empty() ? paths::socket_path() : std::move(socket)),
      welcome_(welcome.value_or(proto::Welcome{proto::kProtocolVersion, static_cast<std::uint32_t>(::getpid()), 1, 0})) {
  std::filesystem::create_directories(socket_.parent_path());
  // A socket file left at this path would make bind() fail, even with nobody listening on it.
  std::filesystem::remove(socket_);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and the copy stops one byte short, so sun_path stays NUL-terminated.
  std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
    ::close(listener_);
    // A failed bind or listen throws nothing: listener_ is -1 and no acceptor thread starts, the
    // state the destructor's checks allow for.
    listener_ = -1;
    return;
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeDaemon::~FakeDaemon() {
  // Shutting the listener down makes the blocked accept4() fail, which ends accept_loop(). After
  // the join no client can be added, so the loop below reaches every one that remains.
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::unique_lock<std::mutex> lock(mu_);
    for (const auto& c : clients_) ::shutdown(c->fd, SHUT_RDWR);
    // The wait releases mu_, which each connection thread needs to lower the count.
    served_all_.wait(lock, [this] { return serving_ == 0; });
  }
  if (listener_ >= 0) ::close(listener_);
  std::error_code ec;
  std::filesystem::remove(socket_, ec);
}

void FakeDaemon::sessions(std::vector<proto::SessionInfo> list) {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_ = std::move(list);
}

void FakeDaemon::script(std::size_t kind, std::vector<ServerMsg> replies) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_[kind].push_back(std::move(replies));
}

void FakeDaemon::responder(std::size_t kind, std::function<std::vector<ServerMsg>(const ClientMsg&)> build) {
  std::lock_guard<std::mutex> lock(mu_);
  responders_[kind] = std::move(build);
}

std::vector<ClientMsg> FakeDaemon::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::size_t FakeDaemon::greeted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return greeted_;
}

void FakeDaemon::push(const ServerMsg& msg) {
  std::vector<std::shared_ptr<Client>> open;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the pointers are taken under mu_; the writes come after it is released, so a client
    // that reads slowly does not hold up the recording of requests.
    for (const auto& c : clients_) {
      if (c->greeted) open.push_back(c);
    }
  }
  for (const auto& c : open) {
    std::lock_guard<std::mutex> lock(c->write_mu);
    (void)frame::write_message(c->fd, msg);
  }
}

// Polls every 5 ms. done() runs without mu_, because the conditions built by wait_for() lock it
// themselves through requests().
bool FakeDaemon::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void FakeDaemon::accept_loop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    auto client = std::make_shared<Client>(fd);
    {
      std::lock_guard<std::mutex> lock(mu_);
      clients_.push_back(client);
      // Counted before the thread exists: the destructor, having joined the acceptor, then cannot
      // see 0 while a connection is about to start.
      ++serving_;
    }
    // Detached, so that a test with many connections keeps no ended thread;
    // the destructor waits for serving_ to reach 0 instead of joining.
    std::thread([this, client] {
      serve(client);
      std::lock_guard<std::mutex> lock(mu_);
      std::erase(clients_, client);
      // Notified with mu_ held, so the destructor cannot get past its wait and destroy served_all_
      // during this call.
      if (--serving_ == 0) served_all_.notify_all();
    }).detach();
  }
}

// Counts the request and picks its replies under mu_. A responder runs with that lock held, so it
// must not call back into methods that take it, such as requests() or push().
std::vector<ServerMsg> FakeDaemon::answer_to(const ClientMsg& msg) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(msg);
  const std::size_t kind = msg.index();
  const std::size_t n = served_[kind]++;
  if (auto it = responders_.find(kind); it != responders_.end()) return it->second(msg);
  if (auto it = scripts_.find(kind); it != scripts_.end() && !it->second.empty()) {
    // n is the number of earlier requests of this kind, including those a responder answered. With
    // two scripts, n of 0, 1 and 2 picks scripts 0, 1 and 1.
    return it->second[std::min(n, it->second.size() - 1)];
  }
  if (msg.is<ClientMsg::ListSessions>()) return {ServerMsg::Sessions{sessions_}};
  if (msg.is<ClientMsg::Ping>()) return {ServerMsg::Pong{}};
  return {};
}

void FakeDaemon::serve(std::shared_ptr<Client> client) {
  auto hello = frame::read_message<ClientMsg>(client->fd);
  if (!hello || !*hello || !(*hello)->is<proto::Hello>()) return;
  {
    std::lock_guard<std::mutex> lock(client->write_mu);
    if (!frame::write_message(client->fd, ServerMsg(welcome_))) return;
  }
  {
    // Marked only after the Welcome is written, so push() cannot put a message ahead of it. A
    // client of another version is counted too.
    std::lock_guard<std::mutex> lock(mu_);
    client->greeted = true;
    ++greeted_;
  }
  // A client of another protocol is left after its Welcome, as the daemon does.
  if (welcome_.version != (*hello)->get_if<proto::Hello>()->version) return;
  for (;;) {
    auto msg = frame::read_message<ClientMsg>(client->fd);
    if (!msg || !*msg) return;
    for (const ServerMsg& reply : answer_to(**msg)) {
      std::lock_guard<std::mutex> lock(client->write_mu);
      if (!frame::write_message(client->fd, reply)) return;
    }
  }
}

}  // namespace test_support
