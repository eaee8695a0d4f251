// net/rendezvous/client.h: a registration with a rendezvous server under
// this machine's key, over which offers and answers reach other keys.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "core/unique_fd.h"

namespace net {
struct MachineKey;
}

namespace net::rendezvous {

// What the server answered the registration with: where its STUN and TURN
// servers are, and coturn credentials for this key.
struct Registration {
  std::vector<std::string> stun;
  std::vector<std::string> turn;
  std::string username;
  std::string password;
};

class Client {
 public:
  // Connects to the relay named by `url` (http://address:port), upgrades
  // and registers `key`, all within `limit`.
  static Result<std::unique_ptr<Client>> connect(std::string_view url, const MachineKey& key,
                                                  std::chrono::milliseconds limit);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& url() const { return url_; }
  const std::string& key() const { return key_; }
  const Registration& registration() const { return registration_; }

  // Sends one frame; safe from any thread.
  Result<void> send(const nlohmann::ordered_json& message);
  // The next frame other than "pong" within `limit` (zero: none). One thread
  // receives at a time.
  Result<nlohmann::ordered_json> receive(std::chrono::milliseconds limit);
  // Ends the connection; a receive waiting on it fails.
  void close();

 private:
  Client() = default;
  std::string url_;
  std::string key_;
  UniqueFd fd_;
  std::mutex write_;
  Registration registration_;
};

}  // namespace net::rendezvous
