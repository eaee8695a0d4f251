// voro-ai: the desktop helper. One subcommand per run; JSON lines in and out.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "desktop-helper/commands.h"
#include "desktop-helper/legacy.h"
#include "desktop-helper/out.h"
#include "desktop-helper/selftest.h"

int main(int argc, char** argv) {
  // A reader that goes away makes a write fail (and the helper end quietly)
  // instead of killing it.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string command = args.empty() ? std::string() : args.front();
  if (!args.empty()) args.erase(args.begin());

  if (command == "dictate" || command == "live") voro_ai::later();
  if (command == "format") voro_ai::format();
  if (command == "transcribe") voro_ai::transcribe(args);
  if (command == "openrouter") voro_ai::catalog(args);
  if (command == "local") voro_ai::local(args);
  if (command == "permissions" || command == "context" || command == "capture" || command == "record" ||
      command == "window") {
    voro_ai::later();
  }
  if (command == "legacy-keychain") legacy::run(args);
  if (command == "render" || command == "artifacts" || command == "image") voro_ai::later();
  if (command == "selftest") {
    selftest::run();
    return 0;
  }
  std::fputs((voro_ai::usage() + "\n").c_str(), stderr);
  return 64;
}
