// menubar/tests/island/acts/stage.h: a mascot on a fixed media clock, shown
// once so that its layers have on-screen values, with small verbs to move
// the clock and read what a layer shows.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "menubar/island/draw/animator.h"
#include "menubar/island/draw/kit.h"
#include "menubar/island/mascot/mascot.h"

namespace island_acts_test {

using namespace island::mascot;
using island::draw::Animator;
using island::draw::Layer;

class Stage : public ::testing::Test {
 protected:
  Stage() : animator_([this] { return now_; }), mascot_(Mascot::create(kit_, 2)) { show(); }

  // The emitters live in the island's body, beside the figure.
  void show() {
    for (Layer* l : {mascot_.root.get(), mascot_.burst.get(), mascot_.steady.get()}) animator_.display(*l);
  }
  // Moves the media clock to `t` seconds after the start and displays.
  void at(double t) {
    now_ = kStart + t;
    show();
  }
  double shown(const Layer& layer, std::string_view key_path) {
    return island::draw::presented(layer, key_path).value();
  }

  static constexpr double kStart = 100;
  double now_ = kStart;
  Animator animator_;
  island::draw::Kit kit_;
  Mascot mascot_;
};

// No layer of the tree below and including `layer` holds an animation.
inline bool still(const Layer& layer) {
  if (!layer.animations().empty()) return false;
  for (const auto& child : layer.sublayers())
    if (!still(*child)) return false;
  return true;
}

}  // namespace island_acts_test
