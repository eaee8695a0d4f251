#include "desktop-helper/access.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "desktop-helper/platform/screen.h"
#include "desktop-helper/platform/sound_io.h"
#include "desktop-helper/platform/speech.h"

namespace permissions {
namespace {

[[noreturn]] void usage() {
  std::fputs("uso: voro-ai permissions [request microfone|tela|acessibilidade]\n", stderr);
  helper::finish(64);
}

}  // namespace

bool microphone() { return sound_io::microphone() != nullptr; }

helper::Json status() {
  helper::Json s = helper::Json::object();
  s["acessibilidade"] = screen::ax_access() ? "granted" : "missing";
  s["fala"] = speech::authorized() ? "granted" : "denied";
  s["microfone"] = microphone() ? "granted" : "denied";
  s["tela"] = screen::screen_access() ? "granted" : "missing";
  return s;
}

void command(const std::vector<std::string>& args) {
  if (!args.empty() && args.front() == "request") {
    if (args.size() < 2) usage();
    const std::string& target = args[1];
    // Nothing to ask on this platform: the answer is the state as it is.
    if (target != "microfone" && target != "tela" && target != "acessibilidade") usage();
  }
  helper::out::emit("permissions", {{"status", status()}});
  helper::finish(0);
}

}  // namespace permissions
