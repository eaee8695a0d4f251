// menubar/sounds/player.h: plays the router's cues and chords (rendered
// once per key, the 64 most recently used kept) and the ambient sea, whose
// 16-second loop is rendered on a thread of its own and faded in and out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "menubar/sounds/output.h"
#include "menubar/sounds/router.h"

namespace sounds {

// The cache key of a cue ("Arrived-Marimba-0.0") or a chord ("arpejo-…"),
// with the pans stepped.
std::string cue_key(sound::Gesture gesture, sound::Timbre timbre, float pan);
std::string chord_key(const std::vector<Note>& notes);

class Sea {
 public:
  static constexpr float kSeconds = 16;

  explicit Sea(Output& output) : output_(&output) {}

  // Asks for a new volume (0 to 1); a first positive one starts rendering
  // the loop, `wake` called from the rendering thread when it is ready.
  void want(std::uint64_t now_ms, const std::function<void()>& wake, float volume);
  // Loads the rendered loop when it has arrived and moves the fade on.
  void tick(std::uint64_t now_ms);
  // Silent at once: the loop stopped and dropped, no fade.
  void silence();

  bool fading() const { return fading_; }
  float level() const { return level_; }
  float target() const { return target_; }
  bool loaded() const { return sound_ != nullptr; }
  bool rendering() const { return pending_.valid(); }

 private:
  Output* output_;
  bool fading_ = false;
  std::uint64_t fade_start_ = 0, fade_ms_ = 0;
  float from_ = 0, to_ = 0;
  std::future<std::shared_ptr<const std::string>> pending_;
  std::unique_ptr<Sound> sound_;
  float level_ = 0, target_ = 0;
};

class Player {
 public:
  static constexpr std::size_t kCacheSize = 64;

  explicit Player(std::unique_ptr<Output> output) : output_(std::move(output)), sea_(*output_) {}

  // Plays a cue or a chord; a notification is not the player's.
  void run(const Out& out);
  // The interface's tick, unless the desktop wants no interface sounds.
  void tick();

  Sea& sea() { return sea_; }
  // How many renders the cache has done, for the tests.
  std::size_t renders() const { return renders_; }
  const std::deque<std::pair<std::string, std::shared_ptr<const std::string>>>& cache() const { return cache_; }

 private:
  std::shared_ptr<const std::string> cached(const std::string& key, const std::function<std::vector<float>()>& render);

  std::unique_ptr<Output> output_;
  Sea sea_;
  std::deque<std::pair<std::string, std::shared_ptr<const std::string>>> cache_;
  std::vector<std::unique_ptr<Sound>> playing_;
  std::size_t renders_ = 0;
};

}  // namespace sounds
