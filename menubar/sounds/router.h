// menubar/sounds/router.h: which session notice makes which sound, when,
// and how often at most. Agents that finish together are gathered into one
// chord; questions are spaced, never dropped; the rest are rate-limited.
// Plain data on the controller's clock (milliseconds passed in), main
// thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/notice.h"
#include "core/sound/sound.h"

namespace sounds {

// The notification a session notice becomes.
struct Notice {
  std::string title, subtitle, body;
  proto::SessionId session;
  bool agent = false;  // the session runs an agent
  proto::NoticeKind kind = proto::NoticeKind::Done;
};

struct NoticeFlags {
  bool post = false;    // notices go out as desktop notifications
  bool sounds = false;  // the `sounds` setting is on
  bool hushed = false;  // sounds are held back right now
};

using Note = std::pair<sound::Timbre, float>;  // a timbre at a pan

// Post a notification, with the file name of the sound it plays (none: silent).
struct Notify {
  Notice notice;
  std::optional<std::string> sound;
};
// Play one sound now.
struct Cue {
  sound::Gesture gesture = sound::Gesture::Tick;
  sound::Timbre timbre = sound::Timbre::Bell;
  float pan = 0;
};
// Play one to four notes as one arpeggio.
struct Chord {
  std::vector<Note> notes;
};
using Out = std::variant<Notify, Cue, Chord>;

sound::Gesture gesture_of(proto::NoticeKind kind);

// A pan on the grid of seven positions from -0.6 to 0.6.
float step_pan(float pan);

struct Router {
  static constexpr std::uint64_t kSpacing = 1200;     // between rate-limited sounds
  static constexpr std::uint64_t kNeedsSpacing = 4000;  // between question sounds
  static constexpr std::uint64_t kChordWindow = 300;

  std::optional<std::uint64_t> last_at;
  std::optional<std::uint64_t> needs_at;
  std::vector<std::pair<std::uint64_t, Out>> queue;
  std::uint64_t chord_until = 0;
  std::optional<std::vector<Note>> chord;

  // What to carry out now for one notice; may keep it for later instead.
  std::vector<Out> notice(Notice notice, sound::Timbre timbre, NoticeFlags flags, std::uint64_t now_ms, float pan);
  // What has come due: the gathered chord first, then queued outputs in order.
  std::vector<Out> due(std::uint64_t now_ms);
  // The earliest moment due() has something to give; none when nothing waits.
  std::optional<std::uint64_t> next_due() const;

 private:
  std::uint64_t needs_slot(std::uint64_t now_ms);
  bool limited(std::uint64_t now_ms) const { return last_at && now_ms < *last_at + kSpacing; }
};

}  // namespace sounds
