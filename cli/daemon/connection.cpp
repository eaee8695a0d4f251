#include "cli/daemon/connection.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "cli/daemon/browser/periodic.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/access/authorize.h"
#include "cli/daemon/access/peer.h"
#include "cli/daemon/access/request_rules.h"
#include "cli/daemon/access/requirement.h"
#include "cli/daemon/access/single_instance.h"
#include "cli/daemon/asks/asks.h"
#include "cli/daemon/awake/awake.h"
#include "cli/daemon/audit/refusals.h"
#include "cli/daemon/central/mod.h"
#include "cli/daemon/chat/chat.h"
#include "cli/daemon/debug/slots.h"
#include "cli/daemon/devices/stream.h"
#include "cli/daemon/window/live.h"
#include "cli/daemon/devices/tick.h"
#include "cli/daemon/dispatch.h"
#include "cli/daemon/hooks/events.h"
#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/limits/table.h"
#include "cli/daemon/memory/cards.h"
#include "cli/daemon/mesh/mesh.h"
#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/extensions/extensions.h"
#include "cli/daemon/operations/operations.h"
#include "cli/daemon/orchestrator/turn.h"
#include "cli/daemon/posto/posto.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/services/overview.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_ops.h"
#include "core/frame.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace vorod {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

constexpr std::uint8_t kApp = 0, kCli = 1, kPhone = 4, kMenuBar = 5, kMenuBarQuery = 6;
constexpr std::uint32_t kSetOnScreen = 76, kAdmitPanel = 77;
// At most this many messages of a client's first write are answered together;
// a client that writes on and on gets its answers as usual.
constexpr int kFirstWriteAnswers = 8;
// At most this many frames leave in one write.
constexpr std::size_t kBatch = 16;
// A client's first write is taken in one read when it is at most this long
// and made of whole frames (a hook's Hello, event and Ping); anything else
// is read frame by frame.
constexpr std::size_t kFirstWriteLimit = 64 * 1024;
// How long a hook answered ahead is given to end before its event is
// applied anyway; its session's next events wait for it meanwhile.
constexpr std::chrono::milliseconds kEndWait{50};

// Who writes a connection's socket. A reply is written by the reading thread
// itself right after the request it answers, so that an answer never waits
// for another thread to be scheduled, and a connection that only asks and
// leaves (`voro ls`, a hook) never starts one. What is queued while the
// reader waits for the client (pushes, a worker's late answer) is written by
// the thread that queued it, as far as the socket takes it without waiting;
// what the socket cannot take at once goes to a writer thread,
// `client-writer`, started the first time it is needed, so that a client
// that reads slowly holds up no other thread. One drainer at a time takes frames
// off the queue, so they leave in queue order; what is queued together
// leaves in one write (a hook's Welcome and Pong), so that the client wakes
// once for it.
class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  Outbox(std::shared_ptr<FrameQueue> queue, UniqueFd fd) : queue_(std::move(queue)), fd_(std::move(fd)) {}

  // After a frame was queued, or once the queue has closed. When nobody
  // drains, the thread that queued writes what the socket takes at once
  // (never waiting on it) and leaves the rest to the writer thread: a
  // worker's answer then leaves without another thread to be scheduled.
  void wake() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_ = true;
      if (writing_ || reading_ || finished_) return;
      writing_ = true;
    }
    drain(false);
  }

  // Around the reading thread's work on one message: what is queued meanwhile
  // waits for its flush at the end.
  void begin_request() {
    std::lock_guard<std::mutex> lock(mu_);
    reading_ = true;
  }
  void end_request() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      reading_ = false;
      if (writing_ || finished_ || !pending_) return;
      writing_ = true;
    }
    drain(false);
  }

 private:
  enum class Step { Empty, Blocked, Failed };

  // Nobody drains and something waits: the writer thread takes it, or, once
  // the queue has closed and nothing is left, the socket is let go.
  void hand_off(std::unique_lock<std::mutex>&) {
    if (batch_.empty() && queue_->closed() && queue_->size() == 0) return finish();
    if (writer_) return cv_.notify_one();
    writer_ = true;
    if (!start_detached("client-writer", [self = shared_from_this()] { self->write_loop(); })) fail();
  }

  void write_loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return finished_ || (pending_ && !writing_ && !reading_); });
      if (finished_) return;
      writing_ = true;
      lock.unlock();
      drain(true);
      lock.lock();
    }
  }

  // Runs with writing_ set by the caller, and clears it. Without `blocking`
  // it stops where the socket would block and leaves the rest to the writer.
  void drain(bool blocking) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        pending_ = false;
      }
      const Step step = write_queued(blocking);
      std::unique_lock<std::mutex> lock(mu_);
      if (step == Step::Failed) {
        writing_ = false;
        return fail();
      }
      if (step == Step::Empty && pending_) continue;
      writing_ = false;
      if (step == Step::Blocked) pending_ = true;
      if (!reading_ && (step == Step::Blocked || queue_->closed())) hand_off(lock);
      return;
    }
  }

  Step write_queued(bool blocking) {
    for (;;) {
      while (batch_.size() < kBatch) {
        std::optional<SharedFrame> next = queue_->try_recv();
        if (!next) break;
        batch_.push_back(std::move(*next));
      }
      if (batch_.empty()) return Step::Empty;
      iovec parts[kBatch];
      std::size_t count = 0;
      for (const SharedFrame& frame : batch_) {
        const std::size_t skip = count == 0 ? sent_ : 0;
        parts[count].iov_base = const_cast<std::uint8_t*>(frame->data() + skip);
        parts[count].iov_len = frame->size() - skip;
        ++count;
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = count;
      ssize_t n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL | (blocking ? 0 : MSG_DONTWAIT));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && !blocking && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Blocked;
      if (n <= 0) return Step::Failed;
      taken(static_cast<std::size_t>(n));
    }
  }

  // Drops from the batch what the socket took: `n` bytes from its front.
  void taken(std::size_t n) {
    while (n > 0) {
      const std::size_t left = batch_.front()->size() - sent_;
      if (n < left) {
        sent_ += n;
        return;
      }
      n -= left;
      sent_ = 0;
      batch_.erase(batch_.begin());
    }
  }

  // The client is gone: later sends fail, so broadcasts drop this connection.
  void fail() {
    queue_->close();
    batch_.clear();
    sent_ = 0;
    finish();
  }

  // Also ends the reading thread's blocking read.
  void finish() {
    if (finished_) return;
    finished_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
    fd_.reset();
    cv_.notify_all();
  }

  const std::shared_ptr<FrameQueue> queue_;
  UniqueFd fd_;  // a duplicate of the connection's socket, for writing
  std::mutex mu_;
  std::condition_variable cv_;
  bool writing_ = false;   // a drainer owns the socket's writing side
  bool reading_ = false;   // the reading thread will flush when its message is done
  bool pending_ = false;   // something was queued since a drainer last looked
  bool writer_ = false;    // client-writer was started
  bool finished_ = false;
  // Frames taken off the queue and not yet written whole; sent_ bytes of
  // the first are out. Touched only by the drainer of the moment.
  std::vector<SharedFrame> batch_;
  std::size_t sent_ = 0;
};

// An arm that throws fails its own request, never the daemon: the caller is
// answered an error and the log keeps what was thrown.
Status dispatch_guarded(const RequestContext& r, const ClientMsg& msg) {
  try {
    return dispatch(r, msg);
  } catch (const std::exception& e) {
    const RequestRow* row = request_row(static_cast<std::uint32_t>(msg.index()));
    log("request " + std::string(row != nullptr ? row->name : "?") + " failed: " + e.what());
    return Error(i18n::tr("the request failed: %{cause}", {{"cause", e.what()}}));
  }
}

AuthLookups lookups(const StateHandle& state) {
  AuthLookups out;
  out.session = [state](const proto::SessionId& id) -> std::optional<SessionFacts> {
    SessionHandle found = session(*state, id);
    if (!found) return std::nullopt;
    proto::SessionInfo info = found->info();
    return SessionFacts{info.display_name(), info.parent, info.project};
  };
  out.turn_project = [](std::uint64_t turn) { return orchestrator::turn_project(turn); };
  return out;
}

class Connection {
 public:
  Connection(StateHandle state, int fd, std::optional<int> peer_pid, std::shared_ptr<Outbox> outbox, FrameSender out)
      : state_(std::move(state)),
        id_(state_->next_connection.fetch_add(1)),
        fd_(fd),
        peer_pid_(peer_pid),
        outbox_(std::move(outbox)),
        out_(std::move(out)) {}

  void serve();

 private:
  enum class Next { Go, Leave };

  Next on_message(const ClientMsg& msg);
  Next greet(const ClientMsg& msg, bool first);
  // Whether the peer process is the running network node.
  bool from_node() const;
  // Answers a fleet introduction that does not count, and logs it.
  void refuse_introduction();
  void push_initial();
  bool allowed(const ClientMsg& msg);
  void refuse(const ClientMsg& msg, const caller::Caller& who, std::string text);
  void handle(const ClientMsg& msg);
  // Identifies the caller and enters it in the client table, once its Hello
  // is answered.
  void admit();
  bool answer_ahead();
  // Waits until the hook answered ahead has ended (where its process is not
  // known: until the client closes or writes more), at most kEndWait.
  void wait_for_end();
  void end();
  // Around the work on each message: what it queues leaves at the end.
  void begin_request();
  void end_request();
  // Whether more of the client's bytes wait unread, taken or on the socket.
  bool sent_more() const;
  // Takes the client's first write in one read when it holds whole frames
  // only (first_frames_); leaves it on the socket otherwise.
  void take_first_write();
  // The next frame: from the first write, then from the socket.
  Result<std::optional<wire::Bytes>> next_frame();

  StateHandle state_;
  const ConnectionId id_;
  const int fd_;
  const std::optional<int> peer_pid_;
  caller::Caller who_;  // known from the Welcome on
  // The fleet machine the node relays this connection for, from its
  // introduction; who_ once the Hello comes.
  std::optional<caller::Caller> fleet_;
  bool first_frame_ = true;
  std::optional<std::uint8_t> kind_;  // none until a valid Hello
  std::shared_ptr<Outbox> outbox_;
  FrameSender out_;
  bool answering_ = false;   // the outbox holds what is queued until end_request
  bool first_write_ = true;  // still reading what the client sent at once
  int first_answers_ = 0;    // messages of the first write held back so far
  // A hook's event whose Ping answer_ahead() answered, read and not yet
  // handled, and its session's hook intake, held until it has been.
  std::optional<ClientMsg> ahead_;
  std::optional<hooks::IntakeLock> intake_;
  std::deque<wire::Bytes> first_frames_;  // payloads of the first write not yet read
};

void Connection::serve() {
  take_first_write();
  for (;;) {
    if (ahead_) {
      // The agent goes on once its hook has ended: the event is applied
      // after that, not on the time the agent waits.
      wait_for_end();
      ClientMsg msg = std::move(*ahead_);
      ahead_.reset();
      Next next = on_message(msg);
      intake_.reset();
      if (next == Next::Leave || state_->stopping.load()) break;
      end_request();
      continue;
    }
    Result<std::optional<wire::Bytes>> payload = next_frame();
    if (!payload) {
      // A length past the limit: its payload was not read, so nothing after
      // it can be trusted. Any other failure is a connection gone bad.
      if (frame::is_invalid_data(payload.error())) {
        begin_request();
        reply(out_, proto::invalid_message(payload.error().text()));
      }
      break;
    }
    if (!*payload) break;
    begin_request();
    Result<ClientMsg> msg = wire::decode<ClientMsg>(**payload);
    Next next = Next::Go;
    if (!msg) {
      reply(out_, proto::invalid_message(msg.error().text()));
    } else {
      next = on_message(*msg);
    }
    if (next == Next::Leave || state_->stopping.load()) break;
    end_request();
  }
  if (answering_) outbox_->end_request();
  end();
}

void Connection::wait_for_end() {
  // The process's end where it is known: woken by the connection's close,
  // this thread would take the processor from the hook while it exits. Taken
  // once the answer has left; a hook that is gone by then has closed the
  // connection too.
  UniqueFd ended(peer_pid_ ? static_cast<int>(::syscall(SYS_pidfd_open, *peer_pid_, 0)) : -1);
  pollfd end{ended.valid() ? ended.get() : fd_, POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + kEndWait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&end, 1, static_cast<int>(left.count())) >= 0 || errno != EINTR) break;
  }
}

void Connection::begin_request() {
  if (answering_) return;
  answering_ = true;
  outbox_->begin_request();
}

void Connection::end_request() {
  // What a client sent in its first write (a hook sends its Hello, event
  // and Ping at once) is answered in one go: the client then wakes once for
  // all of it. Later requests are answered one by one, so that a client
  // that keeps writing never holds back its pushes.
  if (first_write_ && ++first_answers_ < kFirstWriteAnswers && sent_more()) return;
  first_write_ = false;
  answering_ = false;
  outbox_->end_request();
}

bool Connection::sent_more() const {
  if (!first_frames_.empty()) return true;
  int queued = 0;
  return ::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0;
}

void Connection::take_first_write() {
  // On the stack, which a thread of the pool keeps in memory between
  // connections; only what arrives is written.
  std::uint8_t bytes[kFirstWriteLimit];
  ssize_t got;
  do {
    got = ::recv(fd_, bytes, sizeof bytes, MSG_PEEK);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return;
  const auto size = static_cast<std::size_t>(got);
  std::deque<wire::Bytes> frames;
  for (std::size_t at = 0; at < size;) {
    if (size - at < 4) return;
    const std::size_t length = (std::size_t{bytes[at]} << 24) | (std::size_t{bytes[at + 1]} << 16) |
                               (std::size_t{bytes[at + 2]} << 8) | std::size_t{bytes[at + 3]};
    if (size - at - 4 < length) return;
    frames.emplace_back(bytes + at + 4, bytes + at + 4 + length);
    at += 4 + length;
  }
  // Whole frames, up to the last byte: taken off the socket at once.
  if (::recv(fd_, bytes, size, MSG_DONTWAIT) != got) return;
  first_frames_ = std::move(frames);
}

Result<std::optional<wire::Bytes>> Connection::next_frame() {
  if (first_frames_.empty()) return frame::read_frame(fd_);
  wire::Bytes payload = std::move(first_frames_.front());
  first_frames_.pop_front();
  return std::optional<wire::Bytes>(std::move(payload));
}

Connection::Next Connection::on_message(const ClientMsg& msg) {
  const bool first = std::exchange(first_frame_, false);
  if (!kind_) return greet(msg, first);
  // A fleet introduction counts only as the node's first frame.
  if (msg.is<ClientMsg::FleetOp136>()) {
    refuse_introduction();
    return Next::Go;
  }
  const auto index = static_cast<std::uint32_t>(msg.index());
  if (*kind_ == kRestrictedClient && !restricted_client_may_send(index)) return Next::Go;
  if (*kind_ == kPhone) state_->phone_seen_ms.store(times::now_ms());
  if (allowed(msg)) handle(msg);
  return Next::Go;
}

bool Connection::from_node() const {
  const std::int32_t node = state_->node_pid.load();
  return node > 0 && peer_pid_ && *peer_pid_ == node;
}

void Connection::refuse_introduction() {
  log("a fleet introduction refused from pid " + (peer_pid_ ? std::to_string(*peer_pid_) : std::string("?")));
  reply(out_, ServerMsg::Error{i18n::translate_in(i18n::cli_table, "Only the user touches the fleet's machines.")});
}

Connection::Next Connection::greet(const ClientMsg& msg, bool first) {
  // The network node begins each connection it relays with the fleet
  // machine it relays for; the machine's own Hello follows.
  if (first && from_node()) {
    const auto* intro = msg.get_if<ClientMsg::FleetOp136>();
    if (intro == nullptr) return Next::Leave;
    const std::uint32_t slot = mesh::register_machine(intro->endpoint, intro->name);
    const std::optional<mesh::Entry> entry = mesh::entry_at(slot);
    log("connection from " + (entry ? entry->name : intro->name) + " through the fleet network");
    fleet_ = caller::Caller::peer(intro->full, slot);
    return Next::Go;
  }
  if (auto* hello = msg.get_if<ClientMsg::Hello>()) {
    reply(out_, ServerMsg::Welcome{proto::kProtocolVersion, static_cast<std::uint32_t>(::getpid()),
                                   state_->started_at, static_cast<std::uint32_t>(session_count(*state_))});
    if (hello->version != proto::kProtocolVersion) return Next::Leave;
    // The caller is looked up in /proc while the client reads the Welcome
    // and writes its first request, not before the Welcome; a client that
    // sent its request already gets the Welcome with the answer.
    end_request();
    begin_request();
    kind_ = static_cast<std::uint8_t>(hello->kind);
    // A hook is identified before its answer, even one answered ahead: once
    // it has ended, /proc no longer names it.
    admit();
    if (*kind_ == kHookClient) answer_ahead();
    return Next::Go;
  }
  // From anyone else, or later, it changes nothing, and Hello is still due.
  if (msg.is<ClientMsg::FleetOp136>()) {
    refuse_introduction();
    return Next::Go;
  }
  reply(out_, ServerMsg::Error{kNoHandshake});
  return Next::Leave;
}

void Connection::admit() {
  who_ = fleet_ ? *fleet_ : identify_caller(*state_, peer_pid_);
  // Everything this thread says to the command line is English.
  if (*kind_ == kCli) i18n::set_thread_override(i18n::Lang::En);
  {
    std::lock_guard<std::mutex> lock(state_->clients_mu);
    state_->clients[id_] = ClientEntry{out_, who_.counts_as_user(), *kind_};
  }
  if (*kind_ == kPhone) state_->phone_seen_ms.store(times::now_ms());
  push_initial();
}

// A hook writes its Hello, its event and a Ping at once, and its agent
// waits for the Pong. When the rest of that write is that event and that
// Ping, and the arm answers the event with nothing (hook_answer_waits), the
// Ping is answered now, with the Welcome, and the event is handled after:
// the agent then waits for neither what the event changes nor its files.
// False in every other case, and the frames are handled as they come.
bool Connection::answer_ahead() {
  // The rest of the first write: the event and the Ping, and nothing more
  // taken or on the socket.
  if (first_frames_.size() != 2) return false;
  int queued = 0;
  if (::ioctl(fd_, FIONREAD, &queued) != 0 || queued != 0) return false;
  Result<ClientMsg> hook = wire::decode<ClientMsg>(first_frames_[0]);
  Result<ClientMsg> asked = wire::decode<ClientMsg>(first_frames_[1]);
  if (!hook || !asked || !asked->is<ClientMsg::Ping>()) return false;
  const auto* m = hook->get_if<ClientMsg::HookEvent>();
  if (m == nullptr || hook_answer_waits(m->event)) return false;
  // Answered ahead as the dispatcher would answer it, or not at all.
  const Verdict verdict = authorize(who_, *kind_, kPing, requirement_of(*asked), lookups(state_));
  if (verdict.kind != Verdict::Kind::Allow) return false;
  first_frames_.clear();
  intake_.emplace(m->id);
  ahead_ = std::move(*hook);
  reply(out_, ServerMsg::Pong{});
  outbox_->end_request();
  outbox_->begin_request();
  return true;
}

// What a new connection is told before its first request. Each feature adds
// its snapshot here, in the order the clients expect them.
void Connection::push_initial() {
  if (*kind_ == kApp && who_.counts_as_user()) {
    std::optional<std::optional<proto::SessionId>> focus;
    {
      std::lock_guard<std::mutex> lock(state_->focus_mu);
      focus = std::exchange(state_->pending_focus, std::nullopt);
    }
    if (focus) reply(out_, ServerMsg::Focus{*focus});
  }
  // The services overview as it is now, to every client sent events (the
  // main app then gets each change), ahead of the extensions' list.
  if (*kind_ != kHookClient && who_.counts_as_user()) reply(out_, ServerMsg::Services{services::overview(*state_)});
  // Every client but a hook learns the installed extensions at once.
  if (*kind_ != kHookClient) reply(out_, ServerMsg::Plugins{plugins::views()});
  if (*kind_ == kApp) reply(out_, ServerMsg::Cloud{cloud::account_snapshot()});
  if (*kind_ == kApp) reply(out_, ServerMsg::Operations{operations::list()});
  if (*kind_ == kApp) reply(out_, noticed::initial_reply(*state_));
  if (*kind_ == kApp) {
    for (auto& [agent, view] : devices::current_states()) reply(out_, ServerMsg::DeviceState{agent, std::move(view)});
  }
  // The memory cards go where the noticed feed's cards go: to the user's app.
  if (*kind_ == kApp && who_.counts_as_user()) reply(out_, ServerMsg::MemoryCards{memory::cards()});
  if (*kind_ == kApp) debug::send_all_states(out_);
  // The agents' browsers as they look now, to the user's own programs among
  // those that are sent their changes (the app and the phone).
  const bool own = who_.kind == caller::Kind::Daemon || who_.kind == caller::Kind::User;
  if (own && (*kind_ == kApp || *kind_ == kPhone)) browser::send_views(out_);
  // The apps that show the limits: the main desktop app and the menu-bar
  // app's two connections.
  if (*kind_ == kApp || *kind_ == kMenuBar || *kind_ == kMenuBarQuery) reply(out_, ServerMsg::Limits{limits::snapshot()});
  // How the computer stays awake, to the apps that show it.
  if (*kind_ == kApp || *kind_ == kPhone || *kind_ == kMenuBar) {
    if (std::optional<awake::AwakeState> now = awake::current_state()) reply(out_, ServerMsg::Awake{std::move(*now)});
  }
}

bool Connection::allowed(const ClientMsg& msg) {
  caller::Caller who = who_;
  // A process inside the daemon's tree that could not be tied to an agent may
  // have become one since it connected.
  if (who.kind == caller::Kind::Agent && !who.session) {
    caller::Caller again = identify_caller(*state_, peer_pid_);
    if (again.identified_agent()) who = again;
  }
  const auto index = static_cast<std::uint32_t>(msg.index());
  Verdict verdict = authorize(who, *kind_, index, requirement_of(msg), lookups(state_));
  switch (verdict.kind) {
    case Verdict::Kind::Allow: return true;
    case Verdict::Kind::Drop: return false;
    case Verdict::Kind::Refuse: refuse(msg, who, std::move(verdict.text)); return false;
    case Verdict::Kind::AskStations:
      // A fleet machine without full rights: the station rules decide.
      if (std::optional<std::string> refused = posto::check_remote_request(who.slot, msg)) {
        refuse(msg, who, std::move(*refused));
        return false;
      }
      return true;
  }
  return false;
}

void Connection::refuse(const ClientMsg& msg, const caller::Caller& who, std::string text) {
  const RequestRow* row = request_row(static_cast<std::uint32_t>(msg.index()));
  switch (row->refusal) {
    case Refusal::Silent:
      if (auto* hook = msg.get_if<ClientMsg::HookEvent>()) log(hook_refusal_log(hook->id, who));
      return;
    case Refusal::Permission:
      if (auto* answer = msg.get_if<ClientMsg::AnswerPermission>()) {
        PermissionRefusal refusal = permission_refusal(who, answer->id);
        record_refused_answer(*state_, answer->id, refusal.reason, *kind_);
        text = std::move(refusal.text);
      }
      break;
    case Refusal::OwnReply:
      if (std::optional<ServerMsg> own = refusal_reply(msg, text)) {
        reply(out_, *own);
        return;
      }
      break;
    case Refusal::Error: break;
  }
  reply(out_, ServerMsg::Error{std::move(text)});
}

void Connection::handle(const ClientMsg& msg) {
  const auto index = static_cast<std::uint32_t>(msg.index());
  if (index == kSetOnScreen) {
    if (*kind_ != kApp) return;
    const auto& on = *msg.get_if<ClientMsg::SetOnScreen>();
    std::lock_guard<std::mutex> lock(state_->on_screen_mu);
    if (on.id) {
      state_->on_screen[id_] = *on.id;
    } else {
      state_->on_screen.erase(id_);
    }
    return;
  }
  if (index == kAdmitPanel) return;
  if (msg.is<ClientMsg::GetAiCredential>() && *kind_ != kApp) {
    using Credential = decltype(ServerMsg::AiCredential::credential);
    reply(out_, ServerMsg::AiCredential{Credential::failure("Only the Voro app asks for the Cloud credential.")});
    return;
  }
  // An event whose Ping was answered ahead is applied under the intake held
  // since: its hook has its answer and may be gone, and the event stands.
  const int socket = msg.is<ClientMsg::HookEvent>() && intake_ ? -1 : fd_;
  Status done = dispatch_guarded(RequestContext{state_, id_, who_, *kind_, out_, socket}, msg);
  if (!done) reply(out_, ServerMsg::Error{done.error().text()});
}

void Connection::end() {
  {
    std::lock_guard<std::mutex> lock(state_->clients_mu);
    state_->clients.erase(id_);
  }
  {
    std::lock_guard<std::mutex> lock(state_->on_screen_mu);
    state_->on_screen.erase(id_);
  }
  for (const SessionHandle& s : sessions(*state_)) detach(s, id_);
  chat::connection_closed(id_);
  asks::release_connection(id_);
  central::connection_closed(id_);
  browser::connection_closed(id_);
  devices::drop_viewers(id_);
  windows::drop_viewer(id_);
  services::connection_closed(id_);
  posto::forget_connection(id_);
  // The features that keep per-connection registries forget this one here as
  // they land. The writer runs out on its own: it sends what is still queued.
  ::shutdown(fd_, SHUT_RD);
}

// The process session and terminal of each live agent, read once. An agent
// starts as the leader of its own process session on its terminal, and a
// session leader can neither start another session nor take another
// terminal, so what was read stays true while the agent lives. Every
// connection is identified, and reading /proc once per session for each
// made `voro ls` cost more the more sessions there were.
class AgentFacts {
 public:
  caller::SessionProcess of(const proto::SessionId& id, int pid) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = known_.find(pid);
      if (it != known_.end() && it->second.id == id) return it->second;
    }
    caller::SessionProcess read = caller::session_process(id, pid);
    // An unreadable process is read again next time.
    if (read.sid) {
      std::lock_guard<std::mutex> lock(mu_);
      known_[pid] = read;
    }
    return read;
  }

  // Forgets the agents that are no longer live, so that a reused process id
  // is read afresh.
  void keep_only(const std::vector<caller::SessionProcess>& live) {
    std::lock_guard<std::mutex> lock(mu_);
    // Mostly every agent known is live still, and there is nothing to forget.
    std::size_t still = 0;
    for (const caller::SessionProcess& s : live) {
      auto it = known_.find(s.pid);
      if (it != known_.end() && it->second.id == s.id) ++still;
    }
    if (still == known_.size()) return;
    std::unordered_map<int, const caller::SessionProcess*> by_pid;
    for (const caller::SessionProcess& s : live) by_pid.emplace(s.pid, &s);
    std::erase_if(known_, [&](const auto& entry) {
      auto it = by_pid.find(entry.first);
      return it == by_pid.end() || it->second->id != entry.second.id;
    });
  }

 private:
  std::mutex mu_;
  std::unordered_map<int, caller::SessionProcess> known_;  // by process id
};

AgentFacts& agent_facts() {
  static AgentFacts facts;
  return facts;
}

}  // namespace

caller::Caller identify_caller(DaemonState& state, std::optional<int> peer_pid) {
  caller::Snapshot snapshot;
  snapshot.daemon_pid = ::getpid();
  snapshot.tool_processes = caller::tool_processes();
  snapshot.running_turns = orchestrator::running_turns();
  AgentFacts& facts = agent_facts();
  std::vector<proto::SessionId> starting;
  for (const SessionHandle& s : sessions(state)) {
    // Three fields, read under the session's lock rather than a copy of its
    // whole record for each session on every connection.
    std::optional<std::uint32_t> pid;
    proto::Status status;
    {
      Session::Guard core = s->lock();
      pid = core->info.pid;
      status = core->info.status;
    }
    if (status == proto::Status::Exited || status == proto::Status::Lost) continue;
    if (!pid) {
      starting.push_back(s->id());
      continue;
    }
    snapshot.sessions.push_back(facts.of(s->id(), static_cast<int>(*pid)));
  }
  facts.keep_only(snapshot.sessions);
  // An agent can call before its holder has told us its process id; its
  // session marker still names it.
  for (const proto::SessionId& id : starting) snapshot.sessions.push_back({id, 0, std::nullopt, std::nullopt});
  if (peer_pid) {
    if (std::optional<caller::Caller> known = caller::known_by_session(*peer_pid, snapshot)) return *known;
  }
  // What only the rest of the walk reads.
  snapshot.socket_path = state.socket.string();
  snapshot.home = paths::voro_home();
  return caller::identify(peer_pid, snapshot);
}

namespace {

// Threads of serve_clients: how many wait for a connection. A thread that
// takes the last waiting place's connection starts another first, so that a
// long connection (the app, `attach`) never keeps the next client waiting;
// one done with its connection waits again while fewer than kIdleKept wait.
// Threads stay warm this way: a hook's connection costs no thread start, and
// its reading runs on a stack already in memory.
constexpr int kIdleKept = 3;
constexpr int kStartedIdle = 2;

struct Acceptors {
  std::mutex mu;
  int waiting = 0;  // guarded by mu
};

Acceptors& acceptors() {
  static Acceptors pool;
  return pool;
}

Status start_acceptor(const StateHandle& state, int listener);

// Takes connections and serves them until a stop; `stays` for the thread
// that called serve_clients, which never leaves the pool. Returns when the
// thread leaves it, or with the error of a thread that could not be started.
Status accept_and_serve(const StateHandle& state, int listener, bool stays) {
  Acceptors& pool = acceptors();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(pool.mu);
      ++pool.waiting;
    }
    Result<UniqueFd> accepted = accept_client(listener);
    bool last;
    {
      std::lock_guard<std::mutex> lock(pool.mu);
      last = --pool.waiting == 0;
    }
    if (state->stopping.load()) return {};
    if (!accepted) {
      log("accept failed: " + accepted.error().text());
      continue;
    }
    if (last) VORO_TRY_STATUS(start_acceptor(state, listener));
    serve_connection(state, std::move(*accepted));
    if (stays) continue;
    std::lock_guard<std::mutex> lock(pool.mu);
    if (pool.waiting >= kIdleKept) return {};
  }
}

Status start_acceptor(const StateHandle& state, int listener) {
  return start_detached("client", [state, listener] {
    if (Status served = accept_and_serve(state, listener, false); !served) log(served.error().text());
  });
}

}  // namespace

Status serve_clients(const StateHandle& state, int listener) {
  for (int i = 1; i < kStartedIdle; ++i) VORO_TRY_STATUS(start_acceptor(state, listener));
  return accept_and_serve(state, listener, true);
}

void serve_connection(StateHandle state, UniqueFd socket) {
  // The thread may have served a command line before, in English.
  i18n::clear_thread_override();
  PeerCredentials peer = peer_credentials(socket.get());
  if (!peer_allowed(peer)) {
    log("connection refused: its user (" + (peer.uid ? std::to_string(*peer.uid) : std::string("unknown")) +
        ") is not the daemon's");
    return;
  }
  auto queue = std::make_shared<FrameQueue>();
  UniqueFd writer_fd(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
  if (!writer_fd.valid()) return;
  auto outbox = std::make_shared<Outbox>(queue, std::move(writer_fd));
  FrameSender out(queue, [outbox] { outbox->wake(); });
  Connection(std::move(state), socket.get(), peer.pid, std::move(outbox), std::move(out)).serve();
}

}  // namespace vorod
