// menubar/presence/voice.h: the dictation side of push-to-talk. A running
// `voro-ai dictate` (Dictation) is fed its credential and context lines and
// read by a detached thread that hands every JSON line to the main loop; the
// lines it prints move the island's voice input (voice_line); the microphone
// request runs on a thread of its own; sync_tap() keeps the key watch on the
// voice key. Main thread only, except the two threads, which report through
// the sink alone.
//
// How the presence controller uses it:
//   effect Listen(target):  dictation.reset(); auto d = Dictation::start(mac::ai_path(), i18n::current(),
//                           target, model.sessions, sink); on failure model.cancel_voice(now) (effects
//                           discarded), else dictation = std::move(*d).
//   effect StopVoice:       if (dictation) dictation->stop();
//   cmd::Voice{line}:       VoiceOutcome o = voice_line(model, parse(line), now); then o.level to the
//                           island's bars, o.end → dictation.reset(), o.release → hold.state = Released,
//                           o.pane → privacy::open_settings, o.card → the island's permission card.
//   effect AskPermission(Microphone): request_microphone(mac::ai_path(), sink); its cmd::Asked{code, flag}
//                           comes back to asked(model, open_pane, Permission(code), flag, now).
//   settings applied:       if (sync_tap(listener, key, prompted)) the card for InputMonitoring, refresh.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/hotkey/hotkey.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/proto/session.h"
#include "core/result.h"
#include "core/runner.h"
#include "core/unique_fd.h"
#include "menubar/island/model/island.h"
#include "menubar/screen/screen.h"

namespace tap {
class Listener;
}  // namespace tap

namespace presence {

using island::model::Time;
using Json = nlohmann::ordered_json;

// The dictation locale of the app's language: "en-US", "es-MX", "pt-BR".
std::string_view dictation_locale(i18n::Lang lang);

// {"t":"auth","mode":"own"} and a line feed: the helper uses its own key.
std::string dictation_credential_line();
// The "context" line for where the words go, with its line feed: for an app
// request the project's name (a plain last folder component, else null) and
// route::vocabulary(); for a session its project, its agent's name and its
// git branch as the only word (null and empty when the session is gone).
std::string dictation_context_line(const island::model::VoiceTarget& target,
                                   const std::vector<proto::SessionInfo>& sessions);

// A running `voro-ai dictate --locale <L> --format --no-ask`. Dropping it
// ends the helper: SIGKILL while it runs, its input closed, reaped.
class Dictation {
 public:
  // Starts the helper and its reader thread and writes the opening lines.
  // Fails when the helper cannot be started; a failed write only closes the
  // input (the helper then ends and the reader sends "end").
  static Result<std::unique_ptr<Dictation>> start(const std::filesystem::path& ai, i18n::Lang lang,
                                                  const island::model::VoiceTarget& target,
                                                  const std::vector<proto::SessionInfo>& sessions, screen::Sink sink,
                                                  std::uint64_t run = 0);
  ~Dictation();
  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;

  // Asks the helper to finish: {"t":"stop"}; a failed write closes the input.
  void stop();
  pid_t pid() const { return pid_; }
  bool input_open() const { return input_.valid(); }

 private:
  Dictation(runner::Child child, UniqueFd input);
  void write(std::string_view bytes);

  runner::Child child_;
  UniqueFd input_;
  pid_t pid_ = -1;
};

// The reader thread's body (exposed for the tests): reads `out` line by
// line, sends each line that parses as JSON as cmd::Voice (compact) marked
// with `run`, then {"t":"end"} at the end of the output or on a read error;
// waking each time.
void read_dictation(UniqueFd out, screen::Sink sink, std::uint64_t run = 0);

// What one helper line asks of the controller besides the model changes
// voice_line() made itself.
struct VoiceOutcome {
  std::optional<double> level;                // the island's bars
  bool end = false;                           // drop the Dictation
  bool release = false;                       // the hold's state := Released
  std::optional<privacy::Permission> pane;    // open the permission's settings pane
  std::optional<privacy::Permission> card;    // put the permission card in the island
  bool operator==(const VoiceOutcome&) const = default;
};

// One line of the dictation helper, by its "t": "level", "partial" /
// "final" / "formatted", "end", "state" (stopped, nokey, denied,
// undetermined). Other values change nothing.
VoiceOutcome voice_line(island::model::Island& model, const Json& line, Time now);

// The helper's answer to `permissions request microfone`: granted only when
// "status" has "microfone" and "fala" both exactly "granted".
bool microphone_granted(std::string_view output);

// Runs `voro-ai permissions request microfone` on a detached thread and
// sends cmd::Asked{Microphone, granted}. Returns at once.
void request_microphone(const std::filesystem::path& ai, screen::Sink sink);

// A permission request answered: not granted opens the permission's pane;
// granted shows "Ready: you can talk to Voro now" as a success for 1.8 s.
// `open_pane` opens a permission's pane of the system settings.
void asked(island::model::Island& model, const std::function<void(privacy::Permission)>& open_pane,
           privacy::Permission permission, bool granted, Time now);

// Keeps the key watch on the voice key: none unless the key is Fn or right
// ⌥; kept when it already watches that key; else restarted when the
// keyboard may be listened to. True when the Input Monitoring card is due
// (not allowed to listen, and not yet prompted since `prompted` was
// cleared: InputMonitoring is added to it).
bool sync_tap(tap::Listener& listener, hotkey::VoiceKey key, std::set<privacy::Permission>& prompted);

}  // namespace presence
