// menubar/presence/look.h: the screen look and capture shortcuts. The look
// shortcut records the screen while the user speaks (a second press stops
// it) and its report becomes a task the island offers; the capture shortcut
// takes a picture with the helper's picker and sends it where the user
// chose. The helpers run on screen::look / screen::capture workers; what
// their lines mean is decided here, what must be sent is handed back to the
// controller as a Delivery. Main thread only.
//
// How the presence controller uses it (`looks` a member of its own):
//   key(5, pressed):   switch (looks.capture_key(access, helper)) Start → screen::capture(ai, scene, sink),
//                      Card → the ScreenRecording card.
//   key(6, pressed):   switch (looks.look_key(model, access, helper)) Start → screen::look(ai, scene, sink),
//                      Card → the ScreenRecording card.
//   cmd::Recording:    looks.recorder_started(std::move(recording)).
//   cmd::Look{object}: LineOutcome o = looks.look_line(model, parse(object), now): o.level → the bars,
//                      o.card → the card.
//   cmd::Capture:      LineOutcome o = looks.capture_line(model, parse(object), sessions, now): o.card, and
//                      o.delivery carried out (see Delivery).
//   effect StopLook:   looks.stop_recording().
//   effect SendLook:   carry out send_look(effect, sessions); DraftLook: deliver::draft(launcher, draft_look(effect)).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/proto/session.h"
#include "core/route/route.h"
#include "core/unique_fd.h"
#include "menubar/app/cmd.h"
#include "menubar/island/model/island.h"

namespace presence {

// The hotkey ids of the capture and look shortcuts.
inline constexpr std::uint32_t kCaptureKey = 5;
inline constexpr std::uint32_t kLookKey = 6;

// What the controller sends for a capture or a look's task.
struct Delivery {
  // A draft in the main app: deliver::draft(launcher, text).
  struct Draft {
    std::string text;
    bool operator==(const Draft&) const = default;
  };
  // The quick-task panel with the comment and the picture: quick::show_with.
  struct Quick {
    std::string text;
    std::vector<std::filesystem::path> files;
    bool operator==(const Quick&) const = default;
  };
  // To a session or an Orchestrator, with the banner note once it arrived.
  struct Send {
    route::Destination to;
    std::string text;
    std::string note;
    bool operator==(const Send&) const = default;
  };
  std::variant<Draft, Quick, Send> what;
  bool operator==(const Delivery&) const = default;
};

// What a shortcut press asks for.
enum class Press : std::uint8_t {
  Nothing,
  Start,  // start the helper's worker
  Card,   // put the ScreenRecording permission card in the island
};

// What a helper line asks for besides the model changes made in place.
struct LineOutcome {
  std::optional<double> level;              // the island's bars
  std::optional<privacy::Permission> card;  // put that permission card in the island
  std::optional<Delivery> delivery;         // carry it out
  bool operator==(const LineOutcome&) const = default;
};

// The folder and front app a look was started for.
struct LookTarget {
  std::string folder;
  island::model::Context context;
};

class Looks {
 public:
  // `access`: screen recording is allowed; `helper`: voro-ai exists.
  Press capture_key(bool access, bool helper);
  Press look_key(island::model::Island& model, bool access, bool helper);

  // The look worker started its recorder: its input and target.
  void recorder_started(mac::cmd::Recording recording);
  // Asks the recorder to stop: {"t":"stop"}; a failed write is ignored.
  void stop_recording();

  LineOutcome look_line(island::model::Island& model, const nlohmann::ordered_json& line, island::model::Time now);
  LineOutcome capture_line(island::model::Island& model, const nlohmann::ordered_json& line,
                           island::model::Time now);

  bool capturing() const { return capturing_; }
  bool recording() const { return recording_input_ != nullptr; }
  const std::optional<LookTarget>& look_target() const { return look_target_; }

 private:
  bool capturing_ = false;
  std::shared_ptr<UniqueFd> recording_input_;
  std::optional<LookTarget> look_target_;
};

// A capture line's delivery: its comment (or "Look at this capture.") with
// the picture, to the target the user picked; none without a target.
std::optional<Delivery> capture_delivery(const nlohmann::ordered_json& line,
                                         const std::vector<proto::SessionInfo>& sessions);

// A ready look's task: routed by its transcript from its folder.
Delivery send_look(const island::model::Effect::SendLook& look, const std::vector<proto::SessionInfo>& sessions);
// The text of a look's task drafted in the main app.
std::string draft_look(const island::model::Effect::DraftLook& look);

}  // namespace presence
