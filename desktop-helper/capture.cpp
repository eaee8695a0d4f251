/*
 * Takes one screen capture from selection to result and then ends the process through
 * helper::finish. The normal path reads two input lines, lets the user pick what to capture, runs
 * the editor on the image and acts on the stored outcome: send, copy or cancel. With --preview and
 * two paths it draws the editor with sample marks into picture files instead, without a window or
 * microphone. Results are emitted as named events; the exit code is 0 for success and for a
 * cancel, 1 for a failure and 2 when screen access is denied.
 */
#include "desktop-helper/capture.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "desktop-helper/captures.h"
#include "desktop-helper/clipboard.h"
#include "desktop-helper/editor.h"
#include "desktop-helper/editor_window.h"
#include "desktop-helper/images.h"
#include "desktop-helper/input.h"
#include "desktop-helper/out.h"
#include "desktop-helper/picker.h"
#include "desktop-helper/platform/linux/cairo_lib.h"
#include "desktop-helper/platform/screen.h"
#include "desktop-helper/shots.h"
#include "desktop-helper/voice.h"

namespace capture {
namespace {

using helper::Json;
namespace out = helper::out;

// The picture at most `max_width` wide (0: as it is), as PNG in `path`.
bool write_png(const images::Picture& picture, const std::string& path, int max_width) {
  std::optional<images::Picture> scaled;
  const images::Picture* shown = &picture;
  if (max_width > 0 && picture.w > max_width) {
    // Keeps the proportions but at least one row: 4000×1 shrunk to 1000 wide would otherwise round
    // to a height of 0.
    const int h = std::max(1, int(std::lround(double(picture.h) * max_width / picture.w)));
    scaled = images::render(picture, max_width, h, false, picture.opaque);
    if (!scaled) return false;
    shown = &*scaled;
  }
  std::optional<std::string> png = images::png(*shown);
  // Mode 0600 lets only the owner read the file, since a screenshot may show private things.
  return png && images::write_atomically(path, *png, 0600);
}

// The editor drawn into a picture of its window's size.
std::optional<images::Picture> snapshot(editor::Editor& e) {
  const int w = int(e.width()), h = int(e.height());
  images::Picture p;
  p.w = w;
  p.h = h;
  // Cairo sets its own row alignment, so the stride must come from it rather than from w * 4.
  p.stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
  p.pixels.assign(std::size_t(p.stride) * std::size_t(h), 0);
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(p.pixels.data(), CAIRO_FORMAT_ARGB32, p.w, p.h, p.stride);
  cairo_t* cr = cairo_create(s);
  e.draw(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // Finishes pending drawing into p.pixels, which the surface only borrows; the buffer must not
  // move before the surface is destroyed.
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
  // Read now because the image is moved into the editor below.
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
  // The write stands before `&& ok`, so the composed picture is written even when the window's
  // picture failed, and one failure still makes the whole result fail.
  if (std::optional<images::Picture> composed = e.canvas().composed())
    ok = write_png(*composed, composed_path(out_path), 0) && ok;
  out::emit("preview", {{"ok", ok}});
  helper::finish(ok ? 0 : 1);
}

[[noreturn]] void outcome(const editor::Outcome& o) {
  using Kind = editor::Outcome::Kind;
  if (o.kind == Kind::Cancel) {
    out::emit("cancel");
    helper::finish(0);
  }
  const std::string path = captures::free_name(captures::today(), captures::stamp() + ".png").string();
  // A copy is saved to a file as well. Only sending depends on it, because the receiver gets the
  // path and not the picture.
  const bool saved = write_png(o.image, path, kSavedWidth);
  if (o.kind == Kind::Send) {
    if (!saved) {
      out::error("Não consegui salvar a captura.");
      helper::finish(1);
    }
    // Without a chosen target the key is still present, as null.
    out::emit("capture", {{"path", path}, {"comment", o.comment}, {"target", o.target ? Json(*o.target) : Json()}});
    helper::finish(0);
  }
  // The clipboard gets the whole picture, whatever became of the file.
  if (std::optional<std::string> png = images::png(o.image)) {
    if (!clipboard::serve_png(std::move(*png))) out::debug([] { return std::string("the clipboard was not taken"); });
  }
  out::emit("copied", {{"path", path}});
  helper::finish(0);
}

[[noreturn]] void capture() {
  // The two lines are told apart by position alone: the credential first, then the context.
  std::optional<std::string> credential = input::read_line();
  std::optional<std::string> context_line = input::read_line();
  std::optional<Json> context = context_line ? helper::json_text::object(*context_line) : std::nullopt;
  // A missing or malformed context becomes an empty object, so the capture goes on without it.
  if (!context) context = Json::object();
  // Checked before the picker opens, so the user is not asked to select something that cannot be
  // captured.
  if (!screen::screen_access()) {
    out::emit("state", {{"state", "denied"}, {"what", "tela"}});
    helper::finish(2);
  }
  std::vector<captures::Target> targets = captures::targets(&*context);
  // Shared by the dictation and the editor window's loop, so both must get this same object.
  editor_window::Inbox inbox;
  auto voice = std::make_shared<voice::Dictation>(credential.value_or("{\"t\":\"auth\",\"mode\":\"own\"}"),
                                                  voice_context(*context), inbox);
  // The editor opens on the monitor the pointer was on when it all began.
  const std::optional<geometry::Rect> monitor = editor_window::pointer_monitor();
  std::optional<picker::Pick> pick = picker::pick(kHint);
  if (!pick) {
    out::emit("cancel");
    helper::finish(0);
  }
  std::optional<images::Picture> image = shots::picked(*pick);
  if (!image) {
    out::error("Não consegui capturar a tela.");
    helper::finish(1);
  }
  editor::Editor e(std::move(*image), std::move(targets), voice);
  std::optional<editor::Outcome> result;
  // Only stores the outcome; saving, emitting and exiting wait until the editor's loop has
  // returned.
  e.done = [&result](editor::Outcome o) { result = std::move(o); };
  if (!editor_window::run(e, monitor, inbox) || !result) {
    // The display went away under the editor: nothing was sent.
    out::emit("cancel");
    helper::finish(0);
  }
  outcome(*result);
}

}  // namespace

// Positions are fractions of the picture, so the marks fit any size: on 1000×500 the box runs from
// (100, 110) to (460, 220), counted from the bottom-left.
std::vector<annotate::Mark> sample_marks(double w, double h) {
  using annotate::Kind;
  return {
      {Kind::Blur, {0.28 * w, 0.66 * h}, {0.62 * w, 0.72 * h}, ""},
      {Kind::Box, {0.10 * w, 0.22 * h}, {0.46 * w, 0.44 * h}, ""},
      {Kind::Arrow, {0.70 * w, 0.18 * h}, {0.48 * w, 0.32 * h}, ""},
      {Kind::Text, {0.56 * w, 0.62 * h}, {0, 0}, "Some ao clicar"},
  };
}

// Copies just the known keys, and only when their type is right. One entry that is not a string
// drops the whole vocabulary, while an empty list is kept.
Json voice_context(const Json& context) {
  Json out = Json::object();
  if (!context.is_object()) return out;
  for (const char* key : {"project", "agent"}) {
    if (auto p = context.find(key); p != context.end() && p->is_string()) out[key] = *p;
  }
  if (auto v = context.find("vocabulary"); v != context.end() && v->is_array() &&
      std::all_of(v->begin(), v->end(), [](const Json& x) { return x.is_string(); })) {
    out["vocabulary"] = *v;
  }
  return out;
}

// Replaces each ".png" in the path, not just the last: "a.png" gives "a-composta.png". A path
// without it comes back unchanged, so the preview needs a .png name to get two separate files.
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
    // preview does not return, so the break is reached only when fewer than two paths follow the
    // flag; a normal capture then starts.
    if (i + 2 < args.size()) preview(args[i + 1], args[i + 2]);
    break;
  }
  capture();
}

}  // namespace capture
