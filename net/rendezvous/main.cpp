// voro-rendezvous: the rendezvous server, run beside coturn. It reads
// coturn's static-auth-secret from a file, never from its arguments, where
// any user of the machine could read it.
//   voro-rendezvous --listen ADDR:PORT [--stun ADDR:PORT]... [--turn ADDR:PORT]... --secret-file PATH
//                   [--misroute FROM=TO]...   (tests only)
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/versioned.h"
#include "net/rendezvous/server.h"

namespace {

int usage() {
  std::fputs(
      "usage: voro-rendezvous --listen ADDR:PORT [--stun ADDR:PORT]... [--turn ADDR:PORT]... --secret-file PATH\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen;
  std::string secret_file;
  net::rendezvous::ServerConfig config;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--listen") {
      listen = value;
    } else if (arg == "--stun") {
      config.stun.push_back(value);
    } else if (arg == "--turn") {
      config.turn.push_back(value);
    } else if (arg == "--secret-file") {
      secret_file = value;
    } else if (arg == "--misroute") {
      const std::size_t eq = value.find('=');
      if (eq == std::string::npos) return usage();
      config.misroute[value.substr(0, eq)] = value.substr(eq + 1);
    } else {
      return usage();
    }
  }
  if (listen.empty() || secret_file.empty()) return usage();
  Result<std::optional<std::string>> secret = versioned::read_file(secret_file);
  if (!secret || !*secret) {
    std::fprintf(stderr, "voro-rendezvous: could not read the secret file %s\n", secret_file.c_str());
    return 1;
  }
  config.secret = **secret;
  while (!config.secret.empty() && (config.secret.back() == '\n' || config.secret.back() == '\r')) {
    config.secret.pop_back();
  }

  // SIGTERM and SIGINT end the server through sigwait, so the threads
  // started below must not take them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Result<std::unique_ptr<net::rendezvous::Server>> server = net::rendezvous::Server::start(
      listen, std::move(config), [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  if (!server) {
    std::fprintf(stderr, "voro-rendezvous: %s\n", server.error().text().c_str());
    return 1;
  }
  std::fprintf(stdout, "listening on port %u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  server->reset();
  return 0;
}
