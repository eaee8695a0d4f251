/*
 * Turns the router's cues and chords into WAV images and plays them, and fades the ambient sea.
 * Player::run() steps the pans, finds or renders the image by key, and keeps each started sound
 * until a later run() finds it finished. The sea works across calls: want() sets a target and may
 * start a render thread, and tick() must then be called repeatedly to load the loop and move the
 * fade.
 */
#include "menubar/sounds/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace sounds {
namespace {

const char* gesture_name(sound::Gesture g) {
  switch (g) {
    case sound::Gesture::Arrived: return "Arrived";
    case sound::Gesture::NeedsYou: return "NeedsYou";
    case sound::Gesture::Held: return "Held";
    case sound::Gesture::Failed: return "Failed";
    case sound::Gesture::Merged: return "Merged";
    case sound::Gesture::Tick: return "Tick";
  }
  return "Tick";
}

const char* timbre_name(sound::Timbre t) {
  switch (t) {
    case sound::Timbre::Marimba: return "Marimba";
    case sound::Timbre::Glass: return "Glass";
    case sound::Timbre::Harp: return "Harp";
    case sound::Timbre::Pulse: return "Pulse";
    case sound::Timbre::Kalimba: return "Kalimba";
    case sound::Timbre::Rhodes: return "Rhodes";
    case sound::Timbre::WoodBlock: return "WoodBlock";
    case sound::Timbre::Vibraphone: return "Vibraphone";
    case sound::Timbre::Pip: return "Pip";
    case sound::Timbre::Bell: return "Bell";
  }
  return "Bell";
}

// A stepped pan with one decimal; the grid's zero never prints as "-0.0".
std::string pan_text(float stepped) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", std::abs(stepped) < 0.05f ? 0.0 : static_cast<double>(stepped));
  return text;
}

}  // namespace

std::string cue_key(sound::Gesture gesture, sound::Timbre timbre, float pan) {
  return std::string(gesture_name(gesture)) + "-" + timbre_name(timbre) + "-" + pan_text(step_pan(pan));
}

// Order counts: Harp then Bell, both with pans that step to zero, gives
// "arpejo-Harp:0.0,Bell:0.0", and the reverse is another entry.
std::string chord_key(const std::vector<Note>& notes) {
  std::string key = "arpejo-";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) key += ",";
    key += timbre_name(notes[i].first);
    key += ":" + pan_text(step_pan(notes[i].second));
  }
  return key;
}

// The front of the deque is the entry used last. A hit moves there, and a miss is rendered on the
// calling thread and put there, so the 65th entry pushes out the one unused for longest. A sound
// that still shares dropped bytes keeps them alive.
std::shared_ptr<const std::string> Player::cached(const std::string& key,
                                                   const std::function<std::vector<float>()>& render) {
  const auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const auto& entry) { return entry.first == key; });
  if (hit != cache_.end()) {
    auto entry = std::move(*hit);
    cache_.erase(hit);
    cache_.push_front(std::move(entry));
    return cache_.front().second;
  }
  ++renders_;
  cache_.emplace_front(key, std::make_shared<const std::string>(sound::wav(render())));
  if (cache_.size() > kCacheSize) cache_.resize(kCacheSize);
  return cache_.front().second;
}

void Player::run(const Out& out) {
  std::string key;
  std::shared_ptr<const std::string> wav;
  if (const auto* cue = std::get_if<Cue>(&out)) {
    // Stepped before both the key and the render, so pans that share a key share the same bytes,
    // whichever came first.
    const float pan = step_pan(cue->pan);
    key = cue_key(cue->gesture, cue->timbre, pan);
    wav = cached(key, [&] { return sound::render(cue->gesture, cue->timbre, pan); });
  } else if (const auto* chord = std::get_if<Chord>(&out)) {
    std::vector<Note> notes = chord->notes;
    for (Note& note : notes) note.second = step_pan(note.second);
    key = chord_key(notes);
    wav = cached(key, [&] { return sound::arpeggio(notes); });
  } else {
    return;
  }
  std::erase_if(playing_, [](const std::unique_ptr<Sound>& s) { return !s->playing(); });
  std::unique_ptr<Sound> sound = output_->load(key, wav);
  if (!sound) return;
  sound->set_volume(output_->alert_volume().value_or(1.0f));
  sound->play();
  playing_.push_back(std::move(sound));
}

void Player::tick() {
  if (!output_->interface_sounds()) return;
  run(Cue{sound::Gesture::Tick, sound::Timbre::Bell, 0});
}

void Sea::want(std::uint64_t now_ms, const std::function<void()>& wake, float volume) {
  // A repeated request for the same volume must not restart the running fade.
  if (std::abs(volume - target_) < 0.001f) return;
  target_ = volume;
  // Renders only when no loop is loaded or on its way. A finished fade to zero drops the loop, so
  // the next positive volume renders it again.
  if (volume > 0 && !sound_ && !pending_.valid()) {
    std::promise<std::shared_ptr<const std::string>> bytes;
    pending_ = bytes.get_future();
    // The thread owns only the sending end and the wake: a sea dropped
    // meanwhile leaves the bytes to nobody.
    std::thread([bytes = std::move(bytes), wake]() mutable {
      // The bytes are set before the wake, so the tick it leads to finds them ready.
      bytes.set_value(std::make_shared<const std::string>(sound::wav(sound::sea_stereo(kSeconds))));
      if (wake) wake();
    }).detach();
  }
  fading_ = true;
  fade_start_ = now_ms;
  // Fading out to zero takes 8 s; a change to any other volume, even a lower one, takes 3 s. The
  // fade starts from the level reached, so turning back halfway makes no jump.
  fade_ms_ = volume == 0 ? 8000 : 3000;
  from_ = level_;
  to_ = volume;
}

void Sea::tick(std::uint64_t now_ms) {
  // Polls without blocking. valid() comes first because waiting on an empty future is undefined;
  // get() empties it again, which ends rendering().
  if (pending_.valid() && pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    std::shared_ptr<const std::string> wav = pending_.get();
    if (std::unique_ptr<Sound> loop = output_->load("sea", wav)) {
      loop->set_loops(true);
      loop->set_volume(level_);
      sound_ = std::move(loop);
    }
  }
  if (!fading_) {
    // A loop rendered after its fade was over starts at the level reached.
    if (sound_ && level_ > 0 && !sound_->playing()) sound_->play();
    return;
  }
  // A clock reading before the start would wrap the unsigned difference, so it counts as no
  // progress. For a 3000 ms fade from 0 to 0.8 begun at 1000, a tick at 2500 gives 0.5 and a level
  // of 0.4.
  const double e = now_ms < fade_start_ ? 0.0
                                        : std::min(static_cast<double>(now_ms - fade_start_) /
                                                       static_cast<double>(std::max<std::uint64_t>(fade_ms_, 1)),
                                                   1.0);
  // A finished fade stands at its target exactly, not at the float sum's
  // rounding of it.
  level_ = e >= 1 ? to_ : from_ + (to_ - from_) * static_cast<float>(e);
  if (e >= 1) fading_ = false;
  if (!sound_) return;
  if (e >= 1 && !(level_ > 0)) {
    sound_->stop();
    sound_.reset();
    return;
  }
  // The volume is set before play(), so a loop that arrives during the fade starts at the current
  // level.
  sound_->set_volume(level_);
  if (!sound_->playing() && level_ > 0) sound_->play();
}

// A render under way is left to finish. The next tick loads it, but with the level at zero and no
// fade it stays silent until want() asks for a volume.
void Sea::silence() {
  if (sound_) sound_->stop();
  sound_.reset();
  fading_ = false;
  level_ = target_ = 0;
}

}  // namespace sounds
