/*
 * Tracks which image the status button shows and when its eyes next close or open. show feeds in
 * the state, next_blink tells when to call blink, and paint copies the result out; nothing blinks
 * before the first show.
 */
#include "menubar/app/ship.h"

#include <random>

namespace mac {

std::chrono::milliseconds blink_gap() {
  static thread_local std::minstd_rand rng{std::random_device{}()};
  return std::chrono::milliseconds(7000 + static_cast<int>(rng() % 9000));
}

Ship::Ship(std::function<std::chrono::milliseconds()> gap) : gap_(gap ? std::move(gap) : blink_gap) {}

void Ship::show(std::uint8_t state, bool holding, platform::Time now) {
  const std::uint8_t roll = state == 1 && !still_;
  // An unchanged state keeps the blink deadline, so frequent rebuilds cannot keep postponing it.
  if (rolling_ == 2 || roll != rolling_ || state != state_ || holding != holding_) {
    rolling_ = roll;
    state_ = state;
    holding_ = holding;
    eyes_closed_ = false;
    next_blink_ = now + gap_();
  }
}

void Ship::reshow(platform::Time now) {
  if (shown()) show(state_, holding_, now);
}

std::optional<platform::Time> Ship::next_blink(bool visible) const {
  if (!shown() || !visible || state_ != 0) return std::nullopt;
  return next_blink_;
}

void Ship::blink(platform::Time now) {
  if (!shown() || state_ != 0 || now < next_blink_) return;
  eyes_closed_ = !eyes_closed_;
  // Eyes that close at 10 s open at 10.15 s, and then a new gap starts.
  next_blink_ = now + (eyes_closed_ ? std::chrono::milliseconds(150) : gap_());
}

void Ship::paint(platform::StatusItem& status) const {
  const std::string light = holding_ ? "lit" : "plain";
  status.rolling = rolling_ == 1;
  status.dot = state_ == 2;
  if (rolling_ == 1) status.glyph = "blank";
  else if (state_ == 2) status.glyph = light + "_cut";
  else if (eyes_closed_) status.glyph = "blink_" + light;
  else status.glyph = light;
}

}  // namespace mac
