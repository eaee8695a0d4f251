// tests/support/sound_server.h: a real sound server for a test, on a private
// socket with a null sink, so that what is played into the sink comes back
// through its monitor. Ended when the object goes.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "core/runner.h"

namespace test_support {

class SoundServer {
 public:
  // `dir` holds the server's socket, runtime and state; `sink` names the null sink.
  explicit SoundServer(std::filesystem::path dir, std::string sink = "vorotest");
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Starts the server and waits until it answers. (Result<void>, not Status:
  // Xlib, included beside it in some tests, defines Status as a macro.)
  Result<void> start();

  const std::string& socket() const { return socket_; }
  const std::string& sink() const { return sink_; }
  // PULSE_SERVER for a client.
  std::string address() const { return "unix:" + socket_; }
  // The environment `pactl`, `parec` and `paplay` run in against it.
  runner::Env client_env() const;

 private:
  std::filesystem::path dir_;
  std::string sink_, socket_;
  std::optional<runner::Child> server_;
};

// The loudest sample of a raw recording (16-bit little-endian, what
// `parec` writes by default), in dB of full scale; -200 for silence.
double peak_dbfs(const std::string& raw);

}  // namespace test_support
