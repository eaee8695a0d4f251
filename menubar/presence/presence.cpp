/*
 * Runs the island frame by frame. Each tick() reads the system facts, advances the voice key, the
 * model and the sounds, brings the global hotkeys in line, then places the view and presents it if
 * it changed; next_deadline() tells the loop when the next tick is due. Keys, delivery results and
 * answers come in between ticks, change the shared model and pass the effects it returns to
 * effects(), which carries them out through the hooks. The clock and facts hooks are called
 * unchecked and must be set, while many others may be empty.
 */
#include "menubar/presence/presence.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/context/context.h"
#include "core/json.h"
#include "core/versioned.h"
#include "menubar/app/text.h"
#include "menubar/island/model/view.h"

namespace presence {
namespace {

using island::model::Effect;
using island::model::Effects;
using island::model::View;
using privacy::Permission;
using Json = nlohmann::ordered_json;

constexpr Time kMuteMs = 3'600'000;

// Used both by tick(), to place the dots anew, and by next_wall_deadline(), to wake the loop for
// it; the two must agree.
constexpr Time kDotsReplaceMs = 5000;

// These strings are stored in helper.json and compared with the names read back at the next start,
// so changing one makes its saved entry stop matching.
const char* permission_name(Permission p) {
  switch (p) {
    case Permission::ScreenRecording: return "tela";
    case Permission::Accessibility: return "acessibilidade";
    case Permission::InputMonitoring: return "teclado";
    case Permission::Microphone: return "microfone";
  }
  return "";
}

}  // namespace

// The pointer leads into the caller's vector and is valid only until that vector changes.
const proto::SessionInfo* find_session(const std::vector<proto::SessionInfo>& sessions, const proto::SessionId& id) {
  for (const proto::SessionInfo& s : sessions)
    if (s.id == id) return &s;
  return nullptr;
}

// Decibels become a linear factor through 10^(db/20). One working session gives -8 dB, about 0.40;
// with a question pending it is -16 dB, about 0.16. With nothing working the gain is zero, pending
// or not.
float sea_gain(std::size_t working, bool pending) {
  if (working == 0) return 0;
  float db = working == 1 ? -8.f : working == 2 ? -5.f : working <= 4 ? -2.f : 0.f;
  if (pending) db -= 8;
  return std::pow(10.f, db / 20.f);
}

float board_pan(std::optional<std::size_t> i, std::size_t count) {
  // Fewer than two positions sit in the middle, which also keeps count - 1 from being zero or
  // wrapping below. With three, positions 0, 1 and 2 land at -0.6, 0 and 0.6.
  if (!i || count < 2) return 0;
  return static_cast<float>(*i) * 1.2f / static_cast<float>(count - 1) - 0.6f;
}

sound::Timbre timbre_of(const proto::SessionInfo* session) {
  using K = proto::AgentKind;
  using T = sound::Timbre;
  if (!session) return T::Bell;
  switch (session->agent.kind) {
    case K::Claude: return T::Marimba;
    case K::Codex: return T::Glass;
    case K::Antigravity: return T::Harp;
    case K::OpenCode: return T::Pulse;
    case K::Amp: return T::Kalimba;
    case K::Cursor: return T::Rhodes;
    case K::Grok: return T::WoodBlock;
    case K::Muse: return T::Vibraphone;
    case K::Shell:
    case K::Custom: return T::Pip;
  }
  return T::Bell;
}

// output_ must be initialised before the unique_ptr is moved into player_; this holds because the
// header declares output_ first. observe() runs before apply_settings(), which reads the desktop
// from facts_ to look for a notch.
Presence::Presence(Hooks hooks, std::unique_ptr<sounds::Output> output, Settings settings, std::filesystem::path home)
    : hooks_(std::move(hooks)), output_(output.get()), player_(std::move(output)), settings_(std::move(settings)), home_(std::move(home)) {
  observe(hooks_.facts());
  // The permissions already asked for; anything unreadable asks again.
  Result<std::optional<std::string>> text = versioned::read_file(home_ / "helper.json");
  Result<Json> doc = text && *text ? json::parse(**text) : Result<Json>(Error("no helper.json"));
  const Json* asked = doc && doc->is_object() && doc->contains("asked") ? &(*doc)["asked"] : nullptr;
  if (asked && asked->is_array())
    for (const Json& name : *asked)
      if (name.is_string()) requested.insert(name.get<std::string>());
  apply_settings();
}

void Presence::observe(const Facts& facts) {
  facts_ = facts;
  voro_ = facts.voro_in_front;
  locked_ = facts.session.locked;
  asleep_ = facts.session.away;
  // The first observation is not counted as a change. tick() compares this counter with the one at
  // the last frame to know that the island needs a new place.
  if (seen_desktop_ && seen_desktop_->screens != facts.desktop.screens) ++screens;
  seen_desktop_ = facts.desktop;
}

void Presence::settings(Settings fresh) {
  if (fresh == settings_) return;
  // `prompted` starts out holding InputMonitoring; taking it out when the voice key changes lets
  // that permission be prompted for again.
  if (fresh.voice_key != settings_.voice_key) prompted.erase(Permission::InputMonitoring);
  settings_ = std::move(fresh);
  apply_settings();
}

void Presence::apply_settings() {
  model.enabled = settings_.island;
  model.keys = settings_.island_keys;
  model.quick_key = settings_.quick_task_key;
  model.look_key = settings_.look ? std::optional<std::string>(std::string(settings_.look->glyphs)) : std::nullopt;
  model.fn_key = settings_.voice_key == VoiceKey::Fn;
  model.notch = island::notch_screen(facts_.desktop).has_value();
  if (!settings_.ambient) player_.sea().silence();
}

// A voice request silences chimes until it reaches the Sent phase. The mute ends exactly at
// quiet_until, as the comparison is strict.
bool Presence::hushed(Time now) const {
  if (locked_ || asleep_) return true;
  if (model.voice && model.voice->phase != island::model::Voice::Phase::Sent) return true;
  return now < model.quiet_until;
}

void Presence::tick() {
  const Time now = hooks_.wall_ms();
  observe(hooks_.facts());

  if (hold.engage(now)) engage_voice(now);
  left_unseen(now);
  effects(model.tick(now));
  run(router.due(now));
  sea(now);
  answer_hotkeys();
  escape_hotkey();

  model.hidden = voro_ || locked_ || asleep_;
  model.notch = island::notch_screen(facts_.desktop).has_value();
  View view = model.view(now);

  // The place is kept while the subject stays the same, so new content alone does not move the
  // island. The first view, changed screens, another subject, dots placed at least 5 s ago or
  // having no place yet each ask for a new one.
  const bool replace = !last_view_ || screens != placed_screens_ || !island::same_subject(*last_view_, view) ||
                       (view.is<View::Dots>() && now >= placed_at_ + kDotsReplaceMs) || !place_;
  if (replace) {
    place_ = island::place_for(view, facts_.desktop);
    placed_at_ = now;
  }
  last_view_ = view;
  placed_screens_ = screens;
  show_island(view, now);

  // The present hook runs only when the view or place differs from what it was last given. The
  // view is moved away here, so last_view_ has to be copied from it earlier.
  if (!shown_ || shown_->first != view || shown_->second != place_) {
    if (hooks_.present) hooks_.present(view, place_, facts_);
    shown_.emplace(std::move(view), place_);
  }
}

void Presence::sea(Time now) {
  sounds::Sea& sea = player_.sea();
  if (!settings_.ambient || locked_ || asleep_) {
    sea.silence();
    return;
  }
  // Working sessions and Orchestrators whose flag is set count alike; a total of zero asks for
  // gain 0.
  std::size_t n = 0;
  for (const proto::SessionInfo& s : model.sessions)
    if (s.status == proto::Status::Working) ++n;
  for (const auto& [project, state] : orchestrators)
    if (state.second) ++n;
  sea.want(now, hooks_.wake ? hooks_.wake : [] {}, sea_gain(n, !model.pending.empty()));
  sea.tick(now);
}

void Presence::answer_hotkeys() {
  const bool wanted = settings_.island && settings_.island_keys && !model.pending.empty();
  if (wanted) {
    // The keys should be held exactly while the island is visible. Unequal flags mean that is
    // already so: hidden without keys, or visible with them. Equal flags mean a change is due, and
    // the next test tells which.
    if (model.hidden != answer_keys) return;
    if (model.hidden) {
      hooks_.unregister_key(kAllowKey);
      hooks_.unregister_key(kDenyKey);
      answer_keys = false;
      return;
    }
    const int allow = hooks_.register_key(kAllowKey, kReturnCode, kControlOption);
    // Where the keymap ends the display server on ⌃⌥⌫, grabbing it would
    // take that way out from the user: the key stays the server's.
    const int deny = hooks_.terminate_server && hooks_.terminate_server()
                         ? -1
                         : hooks_.register_key(kDenyKey, kDeleteCode, kControlOption);
    // Set even when a registration failed, so the attempt and its error line are not repeated on
    // every tick.
    answer_keys = true;
    if (allow != 0 || deny != 0)
      hooks_.error_line("voro-menubar: ⌃⌥↵ or ⌃⌥⌫ unavailable; does another app already use that shortcut?");
  } else if (answer_keys) {
    hooks_.unregister_key(kAllowKey);
    hooks_.unregister_key(kDenyKey);
    answer_keys = false;
  }
}

void Presence::escape_hotkey() {
  if (model.voice) {
    // Escape is grabbed only while the voice input finishes, leaving the key to other apps the
    // rest of the time. Comparing with escape_key keeps repeated ticks from registering it twice.
    const bool want = model.voice->phase == island::model::Voice::Phase::Finishing;
    if (want == escape_key) return;
    if (want) hooks_.register_key(kEscapeKey, kEscapeCode, 0);
    else hooks_.unregister_key(kEscapeKey);
    escape_key = want;
  } else if (escape_key) {
    hooks_.unregister_key(kEscapeKey);
    escape_key = false;
  }
}

std::optional<Time> Presence::next_wall_deadline(Time now) const {
  std::optional<Time> best;
  auto take = [&](Time t) { best = best ? std::min(*best, t) : t; };
  if (auto m = model.next_deadline(now)) take(*m);
  if (auto r = router.next_due()) take(*r);
  // The cast is there because sea() is reached through a non-const Player, while this method is
  // const. During a fade the loop wakes every 100 ms.
  if (const_cast<sounds::Player&>(player_).sea().fading()) take(now + 100);
  if (auto h = hold.due()) take(*h);
  // The next full minute: at 125000 the division gives 2, so the result is 120000 + 60000 =
  // 180000. On a boundary it is the following minute, never now itself.
  if (model.openness != island::model::Openness::Closed) take(now / 60000 * 60000 + 60000);
  if (last_view_ && last_view_->is<View::Dots>()) take(placed_at_ + kDotsReplaceMs);
  if (model.pointer_in) take(now + 1000);
  return best;
}

std::optional<Mono> Presence::next_deadline() const {
  const Time now = hooks_.wall_ms();
  std::optional<Time> m = next_wall_deadline(now);
  std::optional<Mono> due;
  // Time is unsigned, so a deadline already past is turned into a zero wait before subtracting;
  // otherwise the difference would wrap to a huge delay.
  if (m) due = hooks_.mono() + std::chrono::milliseconds(*m > now ? *m - now : 0);
  return island_deadline(due);
}

void Presence::run(const std::vector<sounds::Out>& outs) {
  for (const sounds::Out& out : outs) {
    if (const auto* n = std::get_if<sounds::Notify>(&out)) {
      // With notifications off, their sounds are dropped too; other sounds go to the player
      // regardless.
      if (!settings_.notifications || !hooks_.notify) continue;
      hooks_.notify(n->notice);
      // The notification is posted silent and its sound played here, so
      // that it plays the same on every notification server.
      if (!n->sound || !hooks_.sound_file) continue;
      std::optional<std::string> wav = hooks_.sound_file(*n->sound);
      if (!wav) continue;
      // Finished sounds are cleared here, just before another is loaded. Those still playing must
      // stay in the vector, which owns them.
      std::erase_if(notice_sounds_, [](const auto& s) { return !s->playing(); });
      if (auto sound = output_->load(*n->sound, std::make_shared<const std::string>(std::move(*wav)))) {
        sound->play();
        notice_sounds_.push_back(std::move(sound));
      }
    } else {
      player_.run(out);
    }
  }
}

void Presence::effects(Effects list) {
  const Time now = hooks_.wall_ms();
  for (Effect& effect : list) {
    // These two get each effect first, and one they report as handled goes no further. An effect
    // that none of the branches below names is ignored.
    if (link_effect(effect, now) || daemon_effect(effect)) continue;
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, Effect::AnswerPermission>) {
            if (hooks_.answer_permission) hooks_.answer_permission(e.id, e.allow);
          } else if constexpr (std::is_same_v<E, Effect::OpenApp>) {
            if (hooks_.open_app) hooks_.open_app(e.id);
          } else if constexpr (std::is_same_v<E, Effect::Chime>) {
            // The setting and the hush are checked when the effect is carried out, so whoever
            // queues a chime need not check them.
            if (settings_.sounds && !hushed(now)) player_.tick();
          } else if constexpr (std::is_same_v<E, Effect::Deliver>) {
            deliver(e, now);
          } else if constexpr (std::is_same_v<E, Effect::AskPermission>) {
            ask_permission(e.permission, now);
          } else if constexpr (std::is_same_v<E, Effect::Shake>) {
            shake();
          } else if constexpr (std::is_same_v<E, Effect::OpenQuick>) {
            if (hooks_.open_quick) hooks_.open_quick();
          } else if constexpr (std::is_same_v<E, Effect::QuickWith>) {
            if (hooks_.quick_with)
              hooks_.quick_with("", std::vector<std::filesystem::path>(e.files.begin(), e.files.end()));
          }
          // Voice and looks are the dictation's and the look's (link_effect).
        },
        effect.value);
  }
}

// A spoken or typed task: routed among the island's sessions, with the
// front app's context rendered for the agent that takes it.
void Presence::deliver(const Effect::Deliver& e, Time now) {
  // Routing returns the text to send along with the destination, and that text is used from here
  // on. A session that is no longer listed leaves the kind at Claude.
  auto [text, to] = route::route(e.text, model.sessions, e.folder);
  proto::AgentKind kind = proto::AgentKind::Claude;
  if (const auto* s = std::get_if<route::Destination::Session>(&to.to)) {
    if (const proto::SessionInfo* found = find_session(model.sessions, s->id)) kind = found->agent.kind;
  } else if (const auto* n = std::get_if<route::Destination::New>(&to.to)) {
    kind = n->kind;
  }
  if (e.context)
    if (std::string rendered = e.context->render(std::filesystem::path(e.folder), kind); !rendered.empty())
      text += "\n\n" + rendered;
  if (hooks_.deliver) hooks_.deliver(std::move(to), std::move(text));
  // The insert comes last in the condition, so the permission is marked as prompted only when it
  // is really missing. Its result is true just the first time, which keeps the card from returning
  // after each delivery.
  if (settings_.app_context && hooks_.available && !hooks_.available(Permission::Accessibility) &&
      prompted.insert(Permission::Accessibility).second)
    put_card(Permission::Accessibility, now);
}

void Presence::put_card(Permission p, Time now) {
  model.asking = p;
  model.openness = island::model::Openness::Closed;
  model.refresh(now);
}

// On this desktop a permission is not asked of the user: it is there or it
// is not, and when it is not the island says so.
void Presence::ask_permission(Permission p, Time now) {
  model.asking.reset();
  // Without the hook the permission counts as unavailable.
  const bool there = hooks_.available ? hooks_.available(p) : false;
  if (!there) {
    const std::string what = p == Permission::Microphone        ? mac::tr("The microphone")
                             : p == Permission::ScreenRecording ? mac::tr("Screen recording")
                             : p == Permission::Accessibility   ? mac::tr("Reading other apps")
                                                                : mac::tr("Listening to the keyboard");
    model.note(mac::tr("%{what} is not available on this desktop", {{"what", what}}), false, now);
  } else {
    model.refresh(now);
  }
  // The microphone is left out of the saved list. For the others the file is written only when the
  // name is new to `requested`.
  if (p == Permission::Microphone) return;
  if (requested.insert(permission_name(p)).second) write_helper();
}

// Writes the whole set each time, replacing the earlier list. A failure is reported on the error
// line and the names stay in memory, so the next new name writes them along.
void Presence::write_helper() {
  Json doc = Json::object();
  doc["asked"] = Json::array();
  for (const std::string& name : requested) doc["asked"].push_back(name);
  const std::string text = json::dump(doc, json::Layout::Compact);
  // Written whole beside and renamed over, owner-only: a crash leaves the
  // old list or the new one.
  if (Status written = versioned::write_atomic(home_ / "helper.json", text); !written && hooks_.error_line)
    hooks_.error_line("voro-menubar: " + written.error().message());
}

// Besides setting the quiet time, this takes down the card and peek already showing. Muted at
// 1000, it stays quiet until 3601000.
void Presence::mute() {
  const Time now = hooks_.wall_ms();
  model.quiet_until = now + kMuteMs;
  model.card_until.reset();
  model.peek.reset();
  model.refresh(now);
}

void Presence::answered(const proto::SessionId& id, bool ok) {
  const Time now = hooks_.wall_ms();
  // An answer that comes back after the model has moved on to another question, or to none, is
  // dropped.
  if (!model.answered || model.answered->id != id) return;
  Effects chime;
  if (ok) {
    model.answered->outcome = island::model::Answered::Outcome::Done;
    model.answered->until = now + 900;
    chime.push_back(Effect{Effect::Chime{}});
  } else {
    model.answered->outcome = island::model::Answered::Outcome::Elsewhere;
    model.answered->until = now + 1200;
  }
  model.refresh(now);
  // The chime goes through effects(), so the sound setting and hushed() still apply to it.
  effects(std::move(chime));
}

void Presence::key(std::uint32_t id, bool down) {
  // link_key() sees both presses and releases; the keys handled below act on the press alone.
  if (link_key(id, down)) return;
  if (!down) return;
  const Time now = hooks_.wall_ms();
  if (id == kAllowKey || id == kDenyKey) effects(model.key(id == kAllowKey, now));
  else if (id == kEscapeKey) effects(model.cancel_voice(now));
}

void Presence::delivered(bool ok, const std::string& note) {
  const Time now = hooks_.wall_ms();
  // A success without a note returns early, leaving the model untouched.
  if (!ok) model.note(mac::tr("Could not deliver: is Voro running?"), false, now);
  else if (!note.empty()) model.note(note, true, now);
  else return;
  model.refresh(now);
}

// The folder a spoken request belongs to: the live session's that spoke
// last, else the first recent project, else the home folder.
std::string Presence::voice_folder() const {
  const proto::SessionInfo* latest = nullptr;
  for (const proto::SessionInfo& s : model.sessions) {
    if (s.status == proto::Status::Exited || s.status == proto::Status::Lost) continue;
    // With equal output times the later session in the list wins, because of >=.
    if (!latest || s.last_output_at >= latest->last_output_at) latest = &s;
  }
  if (latest) return latest->project.string();
  if (!settings_.recent_projects.empty()) return settings_.recent_projects.front().string();
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  return "/tmp";
}

void Presence::edge(tap::Edge edge) { hold_action(hold.edge(edge, hooks_.wall_ms()), hooks_.wall_ms()); }

void Presence::quick_key(bool down) {
  const Time now = hooks_.wall_ms();
  // The second argument tells the hold whether this shortcut is also the voice key, where holding
  // it means talking.
  hold_action(hold.quick_key(down, settings_.voice_key == VoiceKey::Shortcut, now), now);
}

void Presence::hold_action(HoldAction action, Time now) {
  switch (action) {
    case HoldAction::None: return;
    case HoldAction::Finish:
      // The words said so far are finished: the model sends them when the
      // helper is done, or 8 s on at the latest.
      if (!model.voice || model.voice->phase != island::model::Voice::Phase::Listening) return;
      model.voice->phase = island::model::Voice::Phase::Finishing;
      model.voice->until = now + 8000;
      model.refresh(now);
      return effects({island::model::Effect{island::model::Effect::StopVoice{}}});
    case HoldAction::Cancel: return effects(model.cancel_voice(now));
    case HoldAction::OpenQuick:
      if (hooks_.open_quick) hooks_.open_quick();
      return;
  }
}

// Shares `prompted` with deliver(), so whichever comes first shows the Accessibility card and the
// other does not repeat it.
void Presence::quick_sent() {
  const Time now = hooks_.wall_ms();
  if (settings_.app_context && hooks_.available && !hooks_.available(Permission::Accessibility) &&
      prompted.insert(Permission::Accessibility).second)
    put_card(Permission::Accessibility, now);
}

}  // namespace presence
