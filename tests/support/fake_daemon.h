// tests/support/fake_daemon.h: a scripted stand-in for the daemon, for the
// command-line handlers whose daemon side a test does not want to run. It
// listens on a real Unix socket (this home's by default), greets every
// client with a Welcome, records each request after the Hello, and answers
// each kind of request with the replies scripted for it: the n-th request of
// a kind gets the n-th script of that kind, the last script repeating. A
// script may hold events as well as the reply (a Changed after Sessions),
// which reach the client in that order. A reply may also be built from the
// request itself (respond()), as a station's RunResult carries its request's
// id; a responder goes before the scripts of its kind. Without either,
// ListSessions gets the sessions set with sessions(), Ping gets Pong, and
// anything else gets nothing.
//
// Each connection is served on a thread of its own, which lets go of its
// socket when the client leaves; the destructor closes the listener and
// every connection and waits for all of them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace test_support {

// A session record for scripts: the id parsed from `id` (any UUID text
// form), the given name and status, a Claude agent in /work/app.
proto::SessionInfo session_record(std::string_view id, std::optional<std::string> name,
                                  proto::Status status = proto::Status::Idle);

class FakeDaemon {
 public:
  // Listens on `socket` (paths::socket_path() when empty) and greets with
  // `welcome` (protocol 66 and this process's pid by default).
  explicit FakeDaemon(std::filesystem::path socket = {}, std::optional<proto::Welcome> welcome = std::nullopt);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  const std::filesystem::path& socket() const { return socket_; }

  // The default answer to ListSessions.
  void sessions(std::vector<proto::SessionInfo> list);
  // Adds a script for the next request of kind `Msg` not yet scripted.
  template <class Msg>
  void on(std::vector<proto::ServerMsg> replies) {
    script(proto::ClientMsg::Alternatives::index_of<Msg>, std::move(replies));
  }
  void script(std::size_t kind, std::vector<proto::ServerMsg> replies);
  // Answers every request of kind `Msg` with what `build` makes of it.
  template <class Msg, class Build>
  void respond(Build build) {
    responder(proto::ClientMsg::Alternatives::index_of<Msg>,
              [build](const proto::ClientMsg& m) { return build(*m.get_if<Msg>()); });
  }
  void responder(std::size_t kind, std::function<std::vector<proto::ServerMsg>(const proto::ClientMsg&)> build);

  // Every request received after a Hello, in arrival order, all connections.
  std::vector<proto::ClientMsg> requests() const;
  // The requests of one kind.
  template <class Msg>
  std::vector<Msg> requests_of() const {
    std::vector<Msg> out;
    for (const proto::ClientMsg& m : requests()) {
      if (const Msg* one = m.get_if<Msg>()) out.push_back(*one);
    }
    return out;
  }
  // Waits until `count` requests of kind `Msg` have arrived; false at the time-out.
  template <class Msg>
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return wait_until([&] { return requests_of<Msg>().size() >= count; }, timeout);
  }
  // How many connections said Hello.
  std::size_t greeted() const;

  // Writes `msg` to every open connection that has been greeted.
  void push(const proto::ServerMsg& msg);

 private:
  struct Client;
  void accept_loop();
  void serve(std::shared_ptr<Client> client);
  std::vector<proto::ServerMsg> answer_to(const proto::ClientMsg& msg);
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

  std::filesystem::path socket_;
  proto::Welcome welcome_;
  int listener_ = -1;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::vector<proto::SessionInfo> sessions_;                            // guarded by mu_
  std::map<std::size_t, std::vector<std::vector<proto::ServerMsg>>> scripts_;  // guarded by mu_
  std::map<std::size_t, std::function<std::vector<proto::ServerMsg>(const proto::ClientMsg&)>>
      responders_;  // guarded by mu_
  std::map<std::size_t, std::size_t> served_;                           // guarded by mu_: requests per kind
  std::vector<proto::ClientMsg> requests_;                              // guarded by mu_
  std::vector<std::shared_ptr<Client>> clients_;                        // guarded by mu_
  std::size_t greeted_ = 0;                                             // guarded by mu_
  std::size_t serving_ = 0;                                             // guarded by mu_: live connection threads
  std::condition_variable served_all_;                                  // serving_ reached 0
};

}  // namespace test_support
