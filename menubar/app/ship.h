// menubar/app/ship.h: the status glyph's states: which image the button
// shows (the boat plain or lit, cut for the coral dot, with closed eyes, or
// blank while the rocking overlay shows it), and when the next blink is due.
// The drawing itself belongs to the platform; this is the bookkeeping.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "menubar/platform/platform.h"

namespace mac {

class Ship {
 public:
  // `gap` gives the pause before the next blink (7 to 16 s by default).
  explicit Ship(std::function<std::chrono::milliseconds()> gap = {});

  // Feeds the state of a rebuild: 0 at rest, 1 working, 2 needs the user.
  void show(std::uint8_t state, bool holding, platform::Time now);
  // Shows again with the stored state (after `still` changed).
  void reshow(platform::Time now);
  void set_still(bool still) { still_ = still; }
  bool still() const { return still_; }
  bool shown() const { return rolling_ != 2; }

  // The time of the next blink step; none unless at rest and visible.
  std::optional<platform::Time> next_blink(bool visible) const;
  // Takes the blink step when it is due.
  void blink(platform::Time now);

  // The image fields of the status item.
  void paint(platform::StatusItem& status) const;

 private:
  std::function<std::chrono::milliseconds()> gap_;
  platform::Time next_blink_{};
  std::uint8_t rolling_ = 2;  // 2: never shown
  std::uint8_t state_ = 0;
  bool holding_ = false;
  bool still_ = false;
  bool eyes_closed_ = false;
};

// A pseudo-random pause of 7 000 to 15 999 ms.
std::chrono::milliseconds blink_gap();

}  // namespace mac
