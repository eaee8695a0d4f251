/*
 * Plays the part of a window by appending JSON lines to a log and redrawing a picture. The steps
 * in open that can fail come before the surface is built, so a DumpSurface that exists has its log
 * open. The frame and visibility are only remembered, then stamped into later records; failed
 * writes are reported on stderr and the caller carries on.
 */
#include "menubar/island/controller/dump_surface.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "menubar/island/draw/animator.h"
#include "menubar/island/draw/render.h"

namespace island {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

Result<std::unique_ptr<DumpSurface>> DumpSurface::open(const fs::path& dir, std::function<Point()> pointer,
                                                       double scale) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(dir.string() + ": " + ec.message());
  const fs::path file = dir / "island.jsonl";
  // An existing log is kept and added to; the 0600 mode matters only when this call creates the
  // file.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Error(file.string() + ": " + std::strerror(errno));
  std::unique_ptr<DumpSurface> surface(new DumpSurface());
  surface->dir_ = dir;
  surface->file_ = std::move(fd);
  surface->pointer_ = std::move(pointer);
  surface->scale_ = scale;
  return surface;
}

void DumpSurface::line(const json& value) {
  const std::string text = value.dump() + "\n";
  if (::write(file_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    std::fprintf(stderr, "voro-menubar: %s: %s\n", (dir_ / "island.jsonl").c_str(), std::strerror(errno));
}

void DumpSurface::show() {
  visible_ = true;
  line({{"window", "show"}, {"frame", {frame_.x, frame_.y, frame_.w, frame_.h}}});
}

void DumpSurface::hide() {
  visible_ = false;
  line({{"window", "hide"}});
}

void DumpSurface::announce(const std::string& text) { line({{"announce", text}}); }

void DumpSurface::haptic(int pattern) { line({{"haptic", pattern}}); }

// The choice callback is left unnamed and is not called, so recording a menu picks nothing.
void DumpSurface::popup(const MenuEntries& entries, double x, double y, std::function<void(std::int64_t)>) {
  json items = json::array();
  for (const auto& [title, tag] : entries) items.push_back({{"title", title}, {"tag", tag}});
  line({{"menu", std::move(items)}, {"at", {x, y}}});
}

void DumpSurface::changed(const draw::Layer& root, const std::optional<draw::Path>&, const json* record) {
  // Without a record only the picture is refreshed, as after a timer or hover.
  if (record) {
    json out = *record;
    out["frame"] = {frame_.x, frame_.y, frame_.w, frame_.h};
    out["visible"] = visible_;
    line(out);
  }
  // An empty frame leaves nothing to draw, but its record has already been written.
  if (frame_.w <= 0 || frame_.h <= 0) return;
  Status written = draw::write_png(root, {frame_.w, frame_.h}, scale_, dir_ / "island.png", draw::Animator::media_time());
  if (!written) std::fprintf(stderr, "voro-menubar: %s\n", written.error().text().c_str());
}

}  // namespace island
