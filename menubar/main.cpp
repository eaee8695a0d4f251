// voro-menubar: the tray app that follows the daemon, shows the agents,
// the next routines and keep-awake, and revives the daemon while agents live.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/crash.h"
#include "core/i18n.h"
#include "menubar/app/run.h"

int main(int argc, char** argv) {
  crash::install("voro-menubar");
  // A daemon or a launched program that went away must not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  i18n::follow_settings();
  Status ran = mac::run(argc, argv);
  int code = 0;
  if (!ran) {
    std::cerr << "voro-menubar: " << ran.error().text() << "\n";
    code = 1;
  }
  // The event thread runs on until the end: leave without tearing down the
  // objects it may still use.
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(code);
}
