#include "tests/support/sound_server.h"

#include <csignal>

#include "tests/support/wait.h"

namespace test_support {

SoundServer::SoundServer(std::filesystem::path dir, std::string sink)
    : dir_(std::move(dir)), sink_(std::move(sink)), socket_((dir_ / "native").string()) {}

SoundServer::~SoundServer() {
  if (!server_) return;
  server_->kill(SIGTERM);
  server_->wait();
}

Result<void> SoundServer::start() {
  runner::Env env = {{"HOME", dir_.string()},
                     {"XDG_RUNTIME_DIR", dir_.string()},
                     {"PULSE_RUNTIME_PATH", (dir_ / "run").string()},
                     {"PULSE_STATE_PATH", (dir_ / "state").string()},
                     {"PATH", "/usr/bin:/bin"}};
  runner::Command command{.program = "pulseaudio",
                          .args = {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                   "--disable-shm=yes", "--log-target=stderr", "-L",
                                   "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1", "-L",
                                   "module-null-sink sink_name=" + sink_ + " rate=48000"},
                          .env = env};
  Result<runner::Child> child = runner::spawn(command, {});
  if (!child) return std::move(child).error();
  server_ = std::move(*child);
  const bool answered = wait_until(
      [&] {
        runner::Command info{.program = "pactl", .args = {"info"}, .env = client_env()};
        info.timeout = std::chrono::seconds(5);
        Result<runner::Finished> ran = runner::run(info);
        return ran && ran->code == 0;
      },
      kPatience);
  if (!answered) return Error("the sound server did not answer");
  return {};
}

runner::Env SoundServer::client_env() const {
  return {{"HOME", dir_.string()}, {"PULSE_SERVER", address()}, {"PATH", "/usr/bin:/bin"}};
}

}  // namespace test_support
