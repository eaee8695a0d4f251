// desktop-helper/tests/helper_run.h: runs the built voro-ai as a caller
// would: arguments, standard input, an environment of the test's own (a
// private HOME and VORO_HOME, no model keys), its output and exit code.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace helper_test {

struct Ran {
  int code = -1;  // the exit code; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// The environment changes of one run: a value sets, none removes.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A private home for runs of the helper: HOME and VORO_HOME point into it.
class Home {
 public:
  Home();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path voro_home() const { return dir_.path() / ".voro"; }
  // Stores `value` as the secret `name` (folder 0700, file 0600).
  void secret(const std::string& name, const std::string& value) const;
  // Runs voro-ai; the process is killed when it runs past a minute.
  Ran run(const std::vector<std::string>& args, const std::string& input = "", const EnvChanges& env = {}) const;

 private:
  test_support::TempDir dir_{"voro-ai-test"};
};

}  // namespace helper_test
