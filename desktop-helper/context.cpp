#include "desktop-helper/context.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "desktop-helper/captures.h"
#include "desktop-helper/images.h"
#include "desktop-helper/out.h"
#include "desktop-helper/platform/screen.h"
#include "desktop-helper/text.h"
#include "desktop-helper/window.h"

namespace front_context {
namespace {

using helper::Json;

constexpr int kShotWidth = 1600;

// The window's picture as a PNG at most 1600 pixels wide.
bool shoot(std::uint32_t window, const std::string& path) {
  screen::Image image;
  if (screen::shot(window, image) != screen::Capture::Ok) return false;
  images::Picture picture{image.w, image.h, image.stride, true, std::move(image.bgrx)};
  for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 0xff;
  if (picture.w > kShotWidth) {
    const int h = std::max(1, int(std::lround(double(picture.h) * kShotWidth / picture.w)));
    std::optional<images::Picture> smaller = images::render(picture, kShotWidth, h, false, true);
    if (!smaller) return false;
    picture = std::move(*smaller);
  }
  std::optional<std::string> png = images::png(picture);
  return png && images::write_atomically(path, *png, 0600);
}

}  // namespace

void run(const std::vector<std::string>& args) {
  std::optional<std::string> shot;
  if (auto it = std::find(args.begin(), args.end(), "--shot"); it != args.end() && it + 1 != args.end()) shot = *(it + 1);
  if (shot && *shot == "auto") shot = captures::free_name(captures::today(), captures::stamp() + "-janela.png").string();
  const screen::Front front = screen::front();
  Json context = {{"app", front.app}};
  if (front.found) {
    context["bundle"] = front.bundle;
    if (!front.trusted) {
      context["trusted"] = false;
    } else {
      if (!front.title.empty()) context["title"] = front.title;
      if (!front.url.empty()) context["url"] = front.url;
      if (!helper_text::trim(front.selection).empty()) context["selection"] = front.selection;
      if (front.line && *front.line >= 0 && context.contains("title")) context["line"] = *front.line + 1;
    }
    if (shot && screen::screen_access() && shoot(front.window, *shot)) context["shot"] = *shot;
  }
  window_command::emit("context", context);
  helper::finish(0);
}

}  // namespace front_context
