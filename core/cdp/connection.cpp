/*
 * Carries DevTools commands, replies and events over one stream socket shared by many threads.
 * cdp_call registers a slot under a new id and then sends; the reader thread finds the slot by the
 * reply's id, and the thread that waits on it is woken. Messages go straight to the socket while
 * nothing is queued, else through outbox_ to the writer thread. A failed write, the end of the
 * reader and cdp_shutdown each shut the socket and call mark_closed, which fails the calls still
 * waiting. Wrapping a socket starts the writer alone, so replies and events need cdp_start_reader
 * as well.
 */
#include "core/cdp/connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cdp/frames.h"
#include "core/cdp/websocket.h"
#include "core/crash.h"
#include "core/i18n.h"
#include "core/json.h"

namespace cdp {

namespace {

// Declared ahead because Slot::read_text needs it before its definition below.
Result<Json> reply_outcome(const Json& message);

}  // namespace

// Where a call and its reply meet, shared by the caller and the thread that delivers. The first
// completion wins and later ones are dropped, so a reply that races with the closing of the
// connection settles the call once.
struct Connection::Slot {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<Json>> outcome;  // guarded by mutex; set once
  // The reply's text as it came, read into `outcome` by the first wait: the
  // reader passes replies on unread, so that a large one is parsed on its
  // caller's thread and the replies behind it are not held up.
  std::optional<std::string> text;  // guarded by mutex

  void complete(Result<Json> reply) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (outcome || text) return;
      outcome.emplace(std::move(reply));
    }
    // Notified after the mutex is released, so the woken thread does not run straight into a held
    // lock.
    done.notify_all();
  }
  void complete_text(std::string reply) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (outcome || text) return;
      text.emplace(std::move(reply));
    }
    done.notify_all();
  }
  // Reads the text into the outcome; mutex held.
  void read_text() {
    if (outcome || !text) return;
    std::optional<Json> message = parse_message(*text);
    text.reset();
    if (message) {
      outcome.emplace(reply_outcome(*message));
    } else {
      // A reply that cannot be parsed still ends its call; otherwise the caller would wait until
      // its deadline.
      outcome.emplace(Error("an unreadable reply").with_code(kRpcError));
    }
  }
};

namespace {

Error closed_error() { return Error(i18n::translate("the browser closed")).with_code(kClosed); }

std::string dump_string(std::string_view text) { return json::dump(Json(std::string(text)), json::Layout::Compact); }

// Writes all of `bytes`; false when the socket failed or was shut down.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which would
    // end the process by default. A send may take part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Connects `fd` to the socket file at `path`. A path longer than a socket
// address holds is reached through its folder's descriptor.
int connect_path(int fd, const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string name = path.native();
  UniqueFd folder;
  // `>=` keeps room for the closing NUL: a name as long as sun_path itself no longer fits.
  if (name.size() >= sizeof addr.sun_path) {
    // The descriptor has to stay open until connect returns, since the short name goes through its
    // entry in /proc/self/fd.
    folder.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return -1;
    name = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + path.filename().native();
    // The file name alone can still be too long. errno is set by hand because cdp_connect builds
    // its message from it.
    if (name.size() >= sizeof addr.sun_path) {
      errno = ENAMETOOLONG;
      return -1;
    }
  }
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// What a reply (an object with an "id") tells its call: the browser's error
// or the result.
Result<Json> reply_outcome(const Json& message) {
  const auto error = message.find("error");
  // An "error" member decides the outcome even when a "result" is there too. A reply with neither
  // counts as success with an empty object.
  if (error != message.end()) return Error(RpcError::from(*error).text()).with_code(kRpcError);
  const auto result = message.find("result");
  return result != message.end() ? *result : Json::object();
}

// The id of a reply as the browser writes one: {"id":<digits>, first. None
// for anything else (events begin with their method), which is then read
// whole.
std::optional<std::uint64_t> leading_reply_id(std::string_view text) {
  constexpr std::string_view kHead = "{\"id\":";
  if (!text.starts_with(kHead)) return std::nullopt;
  std::uint64_t id = 0;
  std::size_t i = kHead.size();
  const std::size_t digits = i;
  // At most 19 digits are read, which fit in 64 bits without overflow. A twentieth digit then
  // fails the check below, and the message is parsed whole.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 19; ++i) id = id * 10 + (text[i] - '0');
  // The number has to end at ',' or '}': {"id":42,"result":{}} gives 42, while {"id":4.5} gives
  // none instead of 4.
  if (i == digits || i >= text.size() || (text[i] != ',' && text[i] != '}')) return std::nullopt;
  return id;
}

// Hands one message from the browser on: a reply to its call, an event to
// the handler. Anything else is skipped.
void dispatch(const Json& message, const EventHandler& on_event,
              const std::function<void(std::uint64_t, Result<Json>)>& deliver) {
  if (!message.is_object()) return;
  const auto id = message.find("id");
  if (id != message.end()) {
    // Accepts a non-negative id whether it is stored as signed or unsigned, and skips a negative
    // one, which would turn into a huge number when cast.
    if (!id->is_number_unsigned() && !(id->is_number_integer() && id->get<std::int64_t>() >= 0)) return;
    deliver(id->get<std::uint64_t>(), reply_outcome(message));
    return;
  }
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string() || !on_event) return;
  const auto session = message.find("sessionId");
  const std::string session_id = session != message.end() && session->is_string() ? session->get<std::string>() : "";
  const auto params = message.find("params");
  // A lasting null lets both branches below yield a reference, so the params of an event are not
  // copied.
  static const Json null_params;
  on_event(method->get_ref<const std::string&>(), session_id, params != message.end() ? *params : null_params);
}

}  // namespace

// --- RpcError ---

RpcError RpcError::from(const Json& error) {
  RpcError e;
  if (!error.is_object()) {
    e.message = json::dump(error, json::Layout::Compact);
    return e;
  }
  const auto code = error.find("code");
  if (code != error.end() && code->is_number_integer()) e.code = code->get<std::int64_t>();
  const auto message = error.find("message");
  // Without a readable message the whole error object becomes the text, so nothing the browser
  // said is lost.
  e.message = message != error.end() && message->is_string() ? message->get<std::string>()
                                                              : json::dump(error, json::Layout::Compact);
  const auto data = error.find("data");
  if (data != error.end()) {
    e.data = data->is_string() ? data->get<std::string>() : json::dump(*data, json::Layout::Compact);
  }
  return e;
}

std::string RpcError::text() const { return data ? message + " (" + *data + ")" : message; }

// --- Connection ---

Connection::Connection(UniqueFd socket) : socket_(std::move(socket)) {}

Connection::~Connection() = default;

std::size_t Connection::pending_replies() const {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  return pending_.size();
}

Json Connection::user_agent() const {
  // The record is copied under the lock, so callers own what they get and a later set_user_agent
  // does not touch it.
  std::lock_guard<std::mutex> lock(user_agent_mutex_);
  return user_agent_ ? *user_agent_ : Json::object();
}

void Connection::set_user_agent(Json record) {
  auto shared = std::make_shared<const Json>(std::move(record));
  std::lock_guard<std::mutex> lock(user_agent_mutex_);
  user_agent_ = std::move(shared);
}

std::shared_ptr<Connection::Slot> Connection::add_slot(std::uint64_t id) {
  auto slot = std::make_shared<Slot>();
  {
    // closed_ is set under this lock too, so a slot added here is either
    // failed by mark_closed's sweep or failed right away: none is forgotten.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (!closed()) {
      pending_.emplace(id, slot);
      return slot;
    }
  }
  // A slot refused because of the close is not in pending_, but it is completed here, so a wait on
  // it returns at once with the error.
  slot->complete(closed_error());
  return slot;
}

void Connection::drop_slot(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  pending_.erase(id);
}

// Finding and removing happen under one lock, so a slot goes to a single deliverer. The callers
// complete it after that lock is released and do not hold both mutexes together.
std::shared_ptr<Connection::Slot> Connection::take_slot(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  const auto it = pending_.find(id);
  if (it == pending_.end()) return nullptr;
  std::shared_ptr<Slot> slot = std::move(it->second);
  pending_.erase(it);
  return slot;
}

void Connection::deliver(std::uint64_t id, Result<Json> outcome) {
  if (std::shared_ptr<Slot> slot = take_slot(id)) slot->complete(std::move(outcome));
}

void Connection::deliver_text(std::uint64_t id, std::string text) {
  if (std::shared_ptr<Slot> slot = take_slot(id)) slot->complete_text(std::move(text));
}

void Connection::mark_closed() {
  std::unordered_map<std::uint64_t, std::shared_ptr<Slot>> waiting;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    closed_.store(true, std::memory_order_release);
    // Swapping the map out lets the slots be completed without the lock. A second call finds an
    // empty map, so closing from several threads does no harm.
    waiting.swap(pending_);
  }
  outbox_.close();
  for (auto& [id, slot] : waiting) slot->complete(closed_error());
}

// Shuts the connection down but keeps the descriptor open: threads blocked in read or send wake
// up, and the number cannot be reused for another file while they still use it.
void Connection::shut_socket() { ::shutdown(socket_.get(), SHUT_RDWR); }

void Connection::write_loop() {
  while (std::optional<std::string> message = outbox_.recv()) {
    const bool written = write_all(socket_.get(), *message);
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      // Lowered after the write and not before: queued_ == 0 tells post that no earlier message is
      // partly on its way. Lowering it sooner would let post mix its bytes into that message.
      --queued_;
    }
    if (!written) {
      shut_socket();
      mark_closed();
      return;
    }
  }
}

Status Connection::post(std::string message) {
  bool failed = false;
  {
    // Held across the direct send, so the bytes of two messages posted at once do not mix.
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (queued_ == 0) {
      // Nothing is ahead of it and the writer is not writing: as much as the
      // socket takes at once goes now, which spares every command the
      // writer's wake-up. What the socket does not take is queued.
      std::string_view rest = message;
      while (!rest.empty()) {
        // MSG_DONTWAIT keeps a slow browser from blocking this thread while it holds write_mutex_.
        const ssize_t n = ::send(socket_.get(), rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
          failed = true;
          break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      if (!failed && rest.empty()) return {};
      // Keeps the unsent tail: of 100 bytes with 40 left, the first 60 are erased. The tail must
      // be the next thing on the socket, and the count raised below before the lock is released
      // sends later posts through the queue behind it.
      if (!failed) message.erase(0, message.size() - rest.size());
    }
    if (!failed) {
      ++queued_;
      if (outbox_.send(std::move(message))) return {};
      --queued_;
      return closed_error();
    }
  }
  // Part of the message may already be out, so the stream cannot go on with another one and the
  // connection ends.
  shut_socket();
  mark_closed();
  return closed_error();
}

// --- ReplySlot ---

ReplySlot& ReplySlot::operator=(ReplySlot&& other) noexcept {
  if (this != &other) {
    // Takes the call being replaced out of the connection's map, where its slot would otherwise
    // stay until a reply came.
    cancel();
    connection_ = std::move(other.connection_);
    id_ = other.id_;
    slot_ = std::move(other.slot_);
  }
  return *this;
}

// Expects `lock` to hold the slot's mutex, and holds it again on return. After true, `outcome` is
// set; false means the deadline passed.
bool ReplySlot::arrived(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
  const auto came = [&] { return slot_->outcome.has_value() || slot_->text.has_value(); };
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    // The largest time point means no limit, so this waits without asking the clock.
    slot_->done.wait(lock, came);
  } else if (!slot_->done.wait_until(lock, deadline, came)) {
    return false;
  }
  // Parses on the waiting thread; a later wait finds the outcome already there and does not parse
  // again.
  slot_->read_text();
  return true;
}

std::optional<Result<Json>> ReplySlot::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (!slot_) return Result<Json>(closed_error());
  std::unique_lock<std::mutex> lock(slot_->mutex);
  if (!arrived(lock, deadline)) return std::nullopt;
  // Returns a copy, so the same reply can be waited for again; take_until moves it out and suits
  // the last use.
  return *slot_->outcome;
}

std::optional<Result<Json>> ReplySlot::take_until(std::chrono::steady_clock::time_point deadline) {
  if (!slot_) return Result<Json>(closed_error());
  std::unique_lock<std::mutex> lock(slot_->mutex);
  if (!arrived(lock, deadline)) return std::nullopt;
  // The slot still counts as arrived after this, but its value has been moved from: a second take
  // returns at once without the reply's content.
  return std::move(*slot_->outcome);
}

void ReplySlot::cancel() {
  // The slot itself stays: a reply that came before the removal is kept.
  if (connection_) connection_->drop_slot(id_);
  // A second cancel then does nothing, and this object no longer keeps the connection alive.
  connection_.reset();
}

// --- Connecting ---

Result<std::shared_ptr<Connection>> cdp_connect(const std::filesystem::path& socket) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() || connect_path(fd.get(), socket) != 0) {
    return Error(socket.string() + ": " + std::strerror(errno)).context("could not talk to the browser");
  }
  return cdp_wrap_socket(std::move(fd));
}

Result<std::shared_ptr<Connection>> cdp_wrap_socket(UniqueFd socket) {
  std::shared_ptr<Connection> connection(new Connection(std::move(socket)));
  try {
    // The writer holds the connection until the connection closes.
    crash::spawn("cdp-write", [connection] { connection->write_loop(); }).detach();
  } catch (const std::system_error& e) {
    return Error(std::string("could not start the thread cdp-write: ") + e.what());
  }
  return connection;
}

// --- Reading ---

void cdp_reader(const std::shared_ptr<Connection>& connection, const EventHandler& on_event) {
  Connection& c = *connection;
  FrameBuffer frames;
  WsFrameBuffer ws_frames;
  std::vector<char> chunk(64 * 1024);
  const auto deliver = [&c](std::uint64_t id, Result<Json> outcome) { c.deliver(id, std::move(outcome)); };
  for (;;) {
    const ssize_t n = ::read(c.socket_.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c.websocket_) {
      ws_frames.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
      bool closing = false;
      while (std::optional<WsMessage> message = ws_frames.next()) {
        // Opcode 8 is the peer's close: messages already handled stay handled, and the loop below
        // ends the reader.
        if (message->opcode == 8) {
          closing = true;
          break;
        }
        // A ping (9) is answered with a pong (10) that carries the same payload, as the WebSocket
        // protocol asks.
        if (message->opcode == 9) {
          (void)c.post(ws_client_frame(message->payload, 10));
          continue;
        }
        // 1 is text and 2 is binary, both read as messages; a pong or another opcode is skipped.
        if (message->opcode != 1 && message->opcode != 2) continue;
        if (std::optional<std::uint64_t> id = leading_reply_id(message->payload)) {
          c.deliver_text(*id, std::move(message->payload));
        } else if (std::optional<Json> value = parse_message(message->payload)) {
          dispatch(*value, on_event, deliver);
        }
      }
      if (closing || ws_frames.broken()) break;
      continue;
    }
    frames.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    while (std::optional<std::string> text = frames.next()) {
      // A reply with its id in front is passed on unparsed. Everything else is parsed here, which
      // keeps events in the order they came.
      if (std::optional<std::uint64_t> id = leading_reply_id(*text)) {
        c.deliver_text(*id, std::move(*text));
      } else if (std::optional<Json> message = parse_message(*text)) {
        dispatch(*message, on_event, deliver);
      }
    }
    // Checked after the complete messages are taken out, so it limits one unfinished message and
    // not the sum of many small ones.
    if (frames.pending() > kMaxMessageBytes) break;
  }
  c.shut_socket();
  c.mark_closed();
}

Status cdp_start_reader(const std::shared_ptr<Connection>& connection, std::string thread_name,
                        EventHandler on_event) {
  try {
    // The thread shares ownership of the connection, which therefore lives at least until the
    // reader ends.
    crash::spawn(thread_name, [connection, on_event = std::move(on_event)] { cdp_reader(connection, on_event); })
        .detach();
  } catch (const std::system_error& e) {
    return Error("could not start the thread " + thread_name + ": " + e.what());
  }
  return {};
}

// --- Sending ---

Status cdp_send(Connection& connection, std::uint64_t id, std::string_view session_id, std::string_view method,
                const Json& params) {
  // Saves building a message for a closed connection. A close that comes after this check is met
  // in post.
  if (connection.closed()) return closed_error();
  // Written by hand around the params so that they are not copied; the key
  // order is the one the browser documents.
  std::string text = "{\"id\":" + std::to_string(id) + ",\"method\":" + dump_string(method) + ",\"params\":";
  // Null params are sent as an empty object.
  text += params.is_null() ? std::string("{}") : json::dump(params, json::Layout::Compact);
  if (!session_id.empty()) text += ",\"sessionId\":" + dump_string(session_id);
  text += '}';
  return connection.post(connection.websocket_ ? ws_client_frame(text) : frame(text));
}

Status cdp_send(Connection& connection, std::string_view session_id, std::string_view method, const Json& params) {
  return cdp_send(connection, connection.next_id(), session_id, method, params);
}

ReplySlot cdp_call(const std::shared_ptr<Connection>& connection, std::string_view session_id,
                   std::string_view method, const Json& params) {
  ReplySlot slot;
  slot.connection_ = connection;
  slot.id_ = connection->next_id();
  // The slot has to be registered before the send: a quick reply would otherwise find no slot for
  // its id and be dropped.
  slot.slot_ = connection->add_slot(slot.id_);
  if (Status sent = cdp_send(*connection, slot.id_, session_id, method, params); !sent) {
    connection->drop_slot(slot.id_);
    // If the failed send has already closed the connection, the slot may be complete by now, and
    // this second completion is ignored.
    slot.slot_->complete(std::move(sent).error());
  }
  return slot;
}

Result<Json> cdp_reply_within(ReplySlot& slot, std::chrono::nanoseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  // A negative limit counts as zero, which takes a reply that is already there and otherwise times
  // out.
  if (limit.count() < 0) limit = std::chrono::nanoseconds(0);
  // A very large limit, such as nanoseconds::max(), would overflow when added to `now`; it becomes
  // the largest time point, which arrived treats as no deadline.
  const Clock::time_point deadline =
      limit > Clock::time_point::max() - now ? Clock::time_point::max() : now + limit;
  std::optional<Result<Json>> reply = slot.take_until(deadline);
  if (!reply) {
    // Once the slot is out of the map, a late reply finds nothing to complete and is dropped.
    slot.cancel();
    reply = slot.take_until(Clock::now());  // a reply that came just before the removal
  }
  if (!reply) {
    // Cut to whole seconds: a limit of 2500 ms is reported as 2.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return Error(i18n::translate("the browser did not respond in %{s} s", {{"s", std::to_string(seconds)}}))
        .with_code(kTimedOut);
  }
  return std::move(*reply);
}

Result<Json> cdp_request(const std::shared_ptr<Connection>& connection, std::string_view session_id,
                         std::string_view method, const Json& params, std::chrono::nanoseconds limit) {
  ReplySlot slot = cdp_call(connection, session_id, method, params);
  Result<Json> reply = cdp_reply_within(slot, limit);
  // Errors carry the method's name as context, so the message tells which command failed.
  if (!reply) return std::move(reply).error().context(std::string(method));
  return reply;
}

// The reader wakes from its read and runs the same two steps again, which is harmless because the
// second pass finds no waiting calls.
void cdp_shutdown(Connection& connection) {
  connection.shut_socket();
  connection.mark_closed();
}

}  // namespace cdp
