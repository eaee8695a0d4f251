/*
 * Keeps the app's picture of the daemon current and carries its requests. follow loops without
 * end: it connects, asks for the sessions and routines, publishes a duplicate descriptor in
 * Shared, then applies each frame until the link breaks. Shared is changed only under its mutex,
 * and the platform is woken after each change made by a frame or a lost link. A protocol mismatch
 * does not come back to the loop. short_request stands apart and uses a connection of its own.
 */
#include "menubar/app/link.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <thread>
#include <fstream>
#include <cstring>

#include "core/client.h"
#include "core/frame.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace mac {
namespace {

using namespace std::chrono_literals;
using proto::ClientKind;

constexpr std::uint32_t kOurProtocol = proto::kProtocolVersion;

struct Identity {
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> exe_identity() {
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

std::optional<std::string> exe_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p.string();
}

// A daemon newer than this app answered: when our executable was replaced,
// the newer copy takes over with our arguments; otherwise we leave.
[[noreturn]] void yield_to_newer(const std::optional<Identity>& recorded) {
  if (recorded) {
    std::optional<Identity> now = exe_identity();
    std::optional<std::string> path = exe_path();
    if (path && (!now || !(*now == *recorded))) {
      std::vector<std::string> args;
      {
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::string arg;
        while (std::getline(cmdline, arg, '\0')) args.push_back(arg);
      }
      std::vector<char*> argv;
      argv.push_back(path->data());
      for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
      argv.push_back(nullptr);
      ::execv(path->c_str(), argv.data());
      std::cerr << "voro-menubar: could not restart: " << std::strerror(errno) << "\n";
    }
  }
  std::cout.flush();
  // _Exit runs no destructors or exit handlers, which matters on a thread that leaves while others
  // still run; it does not flush streams either, hence the flush before it.
  std::_Exit(0);
}

// The protocol of the daemon that refused ours; none when it cannot be had.
std::optional<std::uint32_t> daemon_protocol() {
  // The refused connection left only an error code, so a second, short probe is needed to learn
  // the version.
  client::Probe probe = client::open_until(ClientKind::MenuBar, client::Clock::now() + 2s);
  if (probe.mismatch) return probe.mismatch->version;
  return std::nullopt;
}

std::optional<UniqueFd> request_descriptor(int fd) {
  // The duplicate gets a number of at least 3, clear of the standard streams, and closes on exec.
  // The send limit set below belongs to the socket, so it also bounds writes through the original
  // descriptor.
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (dup < 0) return std::nullopt;
  // A daemon that stops reading must not hold the main thread: a write
  // that cannot go within 2 s is dropped like a failed one.
  timeval limit{2, 0};
  ::setsockopt(dup, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return UniqueFd(dup);
}

}  // namespace

void follow(std::shared_ptr<Shared> shared, std::shared_ptr<CmdChannel> commands,
            std::shared_ptr<platform::Platform> platform) {
  const std::optional<Identity> identity = exe_identity();
  unsigned tries = 0;
  platform::Time next_revive = platform->now();
  for (;;) {
    Result<client::Connection> conn =
        client::connect_current_until(ClientKind::MenuBar, std::nullopt, client::Clock::now() + 20s);
    if (!conn && conn.error().code() == client::kVersionMismatch) {
      std::optional<std::uint32_t> version = daemon_protocol();
      // An older, equal or unknown version ends the app quietly; only a strictly newer daemon
      // leads to the call below.
      if (!version || *version <= kOurProtocol) std::_Exit(0);
      yield_to_newer(identity);
    }
    bool linked = false;
    if (conn) {
      // The answers are not awaited here: they arrive as ordinary frames in the read loop below.
      linked = conn->send(proto::ClientMsg(proto::ClientMsg::ListSessions{})).ok() &&
               conn->send(proto::ClientMsg(proto::ClientMsg::ListRoutines{})).ok();
    }
    std::optional<UniqueFd> request;
    if (linked) request = request_descriptor(conn->fd());
    if (!linked || !request) {
      conn = Error("not connected");
      // Revive the daemon while agents live without one.
      const platform::Time now = platform->now();
      // The cheap tests come first, and a daemon that runs but refused us is not started again.
      if (tries < 5 && now >= next_revive && client::holders_alive() && !client::daemon_running()) {
        ++tries;
        // tries is already raised here: the first attempt gives 1 << 2 = 4 s, the fifth 1 << 6 =
        // 64 s.
        next_revive = now + std::chrono::seconds(1u << (tries + 1));
        Result<bool> revived = client::revive(client::Clock::now() + 20s);
        // Reconnects at once without the 2 s pause. tries stays raised, so a daemon that keeps
        // dying soon uses up its five attempts.
        if (revived) continue;
        std::cerr << "voro-menubar: could not start the daemon for the live agents: " << revived.error().text() << "\n";
      }
      std::this_thread::sleep_for(2s);
      continue;
    }

    const platform::Time connected_at = platform->now();
    {
      std::lock_guard<std::mutex> lock(shared->mu);
      shared->connected = true;
      shared->request_fd = std::move(*request);
      shared->changed_at = connected_at;
    }
    for (;;) {
      Result<std::optional<proto::ServerMsg>> frame = conn->read();
      // A read error and an orderly end of the stream both finish this connection.
      if (!frame || !*frame) break;
      const proto::ServerMsg& msg = **frame;
      {
        std::lock_guard<std::mutex> lock(shared->mu);
        apply(*shared, msg, platform->now(), *commands);
      }
      // Has to follow apply, because the move empties the frame that msg refers to.
      if (for_presence(msg)) commands->send(cmd::Event{std::make_shared<const proto::ServerMsg>(std::move(**frame))});
      platform->wake();
    }
    {
      std::lock_guard<std::mutex> lock(shared->mu);
      disconnected(*shared, platform->now());
    }
    // A lost link reaches the main loop as an empty session list, through the same event as a real
    // one.
    commands->send(cmd::Event{std::make_shared<const proto::ServerMsg>(proto::ServerMsg::Sessions{})});
    platform->wake();
    if (platform->now() - connected_at > 60s) tries = 0;
    std::this_thread::sleep_for(2s);
  }
}

// Does not touch Shared::request_fd, so it needs neither the lock nor a standing event link.
void short_request(const proto::ClientMsg& msg) {
  Result<client::Connection> conn = client::Connection::open_at(paths::socket_path(), ClientKind::Cli, 5s);
  if (!conn) return;
  (void)conn->send(msg);
}

void set_awake(const proto::AwakeChange& change) { short_request(proto::ClientMsg(proto::ClientMsg::SetAwake{change})); }

}  // namespace mac
