// desktop-helper/tests/voice_run.h: a running voro-ai that a test talks to
// while it runs: command lines in, output lines collected as they come, a
// wait on a condition over them; the process is killed when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runner.h"

namespace helper_test {

class Running {
 public:
  // Starts voro-ai in `home` (HOME and VORO_HOME) with the test's environment
  // changes; model keys, the fixture and debugging are unset unless given.
  Running(const std::filesystem::path& home, const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  void send(const std::string& line);
  void close_input();
  // Waits until some line (parsed) satisfies `want`; false after `limit`.
  bool wait_for(const std::function<bool(const nlohmann::json&)>& want,
                std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits for the exit (killing it after `limit`); its code, -1 if killed.
  int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::vector<nlohmann::json> lines() const;
  std::string err() const;

 private:
  void read_loop(int fd);

  runner::Child child_;
  int in_ = -1;
  std::thread reader_;
  std::filesystem::path err_file_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> lines_;  // guarded by mu_
  bool ended_ = false;                 // guarded by mu_
  std::optional<int> code_;
};

// The "t" and "state" of a line, "t" alone for other kinds: "state:listening".
std::string kind(const nlohmann::json& line);

}  // namespace helper_test
