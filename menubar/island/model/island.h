// menubar/island/model/island.h: the state behind the island: which sessions
// exist, which wait for the user (the question queue), the banner that is
// up, whether the island is open, the voice input and the screen look. Plain
// data without windowing code, on the app's main thread. The presence
// controller feeds it the daemon's events, input and the time, and asks it
// for a View (what to draw) and for Effects (what to carry out, in order).
//
// Every time is wall-clock ms since the Unix epoch, passed in as `now`: the
// model never reads a clock.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/proto/activity.h"
#include "core/proto/session.h"
#include "menubar/island/model/records.h"
#include "menubar/island/model/view.h"

namespace island::model {

// Keyboard answers wait this long after the card last changed.
inline constexpr Time kKeyGuardMs = 700;

class Island {
 public:
  // The latest snapshot of every session, in the daemon's order.
  std::vector<proto::SessionInfo> sessions;
  // Questions waiting for the user, oldest `since` first; one per session.
  std::vector<Pending> pending;
  // Per session, the line of the tool call it runs.
  std::map<SessionId, std::string> tools;
  // Sessions with an open question record on the daemon.
  std::set<SessionId> asked;
  std::optional<Peek> peek;
  std::optional<Time> card_until;
  std::optional<Answered> answered;
  std::optional<Voice> voice;
  std::optional<Look> look;
  std::optional<std::uint32_t> drag;
  std::optional<std::string> quick_key;
  std::optional<std::string> look_key;
  std::string signature;
  Time changed_at = 0;
  Time hover_since = 0;
  Time left_at = 0;
  Time quiet_until = 0;
  bool pointer_in = false;
  bool confirm = false;
  bool hidden = false;
  bool enabled = true;
  bool keys = true;
  bool notch = true;
  Openness openness = Openness::Closed;
  bool fn_key = false;
  std::optional<privacy::Permission> asking;

  // Session events.
  void replace(std::vector<proto::SessionInfo> list, Time now);
  void changed(const proto::SessionInfo& session, Time now);
  void removed(const SessionId& id, Time now);
  void activity(const SessionId& id, const proto::ActivityEntry& entry);

  // The question queue.
  void enqueue(const SessionId& id, Time since, std::optional<std::string> text,
               std::optional<permission::Request> request, Time now, bool announce);
  void resolve(const SessionId& id);

  // Recomputes the view's signature; a change stamps `changed_at`.
  void refresh(Time now);
  // Puts up a Note banner for 1.8 s.
  void note(std::string text, bool check, Time now);
  // Advances what changes with time.
  Effects tick(Time now);
  // The earliest time at which tick() changes something by itself, never
  // before `now`; none when nothing waits.
  std::optional<Time> next_deadline(Time now) const;

  // What the island shows now; changes nothing.
  View view(Time now) const;
  View card(Time now) const;
  struct DotList {
    std::vector<Dot> dots;
    std::uint32_t more = 0;
    std::uint32_t total = 0;
  };
  DotList dots(Time now) const;
  static View voice_view(const std::vector<proto::SessionInfo>& sessions, const Voice& voice);

  // Input.
  Effects click(const Hit& hit, Time now);
  Effects key(bool allow, Time now);
  Effects dropped(const std::optional<Hit>& target, const std::vector<std::string>& files, Time now);
  Effects hold_voice(VoiceTarget target, Time now);
  Effects cancel_voice(Time now);
  void voice_context(Context context, std::optional<std::string> folder, Time now);
  void look_started(Time now);
  void look_processing(Time now);
  void look_ready(Report report, std::string folder, Context context, Time now);

 private:
  const proto::SessionInfo* find(const SessionId& id) const;
  bool is_pending(const SessionId& id) const;
  // Adds a finished session to an arrival banner opened less than 2 s ago.
  bool join_arrival(const SessionId& id, Time now);
  bool off() const { return hidden || !enabled; }
};

// A duration: "59 s", "1 min", "1 h 01 min". Not translated.
std::string minutes(std::uint64_t ms);

// The dot colour of an agent kind (sRGB).
std::array<std::uint8_t, 3> agent_color(proto::AgentKind kind);

}  // namespace island::model
