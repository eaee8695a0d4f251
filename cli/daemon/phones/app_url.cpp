#include "cli/daemon/phones/app_url.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "cli/daemon/runtime/settings.h"

namespace phones {
namespace {

// The phone web app, served by Voro Cloud.
constexpr std::string_view kBuiltIn = "https://app.voro.dev";

std::string cleaned(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  text = text.substr(start, text.find_last_not_of(kSpace) - start + 1);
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
