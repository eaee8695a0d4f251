// The voice presence's calls into push-to-talk, screen looks and captures:
// the hold engaging, the dictation helper started, stopped and ended, the
// lines of the helpers and their workers, the capture and look shortcuts,
// and the deliveries their words and pictures become.
#include <utility>

#include <nlohmann/json.hpp>

#include "core/context/context.h"
#include "core/i18n.h"
#include "menubar/island/controller/island.h"
#include "menubar/presence/presence.h"
#include "menubar/screen/screen.h"
#include "menubar/tap/listener.h"

namespace presence {
namespace {

using island::model::Effect;
using island::model::VoiceTarget;
using privacy::Permission;

Json parsed(const std::string& text) {
  Result<Json> value = json::parse(text);
  return value ? std::move(*value) : Json();
}

hotkey::VoiceKey watched_key(VoiceKey key) {
  switch (key) {
    case VoiceKey::Fn: return hotkey::VoiceKey::Fn;
    case VoiceKey::RightOption: return hotkey::VoiceKey::RightOption;
    case VoiceKey::Off: return hotkey::VoiceKey::Off;
    case VoiceKey::Shortcut: break;
  }
  return hotkey::VoiceKey::QuickKey;
}

}  // namespace

std::filesystem::path Presence::helper_path() const { return hooks_.helper ? hooks_.helper() : std::filesystem::path(); }

screen::Scene Presence::scene() const {
  screen::Scene scene;
  scene.sessions = model.sessions;
  scene.recent = settings_.recent_projects;
  scene.with_context = settings_.app_context && hooks_.available && hooks_.available(Permission::Accessibility);
  return scene;
}

// The hold reached its threshold: the island listens for a request to the
// folder in use, and the front app is asked where the user was.
void Presence::engage_voice(Time now) {
  effects(model.hold_voice(VoiceTarget{VoiceTarget::App{voice_folder(), nullptr}}, now));
  const std::filesystem::path ai = helper_path();
  if (ai.empty() || !hooks_.sink || !settings_.app_context) return;
  if (!hooks_.available || !hooks_.available(Permission::Accessibility)) return;
  const bool shot = settings_.app_context_shot && hooks_.available(Permission::ScreenRecording);
  screen::context_for(ai, shot, hooks_.sink(), true);
}

bool Presence::link_key(std::uint32_t id, bool down) {
  if (id != kCaptureKey && id != kLookKey) return false;
  if (!down) return true;
  const Time now = hooks_.wall_ms();
  const std::filesystem::path ai = helper_path();
  const bool helper = !ai.empty() && hooks_.sink;
  const bool access = hooks_.available && hooks_.available(Permission::ScreenRecording);
  const Press press = id == kCaptureKey ? looks.capture_key(access, helper) : looks.look_key(model, access, helper);
  if (press == Press::Card) put_card(Permission::ScreenRecording, now);
  if (press != Press::Start) return true;
  if (id == kCaptureKey) screen::capture(ai, scene(), hooks_.sink());
  else screen::look(ai, scene(), hooks_.sink());
  return true;
}

bool Presence::link_effect(Effect& effect, Time now) {
  if (const auto* listen = effect.get_if<Effect::Listen>()) {
    this->listen(listen->target, now);
  } else if (effect.get_if<Effect::StopVoice>()) {
    if (dictation) dictation->stop();
  } else if (effect.get_if<Effect::Cancel>()) {
    dictation.reset();
  } else if (effect.get_if<Effect::StopLook>()) {
    looks.stop_recording();
  } else if (const auto* send = effect.get_if<Effect::SendLook>()) {
    carry(send_look(*send, model.sessions));
  } else if (const auto* draft = effect.get_if<Effect::DraftLook>()) {
    if (hooks_.draft) hooks_.draft(draft_look(*draft));
  } else {
    return false;
  }
  return true;
}

// A voice input began: a new dictation helper replaces any earlier one.
// Without one the input is let go at once.
void Presence::listen(const VoiceTarget& target, Time now) {
  dictation.reset();
  const std::filesystem::path ai = helper_path();
  if (ai.empty() || !hooks_.sink) {
    (void)model.cancel_voice(now);
    return;
  }
  Result<std::unique_ptr<Dictation>> started =
      Dictation::start(ai, i18n::current(), target, model.sessions, hooks_.sink(), ++dictation_run);
  if (!started) {
    if (hooks_.error_line) hooks_.error_line("voro-menubar: dictation did not start: " + started.error().message());
    (void)model.cancel_voice(now);
    return;
  }
  dictation = std::move(*started);
}

// The voice bars: the island's on screen, else the hook's.
void Presence::show_level(double level) {
  if (screen) screen->level(level);
  else if (hooks_.level) hooks_.level(level);
}

void Presence::voice(const std::string& line, std::optional<std::uint64_t> run) {
  if (run && *run != dictation_run) return;
  const Time now = hooks_.wall_ms();
  const VoiceOutcome outcome = voice_line(model, parsed(line), now);
  if (outcome.level) show_level(*outcome.level);
  if (outcome.end) dictation.reset();
  if (outcome.release) hold.state = HoldState::Released;
  if (outcome.pane && hooks_.open_settings) hooks_.open_settings(*outcome.pane);
  if (outcome.card) put_card(*outcome.card, now);
}

void Presence::context(bool for_voice, const std::optional<std::string>& text) {
  if (!text) return;
  std::optional<context::AppContext> read = context::AppContext::parse(*text);
  if (!read) return;
  const std::optional<std::filesystem::path> project = context::project_for(*read, model.sessions, settings_.recent_projects);
  // The quick panel's context is the app's to show.
  if (!for_voice) return;
  const Time now = hooks_.wall_ms();
  model.voice_context(std::make_shared<const context::AppContext>(std::move(*read)),
                      project ? std::optional<std::string>(project->string()) : std::nullopt, now);
}

void Presence::asked(Permission permission, bool granted) {
  presence::asked(model, hooks_.open_settings, permission, granted, hooks_.wall_ms());
}

void Presence::look_line(const std::string& object) {
  const Time now = hooks_.wall_ms();
  const LineOutcome outcome = looks.look_line(model, parsed(object), now);
  if (outcome.level) show_level(*outcome.level);
  if (outcome.card) put_card(*outcome.card, now);
}

void Presence::capture_line(const std::string& object) {
  const Time now = hooks_.wall_ms();
  LineOutcome outcome = looks.capture_line(model, parsed(object), now);
  if (outcome.card) put_card(*outcome.card, now);
  if (outcome.delivery) carry(std::move(*outcome.delivery));
}

void Presence::recorder_started(mac::cmd::Recording recording) { looks.recorder_started(std::move(recording)); }

void Presence::carry(Delivery delivery) {
  std::visit(
      [&](auto& what) {
        using D = std::decay_t<decltype(what)>;
        if constexpr (std::is_same_v<D, Delivery::Draft>) {
          if (hooks_.draft) hooks_.draft(std::move(what.text));
        } else if constexpr (std::is_same_v<D, Delivery::Quick>) {
          if (hooks_.quick_with) hooks_.quick_with(std::move(what.text), std::move(what.files));
        } else {
          if (hooks_.send) hooks_.send(std::move(what.to), std::move(what.text), std::move(what.note));
        }
      },
      delivery.what);
}

void Presence::watch_voice_key(tap::Listener& listener) {
  if (sync_tap(listener, watched_key(settings_.voice_key), prompted)) put_card(Permission::InputMonitoring, hooks_.wall_ms());
}

}  // namespace presence
