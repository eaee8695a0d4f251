// net/quic/ice.h: the datagram path of one connection, found by ICE: one
// libnice agent with one stream of one UDP component, direct when hole
// punching works, else through a TURN relay. Its credentials and candidates
// travel as libnice's stream SDP, carried by whoever links the two sides
// (the rendezvous in the node, the test itself in tests).
//
// All agents share one GLib thread, "nice", with a context of its own;
// datagrams and state changes are handed on from there, the datagrams a
// burst at a time. Sending needs no hop to that thread: on a direct pair
// the datagrams of a flush go straight to the selected socket, several a
// system call.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "net/quic/connection.h"

namespace net::quic {

struct IceServer {
  std::string address;  // an IP address: no name is looked up
  std::uint16_t port = 0;
  bool tcp = false;     // TURN over TCP, for networks that block UDP
};

struct IceConfig {
  bool controlling = false;  // the dialer's side
  bool relay_only = false;   // relayed candidates only
  std::optional<IceServer> stun;
  std::vector<IceServer> turn;
  std::string turn_username, turn_password;
  // Gather on these addresses only (the node leaves it empty: every
  // interface).
  std::vector<std::string> local_addresses;
};

// One step of a link's set-up, in the ICE log beside libnice's own lines
// when VORO_NET_ICE_LOG names a file; nothing otherwise.
void ice_step(const std::string& step);

class IcePath : public Datagrams, public std::enable_shared_from_this<IcePath> {
 public:
  // Ready once a nominated pair is selected and datagrams pass.
  enum class State { kChecking, kReady, kFailed };

  // `on_datagrams` and `on_state` are called on the "nice" thread;
  // `on_datagrams` gets the datagrams read since its last call and may
  // leave emptied buffers in the list, which are filled again.
  static Result<std::shared_ptr<IcePath>> create(IceConfig config, std::function<void(DatagramList&)> on_datagrams,
                                                 std::function<void(State)> on_state);
  // The same, for a caller that takes the datagrams one at a time.
  static Result<std::shared_ptr<IcePath>> create(IceConfig config,
                                                 std::function<void(std::span<const std::uint8_t>)> on_datagram,
                                                 std::function<void(State)> on_state);
  ~IcePath() override;

  // This side's SDP once its candidates are gathered, within `limit`.
  Result<std::string> local_sdp(std::chrono::milliseconds limit);
  // The other side's SDP: its credentials and candidates; checks start.
  Result<void> set_remote_sdp(const std::string& sdp);
  // Neither end of the selected candidate pair is a relay.
  bool direct() const;
  State state() const;
  void send(std::span<const std::uint8_t> datagram) override;
  void send_batch(std::span<const std::uint8_t> bytes, std::span<const std::uint16_t> sizes) override;

  struct Glue;

 private:
  IcePath() = default;
  void set_state(State state);
  void pair_changed();
  // Looks at the selected pair again: its socket is widened, and taken
  // for sending while neither end is a relay.
  void take_selected_pair();
  void send_now(std::span<const std::uint8_t> bytes, std::span<const std::uint16_t> sizes);
  // Through libnice, which wraps what goes to a relay: one call a batch.
  void send_through_agent(std::span<const std::uint8_t> bytes, std::span<const std::uint16_t> sizes);
  // On the "nice" thread: one datagram read, and the burst handed on.
  void read(std::span<const std::uint8_t> datagram);
  void hand_over();

  // Datagrams read but not handed on yet: a burst goes on once libnice has
  // read what the socket holds (an idle source behind its read), or at
  // this many, whichever comes first.
  static constexpr std::size_t kMostRead = 64;

  // Datagrams sent while no pair is selected yet, sent once one is; a
  // handshake's first flight is a few, and more are dropped as a full
  // network would.
  static constexpr std::size_t kMostHeld = 32;

  void* agent_ = nullptr;
  unsigned stream_ = 0;
  std::function<void(DatagramList&)> on_datagrams_;
  std::function<void(State)> on_state_;
  // The "nice" thread's own: what was read, buffers to read into, and the
  // idle source that hands them on.
  DatagramList read_;
  DatagramList spare_;
  void* hand_over_source_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable gathered_cv_;
  bool gathered_ = false;
  State state_ = State::kChecking;
  DatagramList held_;
  // The selected pair while neither end is a relay: its socket (a reference
  // held) and the peer's address; none (-1) otherwise.
  void* direct_socket_ = nullptr;
  int direct_fd_ = -1;
  sockaddr_storage direct_to_{};
  socklen_t direct_to_size_ = 0;
  // Whether the kernel takes a run of equal datagrams as one (UDP
  // segmentation); off for good once it refuses.
  std::atomic<bool> segments_{true};
};

}  // namespace net::quic
