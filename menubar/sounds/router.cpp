/*
 * Turns each session notice into a gesture, then into outputs that either leave at once or wait
 * inside the router. notice() decides from the flags and the clock; the caller collects what waits
 * by calling due(), and next_due() tells when that is worthwhile. Chords and other sounds that are
 * no question share last_at, while questions reserve slots through needs_at, so neither limit
 * holds up the other.
 */
#include "menubar/sounds/router.h"

#include <algorithm>
#include <cmath>

namespace sounds {

sound::Gesture gesture_of(proto::NoticeKind kind) {
  switch (kind) {
    case proto::NoticeKind::Done: return sound::Gesture::Arrived;
    case proto::NoticeKind::NeedsInput: return sound::Gesture::NeedsYou;
    case proto::NoticeKind::Exited:
    case proto::NoticeKind::Error: return sound::Gesture::Failed;
    case proto::NoticeKind::CheckFailed:
    case proto::NoticeKind::Warning: return sound::Gesture::Held;
  }
  return sound::Gesture::Held;
}

float step_pan(float pan) {
  const float p = std::clamp(pan, -0.6f, 0.6f);
  // std::round takes halves away from zero.
  return std::clamp(std::round((p + 0.6f) / 0.2f) * 0.2f - 0.6f, -0.6f, 0.6f);
}

// needs_at keeps the latest reserved slot, which may lie ahead of now: calls at 1000, 1500 and
// 1600 get 1000, 5000 and 9000.
std::uint64_t Router::needs_slot(std::uint64_t now_ms) {
  const std::uint64_t slot = needs_at ? std::max(now_ms, *needs_at + kNeedsSpacing) : now_ms;
  needs_at = slot;
  return slot;
}

std::vector<Out> Router::notice(Notice notice, sound::Timbre timbre, NoticeFlags flags, std::uint64_t now_ms,
                                float pan) {
  const sound::Gesture g = gesture_of(notice.kind);
  if (!flags.post) {
    if (!flags.sounds || flags.hushed) return {};
    switch (g) {
      case sound::Gesture::Arrived:
        // Joining an open chord skips the rate limit, which its first note already passed; a fifth
        // note is dropped.
        if (chord) {
          if (chord->size() < 4) chord->emplace_back(timbre, pan);
          return {};
        }
        if (limited(now_ms)) return {};
        last_at = now_ms;
        chord = std::vector<Note>{{timbre, pan}};
        chord_until = now_ms + kChordWindow;
        return {};
      case sound::Gesture::NeedsYou: {
        const std::uint64_t slot = needs_slot(now_ms);
        if (slot <= now_ms) return {Cue{g, timbre, pan}};
        queue.emplace_back(slot, Cue{g, timbre, pan});
        return {};
      }
      default:
        if (limited(now_ms)) return {};
        last_at = now_ms;
        return {Cue{g, timbre, pan}};
    }
  }
  if (!flags.sounds || flags.hushed) return {Notify{std::move(notice), std::nullopt}};
  std::string name = sound::file_name(g, timbre, pan);
  if (g == sound::Gesture::NeedsYou) {
    const std::uint64_t slot = needs_slot(now_ms);
    if (slot <= now_ms) return {Notify{std::move(notice), std::move(name)}};
    // The notification itself waits for the slot together with its sound.
    queue.emplace_back(slot, Notify{std::move(notice), std::move(name)});
    return {};
  }
  // Only the sound is rate-limited here: the notification still goes out, silent.
  if (limited(now_ms)) return {Notify{std::move(notice), std::nullopt}};
  last_at = now_ms;
  return {Notify{std::move(notice), std::move(name)}};
}

std::vector<Out> Router::due(std::uint64_t now_ms) {
  std::vector<Out> out;
  if (chord && now_ms >= chord_until) {
    out.emplace_back(Chord{std::move(*chord)});
    chord.reset();
  }
  std::vector<std::pair<std::uint64_t, Out>> later;
  for (auto& [at, what] : queue) {
    if (at <= now_ms)
      out.push_back(std::move(what));
    else
      later.emplace_back(at, std::move(what));
  }
  queue = std::move(later);
  return out;
}

std::optional<std::uint64_t> Router::next_due() const {
  std::optional<std::uint64_t> next;
  if (chord) next = chord_until;
  for (const auto& entry : queue)
    if (!next || entry.first < *next) next = entry.first;
  return next;
}

}  // namespace sounds
