// tests/support/live_voice_server.h: a stand-in for the live voice service: a
// WebSocket server on 127.0.0.1 that answers client events with scripted
// server events (session.started, audio and transcript deltas, delegations,
// usage, errors, closes) and records every client event and the handshake's
// Authorization header. One connection at a time; everything it sends goes
// out from the connection's own thread, in answer to a client event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

class LiveVoiceServer {
 public:
  // One answer: a text message, or a close frame with a code and reason.
  struct Reply {
    std::string text;
    std::optional<int> close_code;
    std::string close_reason;
  };

  LiveVoiceServer();
  ~LiveVoiceServer();
  LiveVoiceServer(const LiveVoiceServer&) = delete;
  LiveVoiceServer& operator=(const LiveVoiceServer&) = delete;

  // "ws://127.0.0.1:<port>/v1/live/sessions"
  std::string url() const;
  // Answers the handshake with this HTTP status instead of upgrading.
  void refuse(int status);
  // When the client sends an event of `type`, the server sends `replies`.
  void on(const std::string& type, std::vector<Reply> replies);
  static Reply event(const nlohmann::json& event) { return Reply{event.dump(), std::nullopt, {}}; }
  static Reply close(int code, std::string reason = {}) { return Reply{{}, code, std::move(reason)}; }

  std::vector<nlohmann::json> received() const;
  // When each client event arrived, in the same order.
  std::vector<std::chrono::steady_clock::time_point> arrivals() const;
  std::optional<std::string> authorization() const;
  std::vector<std::string> header_names() const;
  // Waits until the client events satisfy `done`.
  bool wait(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;                                   // guarded by mu_
  std::optional<int> refuse_;                               // guarded by mu_
  std::map<std::string, std::vector<Reply>> script_;        // guarded by mu_
  std::vector<nlohmann::json> received_;                    // guarded by mu_
  std::vector<std::chrono::steady_clock::time_point> arrivals_;  // guarded by mu_
  std::optional<std::string> authorization_;                // guarded by mu_
  std::vector<std::string> header_names_;                   // guarded by mu_
  std::vector<int> open_fds_;                               // guarded by mu_
  std::vector<std::thread> workers_;                        // guarded by mu_
};

}  // namespace test_support
