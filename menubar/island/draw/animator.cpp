/*
 * Keeps a thread-local pointer to the current animator and answers time and motion questions
 * through it, with the steady clock and normal motion as the fallback. The display step reads the
 * clock once and walks the tree with that one time, so layers in a frame agree on it. The walk
 * also marks layers as on screen, which the two presented functions require before they answer.
 */
#include "menubar/island/draw/animator.h"

#include <chrono>

#include "menubar/island/draw/layer.h"

namespace island::draw {
namespace {

thread_local Animator* current_animator = nullptr;

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Animator::Animator(Clock clock) : clock_(std::move(clock)), previous_(current_animator) { current_animator = this; }

Animator::~Animator() {
  if (current_animator == this) current_animator = previous_;
}

Animator* Animator::current() { return current_animator; }

double Animator::media_time() { return current_animator ? current_animator->now() : steady_seconds(); }

bool Animator::reduced() { return current_animator && current_animator->reduce_motion_; }

double Animator::now() const { return clock_ ? clock_() : steady_seconds(); }

bool Animator::display_tree(Layer& layer, double now) {
  layer.on_screen_ = true;
  // Clean-up runs here, on the clock, never from a completion callback.
  std::erase_if(layer.animations_, [&](const auto& entry) {
    return entry.second.removed_on_completion && entry.second.finished(now);
  });
  bool running = false;
  // An entry kept after completion stays in the map but asks for no further frames.
  for (const auto& entry : layer.animations_) running = running || !entry.second.finished(now);
  // The recursive call stands left of the ||, so short-circuiting cannot skip a subtree once
  // something is known to run.
  if (layer.mask) running = display_tree(*layer.mask, now) || running;
  for (const LayerRef& child : layer.sublayers()) running = display_tree(*child, now) || running;
  return running;
}

bool Animator::display(Layer& root) { return display_tree(root, now()); }

std::optional<double> presented(const Layer& layer, std::string_view key_path) {
  if (!layer.on_screen()) return std::nullopt;
  const std::optional<Value> v = read_key(layer.presented_at(Animator::media_time()), key_path);
  if (!v) return std::nullopt;
  // A key path with two numbers, such as "position", yields just its first.
  return (*v)[0];
}

std::optional<Path> presented_path(const Layer& layer, std::string_view key_path) {
  if (!layer.on_screen()) return std::nullopt;
  return layer.presented_path(key_path, Animator::media_time());
}

void set_key(Layer& layer, std::string_view key_path, double value) { layer.set_key(key_path, Value(value)); }

}  // namespace island::draw
