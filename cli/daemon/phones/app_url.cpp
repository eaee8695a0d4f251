#include "cli/daemon/phones/app_url.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "cli/daemon/runtime/settings.h"
#include "core/proto/text.h"

namespace phones {
namespace {

// The phone web app, served by Voro Cloud.
constexpr std::string_view kBuiltIn = "https://app.voro.dev";

std::string cleaned(std::string_view text) {
  text = proto::trim(text);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string app_url() {
  std::optional<std::string> given;
  if (const char* env = std::getenv("VORO_PWA_URL"); env != nullptr) {
    given = env;
  } else {
    given = settings::text("phone_app_url");
  }
  if (given) {
    std::string url = cleaned(*given);
    if (!url.empty()) return url;
  }
  return std::string(kBuiltIn);
}

}  // namespace phones
