// fake_electron_app: a desktop app as the app-reopening tests see it. Copied
// beside a resources/app.asar, it looks like an Electron app; it runs Debian's
// headless chromium as its child on the page of FAKE_APP_URL (a titled page
// that logs a console error by default), with FAKE_APP_PROFILE as its
// profile and its own arguments passed on, so --remote-debugging-port given
// to it reaches chromium, which says its port on the shared standard error.
// SIGTERM ends chromium and then the app; SIGUSR1 makes it write the line
// "fake app: still here" to its standard error. With FAKE_APP_IGNORE_TERM=1 it
// starts nothing and ignores SIGTERM: an app that will not quit.
// Test-only: never installed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_term = 0;

void on_term(int) { g_term = 1; }

void on_usr1(int) {
  static const char kLine[] = "fake app: still here\n";
  (void)!::write(2, kLine, sizeof kLine - 1);
}

std::string env_or(const char* name, const char* otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? v : otherwise;
}

}  // namespace

int main(int argc, char** argv) {
  if (env_or("FAKE_APP_IGNORE_TERM", "") == "1") {
    ::signal(SIGTERM, SIG_IGN);
    while (true) ::pause();
  }
  struct sigaction sa {};
  sa.sa_handler = on_term;
  ::sigaction(SIGTERM, &sa, nullptr);
  struct sigaction usr1 {};
  usr1.sa_handler = on_usr1;
  ::sigaction(SIGUSR1, &usr1, nullptr);

  std::vector<std::string> args = {env_or("VORO_CHROME", "/usr/bin/chromium"),
                                   "--headless",
                                   "--no-sandbox",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-gpu",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--user-data-dir=" + env_or("FAKE_APP_PROFILE", "/tmp/fake-electron-app"),
                                   "--window-size=640,480"};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  args.push_back(env_or("FAKE_APP_URL",
                        "data:text/html,<title>Fixture App</title><h1>Notes</h1>"
                        "<button>Save</button><script>console.error('app boom')</script>"));
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) return 70;
  if (child == 0) {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGUSR1, SIG_DFL);
    ::execv(cargs[0], cargs.data());
    std::perror("fake_electron_app: exec");
    ::_exit(127);
  }
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(child, &status, 0);
    if (r == child) break;
    if (r < 0 && errno == EINTR) {
      if (g_term) ::kill(child, SIGTERM);
      continue;
    }
    break;
  }
  return g_term ? 0 : (WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}
