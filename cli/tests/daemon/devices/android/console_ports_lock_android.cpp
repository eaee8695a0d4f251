// The Android tests take the emulator console ports (5554 and up) and the
// machine's one adb server: two suites of the same machine (two worktrees'
// builds) would take each other's emulators. Each test process holds a lock
// on one file of the system's temporary folder while its test runs, so that
// the suites take turns instead.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

class ConsolePortsLock : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string path = (std::filesystem::temp_directory_path() / "voro-android-console-ports.lock").string();
    // Read-only: a file another user made is still there to lock.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd_, 0) << path << ": " << std::strerror(errno);
    int locked;
    do {
      locked = ::flock(fd_, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    ASSERT_EQ(locked, 0) << path << ": " << std::strerror(errno);
  }
  void TearDown() override {
    // Closing lets the lock go.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

[[maybe_unused]] ::testing::Environment* const lock = ::testing::AddGlobalTestEnvironment(new ConsolePortsLock);

}  // namespace
