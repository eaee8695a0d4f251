// net/rendezvous/server.h: the rendezvous server (frames.h). It keeps one
// connection per registered key and passes offers and answers between them;
// it runs as `voro-rendezvous` beside coturn, and inside tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace net::rendezvous {

struct ServerConfig {
  std::vector<std::string> stun;  // "address:port" of the STUN servers
  std::vector<std::string> turn;  // and of the TURN servers
  std::string secret;             // coturn's static-auth-secret
  std::chrono::seconds credential_life{24 * 3600};
  // A registered client that sends nothing for this long (it pings) is dropped.
  std::chrono::milliseconds idle{std::chrono::seconds(90)};
  std::chrono::milliseconds handshake{std::chrono::seconds(10)};
  std::size_t max_clients = 1024;
  // Tests only: offers addressed to the first key go to the second.
  std::map<std::string, std::string> misroute;
};

class Server {
 public:
  // Listens on `address` ("ip:port"; port 0 picks one). `log` gets one line
  // per client closed for a fault; it is called from the server's threads.
  static Result<std::unique_ptr<Server>> start(std::string_view address, ServerConfig config,
                                                std::function<void(const std::string&)> log);
  ~Server();  // closes every connection and waits for the server's threads
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // How many keys are registered now.
  std::size_t registered() const;

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace net::rendezvous
