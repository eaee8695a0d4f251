/*
 * Runs pulseaudio as a child process whose files, environment and socket all lie in one folder,
 * and measures how loud a recording is. A start spawns the server, then asks it through pactl
 * until it answers; the destructor ends it. Clients reach it only with the environment made here,
 * which names the socket.
 */
#include "tests/support/sound_server.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>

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
  // "-n" skips the default startup script, so only the two modules named here are loaded.
  // Undaemonized, the server stays the child that the destructor signals.
  runner::Command command{.program = "pulseaudio",
                          .args = {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                   "--disable-shm=yes", "--log-target=stderr", "-L",
                                   "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1", "-L",
                                   "module-null-sink sink_name=" + sink_ + " rate=48000"},
                          .env = env};
  Result<runner::Child> child = runner::spawn(command, {});
  if (!child) return std::move(child).error();
  // Kept before the wait, so that a server that never answers is still ended by the destructor.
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

double peak_dbfs(const std::string& raw) {
  int peak = 0;
  // Bytes 00 40 make 0x4000, 16384, about -6 dB. An odd last byte is left out.
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(raw[i]) |
                                             static_cast<unsigned char>(raw[i + 1]) << 8);
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  // Silence is set apart because the logarithm of zero is minus infinity.
  return peak == 0 ? -200.0 : 20.0 * std::log10(peak / 32768.0);
}

}  // namespace test_support
