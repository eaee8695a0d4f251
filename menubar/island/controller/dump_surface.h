// menubar/island/controller/dump_surface.h: the island's window in a dump
// folder, for the headless platform: island.jsonl gets one JSON line per
// present (what was shown, its layout, the layers it changed, the window's
// frame and whether it is visible) and per show, hide, haptic tap, shake and
// context menu;
// island.png is the window as it is drawn at that moment.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/result.h"
#include "core/unique_fd.h"
#include "menubar/island/controller/surface.h"

namespace island {

class DumpSurface : public Surface {
 public:
  // Opens island.jsonl (0600) in `dir`, creating the folder; `pointer` gives
  // the pointer's screen position. Fails naming the file.
  static Result<std::unique_ptr<DumpSurface>> open(const std::filesystem::path& dir, std::function<Point()> pointer,
                                                   double scale = 1);

  void set_frame(const Frame& frame) override { frame_ = frame; }
  void show() override;
  void hide() override;
  bool visible() const override { return visible_; }
  Point pointer() const override { return pointer_ ? pointer_() : Point{}; }
  void set_label(const std::string& label) override { label_ = label; }
  void announce(const std::string& text) override;
  void changed(const draw::Layer& root, const std::optional<draw::Path>& outline,
               const nlohmann::ordered_json* record) override;
  void haptic(int pattern) override;
  // Records the entries and the point; a test picks one with the tray
  // menu's own "pick <tag>" line.
  void popup(const MenuEntries& entries, double x, double y, std::function<void(std::int64_t)> pick) override;

 private:
  DumpSurface() = default;
  void line(const nlohmann::ordered_json& value);

  std::filesystem::path dir_;
  UniqueFd file_;
  std::function<Point()> pointer_;
  double scale_ = 1;
  Frame frame_;
  bool visible_ = false;
  std::string label_;
};

}  // namespace island
