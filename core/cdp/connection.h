// core/cdp/connection.h: the DevTools client of one browser. The browser's
// DevTools pipe is served by its holder on a Unix socket, as NUL-delimited
// JSON messages (core/cdp/frames.h); nothing here listens on a port.
//
// A Connection is shared (std::shared_ptr) by everyone who sends commands
// and by its two threads: the writer, which owns the socket's sending side
// and drains the queue that cdp_send fills, and the reader (cdp_reader),
// which hands each reply to the call waiting for it and each event to the
// owner's handler. Sending never blocks on the browser.
//
// The connection ends when the browser (or its holder) closes the socket,
// when a write fails, or at cdp_shutdown. From then on it is closed for
// good: every call waiting for a reply fails at once with "the browser
// closed", and so does every later call. The socket itself is closed when
// the last holder of the connection (the threads included) lets it go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "core/channel.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace cdp {

using Json = nlohmann::ordered_json;

// Error codes (Error::code()) of a failed DevTools call, for callers that
// word the failures themselves.
inline constexpr int kClosed = 0xCD01;    // the connection ended
inline constexpr int kTimedOut = 0xCD02;  // the time limit passed
inline constexpr int kRpcError = 0xCD03;  // the browser answered with an error

// The browser's error answer to one command.
struct RpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<std::string> data;  // a text as it is, any other value as JSON

  // Reads an error reply's "error" value (any JSON value is accepted).
  static RpcError from(const Json& error);
  // The message, followed by " ({data})" when the reply carried data.
  std::string text() const;
};

// Called on the reader thread for each event, in arrival order: its method,
// its session id ("" for the browser itself) and its params (null when the
// event has none). It must not wait for a reply on the same connection:
// replies come through the reader it runs on.
using EventHandler = std::function<void(std::string_view method, std::string_view session_id, const Json& params)>;

class ReplySlot;

class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The next command id: 1 for the first command, then one more each time.
  std::uint64_t next_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }
  // Makes `first` the next command id; before the connection is shared. A
  // connection to a browser that an earlier client talked to starts far
  // from 1, so that a late reply to that client's command (which the
  // browser's holder passes on to whoever is connected) cannot be taken for
  // the reply to one of ours.
  void start_ids_at(std::uint64_t first) { next_id_.store(first, std::memory_order_relaxed); }
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // Commands sent with cdp_call or cdp_request whose reply has not come yet.
  std::size_t pending_replies() const;

  // The base user-agent record that page emulation starts from (see
  // base_user_agent in core/cdp/builders.h); an empty object until set.
  Json user_agent() const;
  void set_user_agent(Json record);

  // Kept for the saved browser state, whose format still has a DevTools port:
  // always 0, since DevTools goes over the holder's socket.
  const std::uint16_t port = 0;
  // Which start of the project's browser this connection talks to, set by
  // the owner before the connection is shared.
  std::uint32_t generation = 0;
  // True when the browser's clipboard may hold text copied from a sealed
  // site; shared by every page of the browser, the last writer wins.
  std::atomic<bool> clipboard_from_sealed{false};

 private:
  struct Slot;
  explicit Connection(UniqueFd socket);

  // Registers a reply slot for `id`; one already closed when the connection is.
  std::shared_ptr<Slot> add_slot(std::uint64_t id);
  void drop_slot(std::uint64_t id);
  // Removes and returns the slot of `id`; none when nobody waits for it.
  std::shared_ptr<Slot> take_slot(std::uint64_t id);
  // Completes and removes the slot of `id`; a reply nobody waits for is dropped.
  void deliver(std::uint64_t id, Result<Json> outcome);
  // The same with the reply's text, which its waiter reads.
  void deliver_text(std::uint64_t id, std::string text);
  // Marks the connection closed and fails every waiting call.
  void mark_closed();
  // Shuts the socket down both ways, which ends the reader and the writer.
  void shut_socket();
  void write_loop();
  // Sends one framed message: written at once when nothing waits before it
  // and the socket takes it without blocking, else queued for the writer.
  Status post(std::string message);

  friend Result<std::shared_ptr<Connection>> cdp_wrap_socket(UniqueFd socket);
  friend Result<std::shared_ptr<Connection>> cdp_connect_websocket(std::uint16_t port, std::string_view path);
  friend void cdp_reader(const std::shared_ptr<Connection>& connection, const EventHandler& on_event);
  friend Status cdp_send(Connection& connection, std::uint64_t id, std::string_view session_id,
                         std::string_view method, const Json& params);
  friend ReplySlot cdp_call(const std::shared_ptr<Connection>& connection, std::string_view session_id,
                            std::string_view method, const Json& params);
  friend void cdp_shutdown(Connection& connection);
  friend class ReplySlot;

  UniqueFd socket_;
  bool websocket_ = false;  // WebSocket frames instead of NUL-ended messages; set before sharing
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<bool> closed_{false};
  Channel<std::string> outbox_;  // framed messages for the writer
  std::mutex write_mutex_;
  std::size_t queued_ = 0;  // messages queued and not yet written; guarded by write_mutex_
  mutable std::mutex pending_mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Slot>> pending_;  // guarded by pending_mutex_
  mutable std::mutex user_agent_mutex_;
  std::shared_ptr<const Json> user_agent_;  // guarded by user_agent_mutex_
};

// The wait for the reply to one command sent with cdp_call. Move-only; when
// it goes away before its reply came, the command's slot is removed and a
// reply that comes later is dropped.
class ReplySlot {
 public:
  ReplySlot() = default;
  ~ReplySlot() { cancel(); }
  ReplySlot(ReplySlot&&) noexcept = default;
  ReplySlot& operator=(ReplySlot&& other) noexcept;
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  std::uint64_t id() const { return id_; }
  // Waits until the reply comes or `deadline` passes (none: the slot stays
  // and the wait may go on). The reply is its result, or an error: the
  // browser's (code kRpcError, RpcError::text) or "the browser closed" (code
  // kClosed). Waiting again afterwards gives the same reply.
  std::optional<Result<Json>> wait_until(std::chrono::steady_clock::time_point deadline);
  // As wait_until, but the reply is handed over instead of copied (a large
  // one costs as much to copy as to read): a later wait gives what is left.
  std::optional<Result<Json>> take_until(std::chrono::steady_clock::time_point deadline);
  // Removes the slot: a reply that comes later is dropped.
  void cancel();

 private:
  friend ReplySlot cdp_call(const std::shared_ptr<Connection>& connection, std::string_view session_id,
                            std::string_view method, const Json& params);
  // Waits with the slot's lock held for the reply and reads it; false when
  // `deadline` passed first.
  bool arrived(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);
  std::shared_ptr<Connection> connection_;
  std::uint64_t id_ = 0;
  std::shared_ptr<Connection::Slot> slot_;
};

// Dials the holder's socket at `socket` and starts the connection's writer.
// Fails with "could not talk to the browser: " and the cause.
Result<std::shared_ptr<Connection>> cdp_connect(const std::filesystem::path& socket);
// The same over a stream socket already connected to the browser.
Result<std::shared_ptr<Connection>> cdp_wrap_socket(UniqueFd socket);

// The reader: reads messages until the socket ends or fails, then closes the
// connection (every waiting call fails with "the browser closed"). Replies
// go to their calls; a reply to a call that gave up is dropped; messages
// that are no JSON are skipped. Runs on the caller's thread; see
// cdp_start_reader for a thread of its own.
void cdp_reader(const std::shared_ptr<Connection>& connection, const EventHandler& on_event);
// Runs cdp_reader on a new detached thread named `thread_name`.
Status cdp_start_reader(const std::shared_ptr<Connection>& connection, std::string thread_name,
                        EventHandler on_event);

// Queues {"id", "method", "params", "sessionId"} (the session id only when
// not empty; null params as {}; non-finite numbers as null; keys in their
// order) for the writer and returns at once. Fails with "the browser closed"
// once the connection is closed. The reply, if any, is dropped.
Status cdp_send(Connection& connection, std::uint64_t id, std::string_view session_id, std::string_view method,
                const Json& params);
// The same with the connection's next id.
Status cdp_send(Connection& connection, std::string_view session_id, std::string_view method, const Json& params);

// Sends a command with the next id, its slot registered first; the caller
// waits on the slot with its own limit.
ReplySlot cdp_call(const std::shared_ptr<Connection>& connection, std::string_view session_id,
                   std::string_view method, const Json& params);

// Waits on `slot` at most `limit` (a limit too long for the clock waits
// without one) and takes its reply out of it. Errors: the browser's, "the browser closed", or "the
// browser did not respond in {} s" with the limit's whole seconds (code
// kTimedOut; the slot is then removed).
Result<Json> cdp_reply_within(ReplySlot& slot, std::chrono::nanoseconds limit);

// Sends one command and waits at most `limit` for its reply's result. Every
// error reads "{method}: " followed by the cause of cdp_reply_within.
Result<Json> cdp_request(const std::shared_ptr<Connection>& connection, std::string_view session_id,
                         std::string_view method, const Json& params, std::chrono::nanoseconds limit);

// Ends the connection: shuts the socket down both ways (which ends the
// reader) and fails every waiting call at once.
void cdp_shutdown(Connection& connection);

}  // namespace cdp
