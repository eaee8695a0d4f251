// menubar/presence/presence.h: the voice presence. It owns the island's
// model, the notice sounds and the sea, turns the daemon's events, the keys
// and the time into the island's state, presents what the island shows and
// carries out what the island asks for. Main thread only: workers report
// through the app loop's command channel.
//
// Every time here is wall-clock ms from the clock the hooks give; only
// next_deadline() turns the earliest one into a monotonic instant.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/route/route.h"
#include "menubar/island/model/island.h"
#include "menubar/island/model/place.h"
#include "menubar/presence/hold.h"
#include "menubar/presence/look.h"
#include "menubar/presence/voice.h"
#include "menubar/presence/settings.h"
#include "menubar/sounds/player.h"
#include "menubar/sounds/router.h"

namespace island {
class Island;
}  // namespace island
namespace proto {
struct ClientMsg;
struct ServerMsg;
}  // namespace proto

namespace presence {

using Time = std::uint64_t;
using Mono = std::chrono::steady_clock::time_point;

// Hotkey ids the presence registers itself.
inline constexpr std::uint32_t kAllowKey = 2;   // ⌃⌥↵
inline constexpr std::uint32_t kDenyKey = 3;    // ⌃⌥⌫
inline constexpr std::uint32_t kEscapeKey = 4;  // Escape while voice input finishes
inline constexpr std::uint32_t kControlOption = 0x1800;
inline constexpr std::uint32_t kReturnCode = 36, kDeleteCode = 51, kEscapeCode = 53;

// The system facts the presence reads each frame.
struct Facts {
  island::Desktop desktop;
  bool voro_in_front = false;
  island::SessionState session;
  bool reduce_motion = false;
  bool increase_contrast = false;
};

// What the presence does to the world; the app loop gives the real ones,
// tests their own.
struct Hooks {
  std::function<Time()> wall_ms;
  std::function<Mono()> mono;
  std::function<Facts()> facts;
  std::function<void(const proto::ClientMsg&)> request;
  // 0 on success, else a failure status.
  std::function<int(std::uint32_t id, std::uint32_t code, std::uint32_t modifiers)> register_key;
  std::function<void(std::uint32_t id)> unregister_key;
  // Whether ⌃⌥⌫ ends the display server on this keymap (then it is not grabbed).
  std::function<bool()> terminate_server;
  // Posts a notification; it makes no sound of its own.
  std::function<void(const sounds::Notice&)> notify;
  // The WAV image of notification sound `name`; none when it cannot be had.
  std::function<std::optional<std::string>(const std::string& name)> sound_file;
  // Shows `view` at `place` (none: hidden).
  std::function<void(const island::model::View& view, const std::optional<island::Place>& place, const Facts& facts)>
      present;
  // Answers a permission question on a connection of its own, off the main
  // thread; the outcome comes back through answered().
  std::function<void(const proto::SessionId& id, bool allow)> answer_permission;
  // Delivers `text` to the destination, off the main thread; the outcome
  // comes back through delivered().
  std::function<void(route::Destination to, std::string text)> deliver;
  // Opens the main app, at a session when one is given.
  std::function<void(const std::optional<proto::SessionId>&)> open_app;
  // Whether a permission is available on this desktop (Linux answers
  // instead of asking the user).
  std::function<bool(privacy::Permission)> available;
  // Shows or hides the quick-task panel.
  std::function<void()> open_quick;
  std::function<void()> wake;
  std::function<void(const std::string&)> error_line;  // one line on standard error
  // An entry of the island's context menu was chosen (its tag).
  std::function<void(std::int64_t tag)> pick;

  // Dictation, looks and captures. The desktop helper (empty: not there).
  std::function<std::filesystem::path()> helper;
  // Where the helper's workers report: the loop's channel and its wake.
  std::function<screen::Sink()> sink;
  // Delivers as `deliver` does; `note` is shown once the text arrived.
  std::function<void(route::Destination to, std::string text, std::string note)> send;
  // A draft in the main app.
  std::function<void(std::string text)> draft;
  // The quick-task panel with a text and files attached.
  std::function<void(std::string text, std::vector<std::filesystem::path> files)> quick_with;
  // Opens a permission's pane of the system settings.
  std::function<void(privacy::Permission)> open_settings;
  // The island's voice bars.
  std::function<void(double level)> level;
};

// The sea's gain for `working` working sessions (and thinking
// Orchestrators); questions waiting lower it by a further 8 dB.
float sea_gain(std::size_t working, bool pending);
// The session of `id` in `sessions`; none when it is not there.
const proto::SessionInfo* find_session(const std::vector<proto::SessionInfo>& sessions, const proto::SessionId& id);

// Where notice pans sit: board position `i` of `count`, from -0.6 to 0.6.
float board_pan(std::optional<std::size_t> i, std::size_t count);

// The timbre of a session's notices (Bell for none).
sound::Timbre timbre_of(const proto::SessionInfo* session);

class Presence {
 public:
  Presence(Hooks hooks, std::unique_ptr<sounds::Output> output, Settings settings, std::filesystem::path home);

  // Settings newly read; equal ones change nothing.
  void settings(Settings fresh);
  const Settings& current() const { return settings_; }

  void tick();
  // When tick() is due again at the latest; none: sleep until woken.
  std::optional<Mono> next_deadline() const;
  // The same in wall-clock ms at `now`, for the loop's own arithmetic and tests.
  std::optional<Time> next_wall_deadline(Time now) const;

  void daemon(const proto::ServerMsg& event);
  void run(const std::vector<sounds::Out>& outs);
  void effects(island::model::Effects list);
  // Menu's "Mute for 1 hour".
  void mute();
  // An answer the daemon took (or did not) for a permission question.
  void answered(const proto::SessionId& id, bool ok);
  // A shortcut the presence holds (ids 2, 3, 4) went down.
  void key(std::uint32_t id, bool down);
  // A delivery ended; `note` is shown on success when not empty.
  void delivered(bool ok, const std::string& note);
  // An edge of the voice key (the 🌐 or right ⌥ key).
  void edge(tap::Edge edge);
  // The quick-task shortcut (hotkey 1) went down or up: a tap opens the
  // panel; while it is also the voice key, holding it talks.
  void quick_key(bool down);
  // A quick task went out.
  void quick_sent();

  bool hushed(Time now) const;

  // Dictation, looks and captures: what their helpers and workers report.
  // A dictation helper's line.
  // `run`: the dictation that said it (none: the current one); a line of a
  // dictation replaced since changes nothing.
  void voice(const std::string& line, std::optional<std::uint64_t> run = std::nullopt);
  // The front app's context read for a spoken request or the quick panel.
  void context(bool for_voice, const std::optional<std::string>& context);
  // A permission request answered.
  void asked(privacy::Permission permission, bool granted);
  // A look recorder's or capture helper's output object.
  void look_line(const std::string& object);
  void capture_line(const std::string& object);
  // The look worker started its recorder.
  void recorder_started(mac::cmd::Recording recording);
  // Keeps the key watch on the voice key of the settings.
  void watch_voice_key(tap::Listener& listener);
  std::unique_ptr<Dictation> dictation;
  std::uint64_t dictation_run = 0;  // counts the dictations started
  Looks looks;

  island::model::Island model;
  sounds::Router router;
  std::map<std::filesystem::path, std::pair<std::size_t, bool>> orchestrators;
  std::set<privacy::Permission> prompted{privacy::Permission::InputMonitoring};
  std::set<std::string> requested;
  Hold hold;
  bool answer_keys = false;
  bool escape_key = false;
  std::uint64_t screens = 0;  // bumped at every change of the screens
  sounds::Player& player() { return player_; }

  // The island on screen and its pointer (island_link.cpp). From `show_on`
  // every frame presents through `island` (none: only the hooks' present
  // sees the views); `pointer` takes every event of island::EVENTS and
  // handles it in order.
  void show_on(std::shared_ptr<island::Island> island);
  // A voice level (0 to 1) for the voice bars.
  void show_level(double level);
  void pointer();
  std::shared_ptr<island::Island> screen;
  std::optional<island::model::Hit> pressed;  // the target under a press, waiting for its release
  bool clicked = false;                       // a click was felt since the last frame
  bool open_haptic = false;                   // the opening of the list or drop view was felt
  // The island's context menu (title, tag), set by the app loop; none: a
  // right click does nothing.
  std::vector<std::pair<std::string, std::int64_t>> menu;

 private:
  void left_unseen(Time now);
  void pointer_left(Time now);
  void show_island(const island::model::View& view, Time now);
  std::optional<island::model::Hit> target_at(double x, double y) const;
  bool inside_island(double x, double y) const;
  void haptic(int pattern);
  void shake();
  std::optional<Mono> island_deadline(std::optional<Mono> due) const;

  void apply_settings();
  void hold_action(HoldAction action, Time now);
  std::string voice_folder() const;
  void observe(const Facts& facts);
  void sea(Time now);
  void answer_hotkeys();
  void escape_hotkey();
  void ask_permission(privacy::Permission p, Time now);
  void put_card(privacy::Permission p, Time now);
  void deliver(const island::model::Effect::Deliver& e, Time now);
  void write_helper();
  // Dictation, looks and captures (voice_link.cpp).
  void engage_voice(Time now);
  bool link_key(std::uint32_t id, bool down);
  bool link_effect(island::model::Effect& effect, Time now);
  // What the island asks of the agents' sessions, sent to the daemon
  // (daemon_link.cpp): true when `effect` was one of those.
  bool daemon_effect(island::model::Effect& effect);
  void listen(const island::model::VoiceTarget& target, Time now);
  void carry(Delivery delivery);
  screen::Scene scene() const;
  std::filesystem::path helper_path() const;

  Hooks hooks_;
  sounds::Output* output_;  // the player's
  sounds::Player player_;
  std::vector<std::unique_ptr<sounds::Sound>> notice_sounds_;
  Settings settings_;
  std::filesystem::path home_;
  Facts facts_;
  bool voro_ = false, locked_ = false, asleep_ = false;
  std::optional<island::Desktop> seen_desktop_;
  std::optional<island::model::View> last_view_;
  std::optional<island::Place> place_;
  Time placed_at_ = 0;
  std::uint64_t placed_screens_ = 0;
  std::optional<std::pair<island::model::View, std::optional<island::Place>>> shown_;
};

}  // namespace presence
