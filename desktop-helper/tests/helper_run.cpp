/*
 * Starts the helper in a child process with an environment rebuilt for each run, then gathers its
 * output and exit code. A separate thread feeds standard input while the calling thread drains
 * standard output under a deadline, so a child that prints before it has read everything does not
 * deadlock the run. Standard error goes to a file in the private home, read back once the child
 * has ended.
 */
#include "desktop-helper/tests/helper_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/runner.h"
#include "core/unique_fd.h"

extern char** environ;

namespace helper_test {

Home::Home() { std::filesystem::create_directories(voro_home()); }

void Home::secret(const std::string& name, const std::string& value) const {
  const std::filesystem::path dir = voro_home() / "secrets";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  const std::filesystem::path file = dir / name;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, value.data(), value.size());
  ::close(fd);
}

Ran Home::run(const std::vector<std::string>& args, const std::string& input, const EnvChanges& changes) const {
  std::map<std::string, std::optional<std::string>> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string pair = *e;
    std::size_t eq = pair.find('=');
    if (eq != std::string::npos) env[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  // Erased before `changes` is applied, so the tester's own keys stay out of the child while a
  // test can still set these names.
  for (const char* name : {"OPENROUTER_API_KEY", "OPENAI_API_KEY", "VORO_OPENROUTER_BASE", "VORO_AI_FIXTURE",
                           "VORO_AI_DEBUG"}) {
    env.erase(name);
  }
  env["HOME"] = root().string();
  env["VORO_HOME"] = voro_home().string();
  for (const auto& [name, value] : changes) env[name] = value;
  runner::Env pairs;
  for (const auto& [name, value] : env) {
    // A name without a value is skipped here, which is how a change removes an inherited variable.
    if (value) pairs.emplace_back(name, *value);
  }

  const std::filesystem::path err_file = root() / ".stderr";
  UniqueFd err(::open(err_file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  runner::SpawnOptions options;
  options.in = runner::Stdio::Pipe;
  options.out = runner::Stdio::Pipe;
  options.err_fd = err.get();
  runner::Command command{.program = VORO_AI, .args = args, .env = pairs};
  Result<runner::Child> child = runner::spawn(command, options);
  Ran ran;
  if (!child) {
    ran.err = child.error().text();
    return ran;
  }
  UniqueFd in(child->take_stdin());
  UniqueFd out(child->take_stdout());
  // The thread owns the write end: resetting it gives the child its end of input.
  std::thread writer([fd = std::move(in), input]() mutable {
    (void)runner::write_stdin(fd.get(), input);
    fd.reset();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      child->kill(SIGKILL);
      break;
    }
    pollfd p{out.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout or failed poll returns to the deadline check, which kills the child.
    if (ready <= 0) continue;
    ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ran.out.append(buf, std::size_t(n));
  }
  out.reset();
  int status = child->wait();
  writer.join();
  // A child ended by a signal, as at the deadline, keeps -1.
  if (status >= 0 && WIFEXITED(status)) ran.code = WEXITSTATUS(status);
  std::ifstream err_in(err_file, std::ios::binary);
  ran.err.assign(std::istreambuf_iterator<char>(err_in), std::istreambuf_iterator<char>());
  return ran;
}

}  // namespace helper_test
