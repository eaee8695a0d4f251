/*
 * Serves the departures board to one phone for as long as both the phone and the daemon stay
 * connected. Two detached threads feed one channel: one forwards the daemon's messages, the other
 * watches the phone's side, and each posts an empty item when its stream ends. The calling thread
 * alone takes items off the channel, updates the board's inputs and sends boards and pings, so
 * that state needs no lock. The first empty item stops it, and shutting down both connections then
 * releases the two threads.
 */
#include "cli/daemon/departures/stream.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/companion/session.h"
#include "cli/daemon/departures/page_requests.h"
#include "cli/daemon/runtime/detached.h"
#include "core/departures/build.h"
#include "core/frame.h"
#include "core/i18n.h"
#include "core/procs.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace departures {
namespace {

using Json = nlohmann::ordered_json;
using proto::ClientMsg;
using proto::ServerMsg;

// In milliseconds. It is also the longest single wait of the loop.
constexpr std::uint64_t kPingEvery = 30'000;

class WallClock : public StreamClock {
 public:
  std::uint64_t now() override { return times::now_ms(); }
  std::optional<StreamItem> recv_for(StreamChannel& channel, std::uint64_t ms) override {
    return channel.recv_for(std::chrono::milliseconds(ms));
  }
};

// The same for every message of the process: the name only changes when
// the user renames the machine.
const std::string& mac() {
  static const std::string label = machine_label(host::computer_name());
  return label;
}

// Read again for each message, so a changed language shows with the next board.
std::string language() { return std::string(i18n::code(i18n::current())); }

Json spec_message() {
  Json out = Json::object();
  out["t"] = "spec";
  out["lang"] = language();
  out["spec"] = flap_spec();
  return out;
}

// The offset is computed for `now` each time, so a board sent after a daylight-saving change
// carries the new one.
Json board_message(const Board& board, std::uint64_t now) {
  Json out = Json::object();
  out["t"] = "board";
  out["lang"] = language();
  out["board"] = board.to_json();
  out["mac"] = mac();
  out["now"] = now;
  out["offset"] = local_offset_ms(now);
  return out;
}

// The lower bound of 3 keeps the copy off the standard descriptors. Both descriptors share one
// socket, so a shutdown through either ends the reads on the other.
Result<UniqueFd> duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return Error(std::string("could not copy the daemon connection: ") + std::strerror(errno));
  return UniqueFd(copy);
}

// The body of "panel-daemon": every daemon message onto the channel, then
// the end marker.
void read_daemon(UniqueFd fd, const std::shared_ptr<StreamChannel>& channel) {
  for (;;) {
    Result<std::optional<ServerMsg>> got = frame::read_message<ServerMsg>(fd.get());
    if (!got || !*got) break;
    if (!channel->send(StreamItem{std::make_shared<const ServerMsg>(std::move(**got))})) break;
  }
  (void)channel->send(StreamItem{});
}

// The board has no sounds of its own: the page's requests for one go unanswered.
const std::vector<Sound>& board_sounds() {
  // Static, because the page's detached thread holds the reference and may outlive the call that
  // started it.
  static const std::vector<Sound> none;
  return none;
}

class Stream {
 public:
  Stream(client::Connection daemon, std::shared_ptr<companion::PhoneLink> phone,
         std::shared_ptr<StreamChannel> channel, StreamClock& clock)
      : daemon_(std::move(daemon)), phone_(std::move(phone)), channel_(std::move(channel)), clock_(clock) {}

  // Acts on the socket itself, so the duplicate that "panel-daemon" is blocked on sees the end;
  // closing this descriptor alone wouldn't wake it.
  void shut_down() { (void)::shutdown(daemon_.fd(), SHUT_RDWR); }

  void run() {
    last_ping_ = clock_.now();
    for (;;) {
      std::uint64_t now = clock_.now();
      // Sleeps until the board may change or a ping is due. With now 100000, the last ping at
      // 80000 and the next change at 125000, the deadline is 110000 and the wait 10000. A deadline
      // already reached still waits 1 ms.
      const std::uint64_t deadline = std::min(next_change(memory_, inputs_, now), last_ping_ + kPingEvery);
      const std::uint64_t wait = deadline > now ? std::min(deadline - now, kPingEvery) : 1;
      std::vector<std::shared_ptr<const ServerMsg>> taken;
      std::optional<StreamItem> item = clock_.recv_for(*channel_, wait);
      bool ended = false;
      // Takes all that has queued up, so a burst of messages leads to at most one new board.
      while (item) {
        if (!item->message) ended = true;
        else taken.push_back(std::move(item->message));
        item = channel_->try_recv();
      }
      // Messages taken together with an end marker are dropped, as no further board will be sent.
      if (ended) return;
      // Read again, since the wait may have lasted up to 30 seconds.
      now = clock_.now();
      for (const std::shared_ptr<const ServerMsg>& message : taken) take(*message, now);
      if (std::optional<Board> board = next_board(memory_, inputs_, now)) {
        if (!companion::send_json(*phone_, board_message(*board, now))) return;
      }
      if (now >= last_ping_ + kPingEvery) {
        if (!companion::send_json(*phone_, Json{{"t", "ping"}})) return;
        last_ping_ = now;
      }
    }
  }

 private:
  // The first session list also asks for the history of agents that are working or need input. The
  // replies come back over the channel as ordinary messages; later lists are just applied.
  void take(const ServerMsg& message, std::uint64_t now) {
    if (!sessions_seen_) {
      if (const auto* list = message.get_if<ServerMsg::Sessions>()) {
        sessions_seen_ = true;
        for (const proto::SessionInfo& s : list->sessions) {
          // A lost request only costs the line of what that agent does.
          if (s.status == proto::Status::Working || s.status == proto::Status::NeedsInput) {
            (void)daemon_.send(ClientMsg{ClientMsg::History{s.id}});
          }
        }
      }
    }
    inputs_.apply(message, now);
  }

  client::Connection daemon_;
  std::shared_ptr<companion::PhoneLink> phone_;
  std::shared_ptr<StreamChannel> channel_;
  // Borrowed: the clock must outlive the stream.
  StreamClock& clock_;
  BoardInputs inputs_;
  BoardMemory memory_;
  std::uint64_t last_ping_ = 0;
  bool sessions_seen_ = false;
};

}  // namespace

StreamClock& system_clock() {
  static WallClock clock;
  return clock;
}

// Once "panel-page" runs, each failure here also shuts the phone's link down, so the page doesn't
// wait for a board that won't come.
Status stream(UniqueFd phone_fd, std::shared_ptr<companion::PhoneLink> phone, const StreamOptions& options) {
  auto channel = std::make_shared<StreamChannel>();
  auto page = std::make_shared<UniqueFd>(std::move(phone_fd));
  Status started = vorod::start_detached("panel-page", [page, phone, channel] {
    // No event channel is passed; the empty item sent afterwards tells the loop that the page has
    // gone.
    page_requests(std::move(*page), phone, nullptr, board_sounds());
    (void)channel->send(StreamItem{});
  });
  if (!started) {
    phone->shutdown();
    return started;
  }
  (void)companion::send_json(*phone, spec_message());

  Result<client::Connection> daemon = options.connect();
  auto fail = [&](Error error) -> Status {
    phone->shutdown();
    return error;
  };
  if (!daemon) return fail(std::move(daemon).error());
  // The reader thread gets a descriptor of its own to close, while the board keeps sending on the
  // original.
  Result<UniqueFd> reading = duplicate(daemon->fd());
  if (!reading) return fail(std::move(reading).error());
  // Sent before the reader starts; the reply waits in the socket until then.
  if (Status sent = daemon->send(ClientMsg{ClientMsg::ListSessions{}}); !sent) return fail(std::move(sent).error());
  auto reader = std::make_shared<UniqueFd>(std::move(*reading));
  if (Status reads = vorod::start_detached("panel-daemon", [reader, channel] { read_daemon(std::move(*reader), channel); });
      !reads) {
    return fail(std::move(reads).error());
  }

  Stream board(std::move(*daemon), phone, channel, options.clock ? *options.clock : system_clock());
  board.run();
  // Both readers see the end of their sockets and leave.
  board.shut_down();
  phone->shutdown();
  // A loop that ended is a success whichever side left first; errors come only from the setup.
  return {};
}

Status departures_command(UniqueFd phone_fd, std::shared_ptr<companion::PhoneLink> phone,
                          const std::optional<std::string>& /*agora*/) {
  StreamOptions options;
  options.connect = [] { return client::Connection::open(proto::ClientKind::Panel); };
  return stream(std::move(phone_fd), std::move(phone), options);
}

}  // namespace departures
