// net/quic/connection.h: one QUIC connection between two machines, over a
// datagram path that something else owns (ICE in the node, a plain UDP
// socket in tests). TLS 1.3 inside QUIC proves both ends by their machine
// keys: the dialer accepts only the key it dialed, the acceptor requires a
// client certificate and knows its peer by that alone.
//
// A connection lives on a strand of its own; every call below, and every
// coroutine awaiting one, runs on executor(). Datagrams may arrive from any
// thread through receive().
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange unincluded
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/result.h"
#include "net/identity.h"

struct ngtcp2_connection_close_error;

namespace net::quic {

namespace asio = boost::asio;

// Where a connection's datagrams go. A lost datagram is QUIC's to repair,
// so sending never fails.
class Datagrams {
 public:
  virtual ~Datagrams() = default;
  virtual void send(std::span<const std::uint8_t> datagram) = 0;
  // The datagrams one flush produced, laid end to end in `bytes`, `sizes`
  // giving each one's length in order. A path that can hand the kernel
  // many at once does so; by default each goes through send().
  virtual void send_batch(std::span<const std::uint8_t> bytes, std::span<const std::uint16_t> sizes);
};

// Datagrams handed over together, each in a buffer of its own.
using DatagramList = std::vector<std::vector<std::uint8_t>>;

// How a connection ended: an application close carries the code and the
// reason its closer gave; anything else (a failed handshake, silence) has
// `application` false and the library's or the TLS alert's text.
struct CloseInfo {
  bool application = false;
  std::uint64_t code = 0;
  std::string reason;
};

class Connection;

// One side of a bidirectional stream. Each side reads and writes its own
// half; a stream ends when both halves are done, and then leaves no state.
class Stream {
 public:
  Stream() = default;
  std::int64_t id() const { return id_; }
  // Queues all of `bytes`; returns once the connection has taken them.
  asio::awaitable<Result<void>> write_all(std::string bytes);
  // Ends this side's half: the peer reads to its end.
  asio::awaitable<Result<void>> finish();
  // Everything up to the peer's finish; an error beyond `limit` bytes.
  asio::awaitable<Result<std::string>> read_to_end(std::size_t limit);
  // What has arrived, at most `most` bytes, once there is something; ""
  // once the peer has finished and everything was read.
  asio::awaitable<Result<std::string>> read_some(std::size_t most);
  // Exactly `size` bytes; an error when the stream ends first.
  asio::awaitable<Result<std::string>> read_exact(std::size_t size);
  // Gives the stream up both ways: the peer's reads and writes end.
  void stop();

 private:
  friend class Connection;
  Stream(std::shared_ptr<Connection> connection, std::int64_t id) : connection_(std::move(connection)), id_(id) {}
  std::shared_ptr<Connection> connection_;
  std::int64_t id_ = -1;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Dials the machine of `remote_key` over `alpn`; the first datagrams go
  // out at once.
  static Result<std::shared_ptr<Connection>> dial(asio::io_context& io, const MachineKey& key,
                                                  std::string_view remote_key, std::string_view alpn,
                                                  std::shared_ptr<Datagrams> path);
  // Waits for a dialer's first datagram; `alpns` are the protocols taken.
  static Result<std::shared_ptr<Connection>> accept(asio::io_context& io, const MachineKey& key,
                                                    std::vector<std::string> alpns, std::shared_ptr<Datagrams> path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const asio::strand<asio::io_context::executor_type>& executor() const { return strand_; }

  // One datagram from the path; any thread.
  void receive(std::span<const std::uint8_t> datagram);
  // A burst of datagrams from the path, taken with one hand-over to the
  // strand; any thread. `datagrams` is left holding emptied buffers, as
  // many as it gave or fewer, for the caller to fill again.
  void receive_batch(DatagramList& datagrams);

  // Waits for the end of the handshake; its error when it failed.
  asio::awaitable<Result<void>> established();
  // The authenticated key of the other side (64 hexadecimal digits) and the
  // agreed protocol; empty before the handshake ends.
  const std::string& remote_key() const { return remote_key_; }
  const std::string& alpn() const { return alpn_; }
  // Whether the path under the connection is direct, as its owner says.
  bool direct() const { return direct_; }
  void set_direct(bool direct) { direct_ = direct; }
  // The path under the connection is gone: it ends without a word to the
  // peer, which cannot hear it anyway. Any thread.
  void lose_path(std::string reason);

  asio::awaitable<Result<Stream>> open_stream();
  // The next stream the peer opened; an error once the connection ended.
  asio::awaitable<Result<Stream>> accept_stream();

  // Closes with an application code and reason, both seen by the peer.
  void close(std::uint64_t code, std::string_view reason);
  // How the connection ended, once it has.
  const std::optional<CloseInfo>& close_info() const { return close_; }
  // Whether it has ended; any thread.
  bool has_ended() const { return ended_.load(); }
  asio::awaitable<void> wait_closed();
  // Returns at the next change of state (a stream, the handshake, the
  // close): callers wait on a condition by checking it after each.
  asio::awaitable<void> wait_change();
  // Open streams, for tests that look for leftovers.
  std::size_t stream_count() const { return streams_.size(); }

  struct Impl;

 private:
  friend class Stream;
  friend struct Impl;
  struct StreamState {
    // What arrived and was not read yet, as it arrived: no contiguous copy
    // that grows and is cut as the reader reads.
    std::deque<std::string> inbox;
    std::size_t inbox_taken = 0;  // read already, at the front of inbox.front()
    std::size_t inbox_bytes = 0;  // in inbox, read or not
    std::size_t unread() const { return inbox_bytes - inbox_taken; }
    // Up to `most` bytes of what waits, in order.
    std::string take(std::size_t most);
    void drop_unread();
    bool fin_received = false;
    bool reset = false;
    std::deque<std::string> chunks;  // unacknowledged, ngtcp2 points into them
    std::uint64_t chunks_base = 0;   // stream offset of chunks.front()
    std::uint64_t queued = 0;        // stream offset after the last chunk
    std::uint64_t handed = 0;        // bytes ngtcp2 has taken
    bool fin_wanted = false;
    bool fin_sent = false;
    bool write_closed = false;
    bool quic_closed = false;  // ngtcp2 is done with it
    bool read_done = false;    // its reader has taken everything
  };

  Connection(asio::io_context& io, std::shared_ptr<Datagrams> path);
  Result<void> start_tls(const MachineKey& key, bool server);
  void drain_inbox();
  // Whether the datagram was read into the connection.
  bool on_datagram(std::span<const std::uint8_t> datagram);
  void flush();
  // Hands the datagrams the flush has written so far to the path.
  void send_batch();
  void rearm();
  void fail(int liberr);
  void send_close(const ngtcp2_connection_close_error& error);
  void finish_closing(CloseInfo info);
  void wake();
  asio::awaitable<void> run_timer();
  StreamState* stream(std::int64_t id);
  void forget_if_done(std::int64_t id);

  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  asio::steady_timer changed_;
  std::shared_ptr<Datagrams> path_;
  std::unique_ptr<Impl> impl_;
  bool server_ = false;
  std::string wanted_key_;              // the dialer's: the only key taken
  std::vector<std::string> alpns_;      // offered (dialer) or taken (acceptor)
  std::string remote_key_;
  std::string alpn_;
  std::atomic<bool> direct_{false};
  std::atomic<bool> ended_{false};
  bool handshake_done_ = false;
  std::optional<std::string> failure_;  // why the handshake or the link failed
  std::optional<CloseInfo> close_;
  std::vector<std::uint8_t> close_packet_;
  std::map<std::int64_t, StreamState> streams_;
  std::deque<std::int64_t> incoming_;
  // Datagrams from the path not yet read: the path's thread appends, and
  // posts to the strand only when the inbox was empty, so a burst costs one
  // hand-over and one flush rather than one per packet.
  std::mutex inbox_mutex_;
  DatagramList inbox_;
  DatagramList spare_;  // emptied buffers, kept for their capacity
};

}  // namespace net::quic
