#include "desktop-helper/capture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "desktop-helper/captures.h"
#include "desktop-helper/editor.h"
#include "desktop-helper/images.h"
#include "desktop-helper/out.h"

namespace capture {
namespace {

using helper::Json;
namespace out = helper::out;

// The picture at most `max_width` wide (0: as it is), as PNG in `path`.
bool write_png(const images::Picture& picture, const std::string& path, int max_width) {
  std::optional<images::Picture> scaled;
  const images::Picture* shown = &picture;
  if (max_width > 0 && picture.w > max_width) {
    const int h = std::max(1, int(std::lround(double(picture.h) * max_width / picture.w)));
    scaled = images::render(picture, max_width, h, false, picture.opaque);
    if (!scaled) return false;
    shown = &*scaled;
  }
  std::optional<std::string> png = images::png(*shown);
  return png && images::write_atomically(path, *png, 0600);
}

// The editor drawn into a picture of its window's size.
std::optional<images::Picture> snapshot(editor::Editor& e) {
  const int w = int(e.width()), h = int(e.height());
  images::Picture p;
  p.w = w;
  p.h = h;
  p.stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
  p.pixels.assign(std::size_t(p.stride) * std::size_t(h), 0);
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(p.pixels.data(), CAIRO_FORMAT_ARGB32, p.w, p.h, p.stride);
  cairo_t* cr = cairo_create(s);
  e.draw(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  if (!ok) return std::nullopt;
  return p;
}

[[noreturn]] void preview(const std::string& in, const std::string& out_path) {
  std::optional<images::Picture> image = images::load(in);
  if (!image) {
    out::error("Não consegui ler " + in + ".");
    helper::finish(1);
  }
  const double w = image->w, h = image->h;
  std::vector<captures::Target> targets = {{"orchestrator", "Orquestrador · loja"}, {"agent", "Codex · Login Google"}};
  // A voice that is never started: the microphone shows as it would.
  struct Silent : editor::Voice {
    bool start(std::function<void(const std::string&)>) override { return false; }
    void stop() override {}
    void cancel() override {}
  };
  editor::Editor e(std::move(*image), std::move(targets), std::make_shared<Silent>());
  e.resize(1000, 700);
  e.fill(sample_marks(w, h), "O botão de pagar some quando a tela é estreita");
  bool ok = false;
  if (std::optional<images::Picture> window = snapshot(e)) ok = write_png(*window, out_path, 0);
  if (std::optional<images::Picture> composed = e.canvas().composed())
    ok = write_png(*composed, composed_path(out_path), 0) && ok;
  out::emit("preview", {{"ok", ok}});
  helper::finish(ok ? 0 : 1);
}

}  // namespace

std::vector<annotate::Mark> sample_marks(double w, double h) {
  using annotate::Kind;
  return {
      {Kind::Blur, {0.28 * w, 0.66 * h}, {0.62 * w, 0.72 * h}, ""},
      {Kind::Box, {0.10 * w, 0.22 * h}, {0.46 * w, 0.44 * h}, ""},
      {Kind::Arrow, {0.70 * w, 0.18 * h}, {0.48 * w, 0.32 * h}, ""},
      {Kind::Text, {0.56 * w, 0.62 * h}, {0, 0}, "Some ao clicar"},
  };
}

Json voice_context(const Json& context) {
  Json out = Json::object();
  if (!context.is_object()) return out;
  if (auto p = context.find("project"); p != context.end() && p->is_string()) out["project"] = *p;
  if (auto v = context.find("vocabulary"); v != context.end() && v->is_array() &&
      std::all_of(v->begin(), v->end(), [](const Json& x) { return x.is_string(); })) {
    out["vocabulary"] = *v;
  }
  return out;
}

std::string composed_path(const std::string& out_path) {
  std::string result;
  const std::string from = ".png";
  std::size_t at = 0;
  for (std::size_t found; (found = out_path.find(from, at)) != std::string::npos; at = found + from.size()) {
    result.append(out_path, at, found - at);
    result += "-composta.png";
  }
  result.append(out_path, at, std::string::npos);
  return result;
}

void run(const voro_ai::Args& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--preview") continue;
    if (i + 2 < args.size()) preview(args[i + 1], args[i + 2]);
    break;
  }
  voro_ai::later();
}

}  // namespace capture
