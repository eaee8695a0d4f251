#include "net/node/dials.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "core/times.h"
#include "net/files.h"
#include "net/node/streams.h"
#include "net/peers.h"
#include "net/quic/connection.h"

namespace net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPass = 2s;
// How often a pass's pause looks at the dial list: an entry written by
// hand or by the daemon is dialed at once, not at the next pass.
constexpr auto kListLook = 100ms;

bool transient(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED; }
bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

std::uint64_t now_ms() {
  const auto ms = times::now_ms();
  return ms;
}

// What tells one version of the dial list from the next without reading
// it: an atomic rename gives a new inode, an edit in place a new time or
// size. A missing file is all zeros.
struct ListStamp {
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const ListStamp&) const = default;
};

ListStamp list_stamp() {
  struct stat st {};
  if (::stat(dials_path().c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The pause between passes, cut short when the dial list changes.
void pause_until_next_pass(const ListStamp& read) {
  const auto end = std::chrono::steady_clock::now() + kPass;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(kListLook);
    if (!(list_stamp() == read)) return;
  }
}

}  // namespace

bool same_entry(const DialMachine& a, const DialMachine& b) {
  return a.id == b.id && a.endpoint == b.endpoint && a.relay == b.relay && a.socket == b.socket;
}

bool same_entry(const DialPort& a, const DialPort& b) {
  return a.machine == b.machine && a.endpoint == b.endpoint && a.remote == b.remote && a.local == b.local;
}

Listener::~Listener() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void Listener::stop() {
  if (stopping_.exchange(true)) return;
  // Wakes the accept; the thread closes nothing, so the descriptor stays ours.
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

std::unique_ptr<Listener> Listener::port(const DialPort& entry, std::shared_ptr<Node> node) {
  std::unique_ptr<Listener> listener(new Listener());
  const std::string where = "[net] port " + std::to_string(entry.remote) + "@" + entry.machine + ": ";
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    log_line(where + errno_error("could not make a socket", errno).text() + "\n");
    return listener;
  }
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(entry.local);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    log_line(where + std::strerror(errno) + "\n");
    return listener;
  }
  listener->fd_ = std::move(fd);
  Listener* self = listener.get();
  listener->thread_ = std::thread([self, node = std::move(node), entry, where] {
    for (;;) {
      const int accepted = ::accept4(self->fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) {
        const int err = errno;
        if (self->stopping_.load()) return;
        if (transient(err)) continue;
        log_line(where + std::strerror(err) + "\n");
        ::shutdown(self->fd_.get(), SHUT_RDWR);
        return;
      }
      port_stream(UniqueFd(accepted), node, entry.endpoint, entry.remote);
    }
  });
  return listener;
}

std::unique_ptr<Listener> Listener::socket(const DialMachine& entry, std::shared_ptr<Node> node) {
  std::unique_ptr<Listener> listener(new Listener());
  const std::string path = entry.socket.string();
  std::error_code ignored;
  fs::remove(entry.socket, ignored);
  if (entry.socket.has_parent_path()) fs::create_directories(entry.socket.parent_path(), ignored);
  auto fail = [&](int err) {
    log_line("[net] " + path + ": " + std::strerror(err) + "\n");
    return std::move(listener);
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return fail(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(errno);
  // The remote daemon is the user's alone, whatever the umask.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
    const int err = errno;
    fs::remove(entry.socket, ignored);
    return fail(err);
  }
  listener->fd_ = std::move(fd);
  Listener* self = listener.get();
  listener->thread_ = std::thread([self, node = std::move(node), entry] {
    for (;;) {
      const int accepted = ::accept4(self->fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) {
        const int err = errno;
        if (self->stopping_.load()) return;
        // Out of descriptors: a pause rather than a spin.
        if (out_of_descriptors(err)) std::this_thread::sleep_for(100ms);
        continue;
      }
      socket_stream(UniqueFd(accepted), node, entry.id, entry.endpoint, entry.relay);
    }
  });
  return listener;
}

namespace {

template <class Entry>
struct Running {
  Entry entry;
  std::unique_ptr<Listener> listener;
};

template <class Entry>
bool listed(const std::vector<Entry>& list, const Entry& entry) {
  for (const Entry& e : list) {
    if (same_entry(e, entry)) return true;
  }
  return false;
}

void run_dials(const std::shared_ptr<Node>& node) {
  std::vector<Running<DialMachine>> sockets;
  std::vector<Running<DialPort>> ports;
  for (;;) {
    // Stamped before it is read: a change while the pass runs ends the
    // next pause at once.
    const ListStamp stamp = list_stamp();
    const Dials dials = read_dials();
    for (auto it = sockets.begin(); it != sockets.end();) {
      if (listed(dials.machines, it->entry)) {
        ++it;
        continue;
      }
      it->listener.reset();
      std::error_code ignored;
      fs::remove(it->entry.socket, ignored);
      it = sockets.erase(it);
    }
    for (const DialMachine& machine : dials.machines) {
      bool running = false;
      for (const auto& r : sockets) running = running || same_entry(r.entry, machine);
      if (!running) sockets.push_back({machine, Listener::socket(machine, node)});
    }
    for (auto it = ports.begin(); it != ports.end();) {
      if (listed(dials.ports, it->entry)) {
        ++it;
      } else {
        it = ports.erase(it);
      }
    }
    for (const DialPort& port : dials.ports) {
      bool running = false;
      for (const auto& r : ports) running = running || same_entry(r.entry, port);
      if (!running) ports.push_back({port, Listener::port(port, node)});
    }
    for (const DialMachine& machine : dials.machines) {
      Result<std::shared_ptr<quic::Connection>> linked = connect_machine(*node, machine.endpoint, machine.relay);
      DialState state;
      if (linked) {
        state.connected = true;
        state.direct = (*linked)->direct();
      } else {
        state.error = linked.error().text();
      }
      state.at = now_ms();
      std::lock_guard lock(node->status_lock);
      node->status.machines[machine.id] = std::move(state);
    }
    {
      std::lock_guard lock(node->status_lock);
      std::erase_if(node->status.machines, [&](const auto& kv) {
        for (const DialMachine& m : dials.machines) {
          if (m.id == kv.first) return false;
        }
        return true;
      });
    }
    if (node->relay_recorded.load()) write_status(*node);
    pause_until_next_pass(stamp);
  }
}

}  // namespace

void start_dials(std::shared_ptr<Node> node) {
  std::thread([node = std::move(node)] { run_dials(node); }).detach();
}

}  // namespace net
