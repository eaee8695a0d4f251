// tests/support/fake_docker.h: a stand-in for the Docker engine on a Unix
// socket in a test's folder, served by one thread: "/_ping", the container
// list (the query kept) and a container's log, raw, multiplexed into frames
// or chunked; or, on demand, a stall, an answer without a head, a 500 to
// everything but the ping, or a socket file nobody listens on.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class FakeDocker {
 public:
  enum class Mode { Normal, Stall, NoHeader, Error500, NoListener };
  enum class Logs { Raw, Multiplexed, Chunked };

  FakeDocker(std::filesystem::path socket, Mode mode = Mode::Normal);
  ~FakeDocker();
  FakeDocker(const FakeDocker&) = delete;
  FakeDocker& operator=(const FakeDocker&) = delete;

  const std::filesystem::path& socket() const { return socket_; }
  // The JSON array /containers/json answers.
  void set_containers(std::string json);
  // A log answer's payload: (stream, text) frames; Raw and Chunked send the
  // texts one after another.
  void set_logs(Logs form, std::vector<std::pair<int, std::string>> frames);
  // Every request target, in order.
  std::vector<std::string> targets() const;

  // Eight-byte frame header and payload, as the engine multiplexes logs.
  static std::string frame(int stream, const std::string& text);

 private:
  void serve();
  void answer(int fd);

  std::filesystem::path socket_;
  Mode mode_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::string containers_ = "[]";
  Logs logs_form_ = Logs::Raw;
  std::vector<std::pair<int, std::string>> logs_;
  std::vector<std::string> targets_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace test_support
