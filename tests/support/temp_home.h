// tests/support/temp_home.h: a private VORO_HOME for one test. The folder is
// made fresh, VORO_HOME points at it while the object lives, and both are
// undone on destruction. Each CTest case runs in its own process, so changing
// the environment here touches no other test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "voro-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `text` to `relative` under the folder, making missing parents.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const;
  // The whole content of `relative` under the folder ("" when missing).
  std::string read(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

class TempHome : public TempDir {
 public:
  TempHome();
  ~TempHome();

 private:
  std::optional<std::string> old_home_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace test_support
