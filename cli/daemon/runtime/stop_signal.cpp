#include "cli/daemon/runtime/stop_signal.h"

#include <signal.h>

#include <atomic>

namespace vorod {
namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set inside a signal handler");

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Restarting keeps the other threads' blocking calls from failing with EINTR
  // just because a stop was asked for.
  action.sa_flags = SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

}  // namespace

void on_signal(int) { g_stop.exchange(true); }

void install_signal_handlers() {
  set_handler(SIGTERM, on_signal);
  set_handler(SIGINT, on_signal);
  set_handler(SIGHUP, SIG_IGN);
  set_handler(SIGPIPE, SIG_IGN);
}

bool stop_requested() { return g_stop.load(); }

void reset_child_signals() {
  for (int sig : {SIGHUP, SIGPIPE, SIGTERM, SIGINT}) set_handler(sig, SIG_DFL);
}

}  // namespace vorod
