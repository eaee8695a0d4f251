// The capture editor laid out as voro-ai lays it out in a window of a given
// frame, for tests that click its parts on a real display.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop-helper/captures.h"
#include "desktop-helper/editor.h"
#include "desktop-helper/geometry.h"
#include "desktop-helper/images.h"

namespace editor_test {

// A 400 × 300 capture with `targets`, its microphone shown (voro-ai's always is).
inline editor::Editor laid_out(const geometry::Rect& frame, std::vector<captures::Target> targets) {
  images::Picture picture;
  picture.w = 400;
  picture.h = 300;
  struct Quiet : editor::Voice {
    bool start(std::function<void(const std::string&)>) override { return false; }
    void stop() override {}
    void cancel() override {}
  };
  editor::Editor e(picture, std::move(targets), std::make_shared<Quiet>());
  e.resize(frame.w, frame.h);
  return e;
}

}  // namespace editor_test
