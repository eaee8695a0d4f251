// tests/support/sshd_lab.h: Debian's sshd for a test or a benchmark, on an
// address of its own (127.0.0.1 or a lab namespace's), never port 22, and
// with nothing of the machine's own: it runs in a private mount namespace
// that sees a copy of /etc/passwd adding the user "vtest" (its home a
// temporary folder it owns), the lab's own host keys and config, and a
// /run of its own. The `ssh` and `scp` wrappers in bin() come first on a
// PATH and add -F with the lab's key, port and known-hosts files, so root's
// ~/.ssh and /etc/ssh are never read. Needs root; everything goes with it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace test_support {

// Why the lab's sshd cannot run here, as a sentence; none when it can.
std::optional<std::string> sshd_lab_unavailable();

struct SshdOptions {
  std::string address = "127.0.0.1";
  int port = 2222;
  std::string ns;  // a network namespace to run in (ip netns); "" for ours
  std::string extra_config;  // more sshd_config lines, such as SetEnv
  // Files bound over others in sshd's private mount namespace (the file,
  // then the path it covers), as /etc/passwd is: its logins see them.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> binds;
};

class SshdLab {
 public:
  static Result<std::unique_ptr<SshdLab>> start(SshdOptions options);
  ~SshdLab();
  SshdLab(const SshdLab&) = delete;
  SshdLab& operator=(const SshdLab&) = delete;

  // The folder of the `ssh` and `scp` wrappers.
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  // vtest's home, as the sshd side sees it.
  const std::filesystem::path& home() const { return home_; }
  const std::string& address() const { return options_.address; }
  int port() const { return options_.port; }
  static constexpr const char* kUser = "vtest";
  static constexpr uid_t kUid = 4242;

 private:
  SshdLab() = default;
  Result<void> build();

  SshdOptions options_;
  TempDir dir_{"voro-sshd"};
  std::filesystem::path home_;
  std::unique_ptr<runner::Child> sshd_;
};

}  // namespace test_support
