// cli/tests/upkeep/upkeep_support.h: what the upkeep commands' tests share: a
// runner that answers for the outside programs and records every call, and
// real processes whose argument lists look like voro's own (`voro daemon`,
// `voro pty-hold`), made from /bin/sh reading a script named like the word.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/runner.h"

namespace upkeep_test {

inline std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline runner::Finished exited(int code, std::string out = "") {
  runner::Finished f;
  f.code = code;
  f.out = std::move(out);
  return f;
}

// Answers every command with `answer` (exit 0 and no output when none) and
// keeps the calls; installed for the life of the object.
class FakeRunner : public runner::Runner {
 public:
  using Answer = std::function<Result<runner::Finished>(const runner::Command&)>;
  explicit FakeRunner(Answer answer = {}) : answer_(std::move(answer)), scope_(*this) {}

  Result<runner::Finished> run(const runner::Command& command) override {
    calls.push_back(command);
    return answer_ ? answer_(command) : Result<runner::Finished>(exited(0));
  }

  // Each call as one line: the program and its arguments joined by blanks.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const runner::Command& c : calls) {
      std::string line = c.program;
      for (const std::string& a : c.args) line += " " + a;
      out.push_back(line);
    }
    return out;
  }
  // The calls of one program, as lines.
  std::vector<std::string> lines_of(const std::string& program) const {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      if (line.starts_with(program + " ") || line == program) out.push_back(line);
    }
    return out;
  }

  std::vector<runner::Command> calls;

 private:
  Answer answer_;
  runner::ScopedRunner scope_;
};

// A live process whose arguments are exactly {program, word}: /bin/sh (copied
// to `program` when given) reading the script `dir/word`. It leads its own
// process group, which goes with the object, children included.
class ScriptProcess {
 public:
  ScriptProcess(const std::filesystem::path& dir, const std::string& word, const std::string& script,
                const std::filesystem::path& program = "/bin/sh") {
    std::ofstream(dir / word) << script;
    std::filesystem::path shell = program;
    if (program != "/bin/sh") {
      std::filesystem::copy_file("/bin/sh", program, std::filesystem::copy_options::overwrite_existing);
    }
    Result<runner::Child> child =
        runner::spawn({.program = shell.string(), .args = {word}, .cwd = dir, .new_session = true},
                      {runner::Stdio::Null, runner::Stdio::Pipe, -1});
    if (child) child_ = std::move(*child);
    group_ = child_.pid();
    out_ = child_.take_stdout();
    // The spawn returns while the kernel may still be laying out the new
    // program's arguments; tests look at them, so wait until they show.
    for (int i = 0; i < 500 && read("/proc/" + std::to_string(group_) + "/cmdline").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~ScriptProcess() {
    if (group_ > 0) ::kill(-group_, SIGKILL);
    child_.wait();
    if (out_ >= 0) ::close(out_);
  }
  int pid() const { return child_.pid(); }
  // The first line the script printed.
  std::string line() {
    std::string text;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  // True once the process ended (reaping it), within `limit`.
  bool ended_within(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (child_.try_wait()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  runner::Child child_;
  int group_ = -1;
  int out_ = -1;
};

}  // namespace upkeep_test
