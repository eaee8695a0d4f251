#include "net/quic/ice.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "core/crash.h"
#include "net/quic/libs.h"
#include "net/quic/udp_batch.h"

namespace net::quic {
namespace {

using detail::Libs;

// With VORO_NET_ICE_LOG naming a file, libnice's own debug log goes
// there, each line stamped with the time of day to the millisecond, so
// both sides of a failed link can be laid side by side; otherwise GLib
// would print it on standard output, among the program's own lines.
int ice_log_fd() {
  static const int fd = [] {
    const char* path = std::getenv("VORO_NET_ICE_LOG");
    if (path == nullptr || *path == '\0') return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

void write_ice_line(const char* who, const char* text) {
  const int fd = ice_log_fd();
  if (fd < 0) return;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02lld:%02lld.%03lld ", static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  std::string line = stamp;
  line += who;
  line += ": ";
  line += text;
  line += '\n';
  (void)!::write(fd, line.data(), line.size());
}

void log_ice_to_file(const Libs& lib) {
  if (ice_log_fd() < 0) return;
  lib.g_log_set_default_handler(
      [](const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
        write_ice_line(domain != nullptr ? domain : "glib", message != nullptr ? message : "");
      },
      nullptr);
  lib.nice_debug_enable(FALSE);
}

// The one GLib thread of every agent; it lives as long as the process.
GMainContext* nice_context(const Libs& lib) {
  static GMainContext* context = [&lib] {
    log_ice_to_file(lib);
    GMainContext* ctx = lib.g_main_context_new();
    GMainLoop* loop = lib.g_main_loop_new(ctx, FALSE);
    std::thread([&lib, loop] {
      crash::set_thread_name("nice");
      lib.g_main_loop_run(loop);
    }).detach();
    return ctx;
  }();
  return context;
}

// Runs `fn` on the "nice" thread and waits for it: an agent is only taken
// apart there, so no callback of it can be running meanwhile.
void on_nice_thread(const Libs& lib, std::function<void()> fn) {
  std::promise<void> done;
  struct Call {
    std::function<void()> fn;
    std::promise<void>* done;
  };
  auto* call = new Call{std::move(fn), &done};
  lib.g_main_context_invoke_full(
      nice_context(lib), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->fn();
        c->done->set_value();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<Call*>(data); });
  done.get_future().wait();
}

// Room for this many bytes in the selected socket's buffers. The kernel's
// default, about 200 KiB, holds a few milliseconds of a fast link: on a
// loaded machine the "nice" thread waits longer than that for a processor
// now and then, the buffer overflows, and the lost packets halve the
// sender's congestion window each time.
constexpr int kSocketBuffer = 4 * 1024 * 1024;

void widen_buffers(int fd) {
  for (const auto& [option, forced] : {std::pair{SO_RCVBUF, SO_RCVBUFFORCE}, std::pair{SO_SNDBUF, SO_SNDBUFFORCE}}) {
    int size = kSocketBuffer;
    // Capped at the system's limit (net.core.rmem_max and wmem_max); a
    // privileged node may go past it.
    (void)::setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
    int now = 0;
    socklen_t length = sizeof now;
    // The kernel reports twice what it was asked, for its bookkeeping.
    if (::getsockopt(fd, SOL_SOCKET, option, &now, &length) == 0 && now < 2 * kSocketBuffer) {
      (void)::setsockopt(fd, SOL_SOCKET, forced, &size, sizeof size);
    }
  }
}

}  // namespace

void ice_step(const std::string& step) { write_ice_line("voro", step.c_str()); }

struct IcePath::Glue {
  // Keeps a path alive while a callback that calls out runs: the call can
  // drop every other reference (a connection that ends on this thread takes
  // its path with it), and the callback still uses the path after it. The
  // last reference is let go from an idle source, outside libnice's
  // dispatch, never inside the callback.
  class Keep {
   public:
    explicit Keep(IcePath* path) : path_(path->weak_from_this().lock()) {}
    ~Keep() {
      if (!path_ || path_.use_count() > 1) return;
      const Libs& lib = **detail::libs();
      GSource* source = lib.g_idle_source_new();
      lib.g_source_set_callback(
          source, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
          new std::shared_ptr<IcePath>(std::move(path_)),
          [](gpointer held) { delete static_cast<std::shared_ptr<IcePath>*>(held); });
      lib.g_source_attach(source, nice_context(lib));
      lib.g_source_unref(source);
    }
    Keep(const Keep&) = delete;
    Keep& operator=(const Keep&) = delete;

   private:
    std::shared_ptr<IcePath> path_;
  };

  static void received(NiceAgent*, guint, guint, guint size, gchar* data, gpointer user) {
    static_cast<IcePath*>(user)->read(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), size));
  }
  static gboolean hand_over(gpointer user) {
    auto* path = static_cast<IcePath*>(user);
    path->hand_over_source_ = nullptr;
    Keep keep(path);
    path->hand_over();
    return G_SOURCE_REMOVE;
  }
  static void gathering_done(NiceAgent*, guint, gpointer user) {
    auto* path = static_cast<IcePath*>(user);
    {
      std::lock_guard lock(path->mutex_);
      path->gathered_ = true;
    }
    path->gathered_cv_.notify_all();
  }
  static void state_changed(NiceAgent*, guint, guint, guint state, gpointer user) {
    auto* path = static_cast<IcePath*>(user);
    Keep keep(path);
    // Connected: a nominated pair works and is selected. The checks of
    // better pairs go on until they succeed or time out (READY), seconds
    // on a network where the host pairs lead nowhere; datagrams need not
    // wait for that, and a better pair found later simply carries them.
    if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) {
      path->set_state(State::kReady);
    }
    // Consent lost or no pair found: the connection on it ends.
    if (state == NICE_COMPONENT_STATE_FAILED) path->set_state(State::kFailed);
  }
  static void pair_changed(NiceAgent*, guint, guint, gchar*, gchar*, gpointer user) {
    auto* path = static_cast<IcePath*>(user);
    Keep keep(path);
    path->pair_changed();
  }
};

Result<std::shared_ptr<IcePath>> IcePath::create(IceConfig config, std::function<void(DatagramList&)> on_datagrams,
                                                 std::function<void(State)> on_state) {
  Result<const Libs*> loaded = detail::libs();
  if (!loaded) return std::move(loaded).error();
  const Libs& lib = **loaded;
  std::shared_ptr<IcePath> path(new IcePath());
  path->on_datagrams_ = std::move(on_datagrams);
  path->on_state_ = std::move(on_state);
  GMainContext* ctx = nice_context(lib);
  NiceAgent* agent = lib.nice_agent_new_full(ctx, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_CONSENT_FRESHNESS);
  if (agent == nullptr) return Error("could not start ICE");
  path->agent_ = agent;
  lib.g_object_set(agent, "controlling-mode", gboolean(config.controlling), "upnp", FALSE, "ice-tcp", FALSE,
                   "force-relay", gboolean(config.relay_only), nullptr);
  if (config.stun) {
    lib.g_object_set(agent, "stun-server", config.stun->address.c_str(), "stun-server-port", guint(config.stun->port),
                     nullptr);
  }
  for (const std::string& local : config.local_addresses) {
    NiceAddress address;
    lib.nice_address_init(&address);
    if (!lib.nice_address_set_from_string(&address, local.c_str())) return Error("not an IP address: " + local);
    lib.nice_agent_add_local_address(agent, &address);
  }
  path->stream_ = lib.nice_agent_add_stream(agent, 1);
  if (path->stream_ == 0) return Error("could not start ICE");
  for (const IceServer& turn : config.turn) {
    lib.nice_agent_set_relay_info(agent, path->stream_, 1, turn.address.c_str(), turn.port,
                                  config.turn_username.c_str(), config.turn_password.c_str(),
                                  turn.tcp ? NICE_RELAY_TYPE_TURN_TCP : NICE_RELAY_TYPE_TURN_UDP);
  }
  IcePath* self = path.get();
  lib.g_signal_connect_data(agent, "candidate-gathering-done", G_CALLBACK(Glue::gathering_done), self, nullptr,
                            GConnectFlags(0));
  lib.g_signal_connect_data(agent, "component-state-changed", G_CALLBACK(Glue::state_changed), self, nullptr,
                            GConnectFlags(0));
  lib.g_signal_connect_data(agent, "new-selected-pair", G_CALLBACK(Glue::pair_changed), self, nullptr,
                            GConnectFlags(0));
  lib.nice_agent_attach_recv(agent, path->stream_, 1, ctx, Glue::received, self);
  if (!lib.nice_agent_gather_candidates(agent, path->stream_)) return Error("could not gather ICE candidates");
  return path;
}

Result<std::shared_ptr<IcePath>> IcePath::create(IceConfig config,
                                                 std::function<void(std::span<const std::uint8_t>)> on_datagram,
                                                 std::function<void(State)> on_state) {
  return create(
      std::move(config),
      [on_datagram = std::move(on_datagram)](DatagramList& datagrams) {
        for (const std::vector<std::uint8_t>& datagram : datagrams) on_datagram(datagram);
      },
      std::move(on_state));
}

IcePath::~IcePath() {
  if (agent_ == nullptr) return;
  const Libs& lib = **detail::libs();
  auto* agent = static_cast<NiceAgent*>(agent_);
  on_nice_thread(lib, [&] {
    lib.nice_agent_attach_recv(agent, stream_, 1, nice_context(lib), nullptr, nullptr);
    lib.g_signal_handlers_disconnect_matched(agent, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    if (hand_over_source_ != nullptr) lib.g_source_destroy(static_cast<GSource*>(hand_over_source_));
    hand_over_source_ = nullptr;
    // The agent first gives back its TURN allocations (a refresh of
    // lifetime 0 each), so the relay frees them now rather than when they
    // expire; it is released once that is done, on this thread.
    lib.nice_agent_close_async(
        agent,
        [](GObject* source, GAsyncResult*, gpointer) { (**detail::libs()).g_object_unref(source); },
        nullptr);
  });
  if (direct_socket_ != nullptr) lib.g_object_unref(direct_socket_);
}

void IcePath::read(std::span<const std::uint8_t> datagram) {
  std::vector<std::uint8_t> buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  buffer.assign(datagram.begin(), datagram.end());
  read_.push_back(std::move(buffer));
  if (read_.size() >= kMostRead) {
    Glue::Keep keep(this);
    hand_over();
    return;
  }
  if (hand_over_source_ != nullptr) return;
  // libnice reads its socket until it is empty, calling back for each
  // datagram; a source added meanwhile runs after that, so the burst goes
  // on in one piece. Idle, but at the sockets' own priority: a socket that
  // never runs dry cannot starve it.
  const Libs& lib = **detail::libs();
  GSource* source = lib.g_idle_source_new();
  lib.g_source_set_priority(source, G_PRIORITY_DEFAULT);
  lib.g_source_set_callback(source, Glue::hand_over, this, nullptr);
  lib.g_source_attach(source, nice_context(lib));
  lib.g_source_unref(source);  // the context holds it until it has run
  hand_over_source_ = source;
}

void IcePath::hand_over() {
  if (read_.empty()) return;
  if (on_datagrams_) on_datagrams_(read_);
  for (std::vector<std::uint8_t>& buffer : read_) {
    if (spare_.size() >= kMostRead) break;
    if (buffer.capacity() > 0) spare_.push_back(std::move(buffer));
  }
  read_.clear();
}

void IcePath::set_state(State state) {
  DatagramList held;
  {
    std::lock_guard lock(mutex_);
    if (state_ == state) return;
    state_ = state;
    held.swap(held_);
  }
  // What was sent before a pair was selected goes now: the acceptor's
  // first answer to the handshake would otherwise be lost, and the dialer
  // would send its first packet again only after a second.
  if (state == State::kReady) {
    take_selected_pair();
    for (const std::vector<std::uint8_t>& datagram : held) {
      const auto size = static_cast<std::uint16_t>(datagram.size());
      send_now(datagram, std::span(&size, 1));
    }
  }
  if (on_state_) on_state_(state);
}

void IcePath::pair_changed() {
  if (state() != State::kReady) return;
  take_selected_pair();
  // Told again, so that whoever shows the path sees the new pair.
  if (on_state_) on_state_(State::kReady);
}

void IcePath::take_selected_pair() {
  const Libs& lib = **detail::libs();
  auto* agent = static_cast<NiceAgent*>(agent_);
  GSocket* socket = lib.nice_agent_get_selected_socket(agent, stream_, 1);
  int fd = -1;
  if (socket != nullptr) {
    fd = lib.g_socket_get_fd(socket);
    widen_buffers(fd);
  }
  // Only a plain UDP pair is written to directly: what goes to a relay is
  // wrapped by libnice.
  NiceCandidate* local = nullptr;
  NiceCandidate* remote = nullptr;
  sockaddr_storage to{};
  socklen_t to_size = 0;
  const bool direct = socket != nullptr && fd >= 0 &&
                      lib.nice_agent_get_selected_pair(agent, stream_, 1, &local, &remote) &&
                      local->type != NICE_CANDIDATE_TYPE_RELAYED && remote->type != NICE_CANDIDATE_TYPE_RELAYED &&
                      local->transport == NICE_CANDIDATE_TRANSPORT_UDP &&
                      remote->transport == NICE_CANDIDATE_TRANSPORT_UDP;
  if (direct) {
    lib.nice_address_copy_to_sockaddr(&remote->addr, reinterpret_cast<sockaddr*>(&to));
    to_size = to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  }
  void* old = nullptr;
  {
    std::lock_guard lock(mutex_);
    old = direct_socket_;
    direct_socket_ = direct ? socket : nullptr;
    direct_fd_ = direct ? fd : -1;
    direct_to_ = to;
    direct_to_size_ = to_size;
  }
  // The socket stays libnice's: the reference only keeps the object while
  // it is written to here.
  if (old != nullptr) lib.g_object_unref(old);
  if (socket != nullptr && !direct) lib.g_object_unref(socket);
}

IcePath::State IcePath::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Result<std::string> IcePath::local_sdp(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mutex_);
    if (!gathered_cv_.wait_for(lock, limit, [this] { return gathered_; })) {
      return Error("ICE candidates were not gathered in time");
    }
  }
  const Libs& lib = **detail::libs();
  gchar* sdp = lib.nice_agent_generate_local_stream_sdp(static_cast<NiceAgent*>(agent_), stream_, FALSE);
  if (sdp == nullptr) return Error("could not describe the ICE candidates");
  std::string out(sdp);
  lib.g_free(sdp);
  return out;
}

Result<void> IcePath::set_remote_sdp(const std::string& sdp) {
  const Libs& lib = **detail::libs();
  auto* agent = static_cast<NiceAgent*>(agent_);
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  GSList* candidates = lib.nice_agent_parse_remote_stream_sdp(agent, stream_, sdp.c_str(), &ufrag, &pwd);
  struct Cleanup {
    const Libs& lib;
    GSList* candidates;
    gchar* ufrag;
    gchar* pwd;
    ~Cleanup() {
      if (candidates) lib.g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(lib.nice_candidate_free));
      lib.g_free(ufrag);
      lib.g_free(pwd);
    }
  } cleanup{lib, candidates, ufrag, pwd};
  if (ufrag == nullptr || pwd == nullptr) return Error("the peer's ICE description is unreadable");
  if (!lib.nice_agent_set_remote_credentials(agent, stream_, ufrag, pwd)) {
    return Error("the peer's ICE credentials were refused");
  }
  if (candidates == nullptr) return Error("the peer offered no ICE candidates");
  if (lib.nice_agent_set_remote_candidates(agent, stream_, 1, candidates) < 0) {
    return Error("the peer's ICE candidates were refused");
  }
  return {};
}

bool IcePath::direct() const {
  const Libs& lib = **detail::libs();
  NiceCandidate* local = nullptr;
  NiceCandidate* remote = nullptr;
  if (!lib.nice_agent_get_selected_pair(static_cast<NiceAgent*>(agent_), stream_, 1, &local, &remote)) return false;
  return local->type != NICE_CANDIDATE_TYPE_RELAYED && remote->type != NICE_CANDIDATE_TYPE_RELAYED;
}

void IcePath::send(std::span<const std::uint8_t> datagram) {
  const auto size = static_cast<std::uint16_t>(datagram.size());
  send_batch(datagram, std::span(&size, 1));
}

void IcePath::send_batch(std::span<const std::uint8_t> bytes, std::span<const std::uint16_t> sizes) {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::kFailed) return;
    if (state_ == State::kChecking) {
      std::size_t at = 0;
      for (const std::uint16_t size : sizes) {
        if (held_.size() < kMostHeld) held_.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
        at += size;
      }
      return;
    }
  }
  send_now(bytes, sizes);
}

void IcePath::send_now(std::span<const std::uint8_t> bytes, std::span<const std::uint16_t> sizes) {
  int fd = -1;
  sockaddr_storage to;
  socklen_t to_size = 0;
  {
    std::lock_guard lock(mutex_);
    fd = direct_fd_;
    to = direct_to_;
    to_size = direct_to_size_;
  }
  if (fd < 0) {
    send_through_agent(bytes, sizes);
    return;
  }
  send_datagrams(fd, to, to_size, bytes, sizes, segments_);
}

void IcePath::send_through_agent(std::span<const std::uint8_t> bytes, std::span<const std::uint16_t> sizes) {
  const Libs& lib = **detail::libs();
  std::array<GOutputVector, kMostMessages> vectors{};
  std::array<NiceOutputMessage, kMostMessages> messages{};
  std::size_t at = 0;
  while (!sizes.empty()) {
    const std::size_t count = std::min(sizes.size(), kMostMessages);
    for (std::size_t i = 0; i < count; ++i) {
      vectors[i] = {bytes.data() + at, sizes[i]};
      messages[i] = {&vectors[i], 1};
      at += sizes[i];
    }
    // What does not fit the socket now is lost, as on a full network.
    (void)lib.nice_agent_send_messages_nonblocking(static_cast<NiceAgent*>(agent_), stream_, 1, messages.data(),
                                                   static_cast<guint>(count), nullptr, nullptr);
    sizes = sizes.subspan(count);
  }
}

}  // namespace net::quic
