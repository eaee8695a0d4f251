// voro-ai: the desktop helper. One subcommand per run; JSON lines in and out.
#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-helper/access.h"
#include "desktop-helper/artifact_hub.h"
#include "desktop-helper/capture.h"
#include "desktop-helper/commands.h"
#include "desktop-helper/context.h"
#include "desktop-helper/dictation.h"
#include "desktop-helper/image_command.h"
#include "desktop-helper/legacy.h"
#include "desktop-helper/live.h"
#include "desktop-helper/record.h"
#include "desktop-helper/render.h"
#include "desktop-helper/selftest.h"
#include "desktop-helper/window.h"

namespace {

using voro_ai::Args;

struct Subcommand {
  std::string_view name;
  // Ends the process itself, except the self-check, which returns on success.
  void (*run)(const Args& args);
};

// The subcommands in the order they are matched (exact, case-sensitive).
const Subcommand kSubcommands[] = {
    {"dictate", dictation::command},
    {"live", live::command},
    {"format", [](const Args&) { voro_ai::format(); }},
    {"transcribe", voro_ai::transcribe},
    {"openrouter", voro_ai::catalog},
    {"local", voro_ai::local},
    {"permissions", permissions::command},
    {"context", front_context::run},
    {"capture", capture::run},
    {"record", record::run},
    {"window", window_command::run},
    {"legacy-keychain", legacy::run},
    {"render", render::run},
    {"artifacts", artifacts::run},
    {"image", image_command::run},
    {"selftest", [](const Args&) { selftest::run(); }},
};

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away makes a write fail (and the helper end quietly)
  // instead of killing it.
  ::signal(SIGPIPE, SIG_IGN);
  Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string command = args.empty() ? std::string() : args.front();
  if (!args.empty()) args.erase(args.begin());
  for (const Subcommand& sub : kSubcommands) {
    if (sub.name != command) continue;
    sub.run(args);
    return 0;
  }
  std::fputs((voro_ai::usage() + "\n").c_str(), stderr);
  return 64;
}
