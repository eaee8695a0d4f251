// The app's sounds on a real sound server: a chord played through the
// server output comes back through the null sink's monitor, recorded by
// parec while it plays.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/runner.h"
#include "core/unique_fd.h"
#include "menubar/sounds/player.h"
#include "menubar/sounds/server_output.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

// Reads the bytes as they are at this moment. The recorder is still writing the file, so each call
// may return more than the one before.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets an environment variable for one scope and puts the earlier state back at its end. The name
// is kept as a bare pointer, so it must outlive the object; the string literals used here do.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty when the variable was not set before, in which case the destructor removes it instead of
  // leaving an empty value.
  std::optional<std::string> old_;
};

TEST(SoundServerOutput, AChordIsHeardOnTheSinkAndALoopPlaysUntilStopped) {
  test_support::TempDir dir{"voro-menubar-sound"};
  test_support::SoundServer server{dir.path()};
  Result<void> started = server.start();
  ASSERT_TRUE(started) << started.error().text();
  // Both variables must be in place before the output is made below: the PulseAudio client reads
  // them to choose its server and sink.
  ScopedEnv address("PULSE_SERVER", server.address());
  ScopedEnv sink("PULSE_SINK", server.sink());

  const std::filesystem::path recorded = dir.path() / "monitor.raw";
  UniqueFd out(::open(recorded.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_GE(out.get(), 0);
  runner::Command record{.program = "parec",
                         .args = {"--device=" + server.sink() + ".monitor", "--format=s16le", "--rate=48000",
                                  "--channels=2", "--raw", "--latency-msec=20"},
                         .env = server.client_env()};
  runner::SpawnOptions options;
  options.out_fd = out.get();
  Result<runner::Child> parec = runner::spawn(record, options);
  ASSERT_TRUE(parec) << parec.error().text();
  // Ends the recorder even when an ASSERT returns early. It is declared after the child it refers
  // to, so it is destroyed first, and the wait reaps the process.
  struct Ender {
    runner::Child& child;
    ~Ender() {
      child.kill(SIGTERM);
      child.wait();
    }
  } ender{*parec};

  std::unique_ptr<sounds::Output> output = sounds::server_output(nullptr);
  ASSERT_TRUE(output) << "no sound server answered";
  sounds::Player player(std::move(output));
  player.run(sounds::Chord{{{sound::Timbre::Marimba, -0.4f}, {sound::Timbre::Glass, 0}, {sound::Timbre::Harp, 0.4f}}});
  // The recording grows while the chord sounds, so its peak is polled. Silence stays far below -40
  // dBFS, which is a hundredth of full scale.
  EXPECT_TRUE(test_support::wait_until([&] { return test_support::peak_dbfs(read_file(recorded)) > -40.0; }, test_support::kPatience))
      << "loudest: " << test_support::peak_dbfs(read_file(recorded)) << " dBFS";

  // The sea loops past its own length only while it plays.
  std::atomic<bool> rendered{false};
  player.sea().want(0, [&] { rendered = true; }, 0.5f);
  ASSERT_TRUE(test_support::wait_until([&] { return rendered.load(); }));
  player.sea().tick(1);
  ASSERT_TRUE(player.sea().loaded());
  // The fade in began at 0 and lasts 3 s, so this tick is its last.
  player.sea().tick(3000);
  EXPECT_FALSE(player.sea().fading());
  // Drops the loop at once, with no fade and no further tick.
  player.sea().silence();
  EXPECT_FALSE(player.sea().loaded());
}

}  // namespace
