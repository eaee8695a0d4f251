/*
 * Decides what presses of the look and capture shortcuts and the JSON lines of their helpers mean.
 * A press is answered with a Press for the caller to act on; each line then changes the island
 * model in place or fills a LineOutcome. recorder_started() has to come before a look's "report"
 * line, because the report is dropped without the target stored there. An "end" line frees the
 * shortcut for the next run. The free functions at the bottom turn a finished capture or look into
 * text and a destination.
 */
#include "menubar/presence/look.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/attach/attach.h"
#include "core/context/context.h"
#include "core/look/look.h"
#include "core/runner.h"
#include "menubar/app/text.h"
#include "menubar/screen/screen.h"

namespace presence {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using island::model::Island;
using island::model::Look;
using island::model::Peek;
using island::model::Time;

constexpr Time kNoteMs = 1800;

// Text of nothing but whitespace gives an empty string, which capture_delivery() relies on to pick
// its default sentence. For "  hi\n", first is 2 and last is 3, so two characters are kept.
std::string trimmed(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

// A missing key and a value of another type both read as empty, so a malformed helper line matches
// no branch instead of throwing.
std::string string_or_empty(const Json& line, const char* key) {
  auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The "t" of a helper line; empty when it has none.
std::string kind_of(const Json& line) { return line.is_object() ? string_or_empty(line, "t") : std::string(); }

// Replaces whatever peek is showing; a note made at 10000 runs until 11800.
void banner(Island& model, std::string text, bool check, Time now) {
  model.peek = Peek{Peek::Note{std::move(text), now + kNoteMs, check}};
  model.refresh(now);
}

// The agent kind a destination reads its text as: the session's, Claude
// for a session no longer listed and for the Orchestrator.
proto::AgentKind kind_for(const route::Destination& to, const std::vector<proto::SessionInfo>& sessions) {
  if (const auto* s = std::get_if<route::Destination::Session>(&to.to)) {
    for (const proto::SessionInfo& info : sessions)
      if (info.id == s->id) return info.agent.kind;
  }
  if (const auto* n = std::get_if<route::Destination::New>(&to.to)) return n->kind;
  return proto::AgentKind::Claude;
}

}  // namespace

// The running check comes first, so a second press during a capture does nothing. capturing_ is
// set here, before the worker has said anything, and stays set until capture_line() reads "end".
Press Looks::capture_key(bool access, bool helper) {
  if (capturing_) return Press::Nothing;
  if (!access) return Press::Card;
  if (!helper) return Press::Nothing;
  capturing_ = true;
  return Press::Start;
}

Press Looks::look_key(Island& model, bool access, bool helper) {
  if (model.look && std::holds_alternative<Look::Recording>(model.look->value)) {
    stop_recording();
    return Press::Nothing;
  }
  // The held recorder input also counts as busy: it covers the time before the "recording" state
  // has put a look in the model, and the time after a cancel until "end" arrives.
  if (model.look || recording_input_) return Press::Nothing;
  if (!access) return Press::Card;
  return helper ? Press::Start : Press::Nothing;
}

void Looks::recorder_started(mac::cmd::Recording recording) {
  recording_input_ = std::move(recording.input);
  island::model::Context context;
  // Context that is absent or does not parse leaves the pointer null; the look goes on, and its
  // prompt is later built with an empty context string.
  if (recording.context) {
    if (std::optional<context::AppContext> read = context::AppContext::parse(*recording.context))
      context = std::make_shared<const context::AppContext>(std::move(*read));
  }
  look_target_ = LookTarget{recording.folder.string(), std::move(context)};
}

void Looks::stop_recording() {
  // The input is kept after the request, since the recorder still has to report; the "end" line
  // releases it.
  if (recording_input_ && recording_input_->valid())
    (void)runner::write_stdin(recording_input_->get(), R"({"t":"stop"})" "\n");
}

LineOutcome Looks::look_line(Island& model, const Json& line, Time now) {
  LineOutcome outcome;
  const std::string t = kind_of(line);
  if (t == "end") {
    recording_input_.reset();
    // A look still on view outlives its recorder, so a ready report stays on offer after the
    // helper exits. Otherwise the leftover look is dropped, or look_key() would keep answering
    // Nothing.
    if (!std::holds_alternative<island::model::View::Look>(model.view(now).value)) {
      model.look.reset();
      model.refresh(now);
    }
  } else if (t == "state") {
    const std::string state = string_or_empty(line, "state");
    if (state == "recording") model.look_started(now);
    else if (state == "processing") model.look_processing(now);
    else if (state == "denied") outcome.card = privacy::Permission::ScreenRecording;
    else if (state == "undetermined") outcome.card = privacy::Permission::Microphone;
    else if (state == "unsupported") model.note(mac::tr("Look at this needs macOS 15 or newer"), false, now);
  } else if (t == "level") {
    if (auto v = line.find("v"); v != line.end() && v->is_number()) outcome.level = v->get<double>();
  } else if (t == "error") {
    model.note(mac::tr("The recording did not work"), false, now);
  } else if (t == "partial") {
    // Words that arrive once the look has left the Recording state are ignored.
    if (model.look)
      if (auto* recording = std::get_if<Look::Recording>(&model.look->value))
        recording->text = trimmed(string_or_empty(line, "text"));
  } else if (t == "report") {
    // Report::parse takes text, so the parsed line is written out again. Both a valid report and a
    // stored target are needed; lacking either, the model is left as it is.
    std::optional<look::Report> report = look::Report::parse(json::dump(line, json::Layout::Compact));
    if (report && look_target_)
      model.look_ready(std::make_shared<const look::Report>(std::move(*report)), look_target_->folder,
                       look_target_->context, now);
  } else if (t == "cancel") {
    model.look.reset();
    model.refresh(now);
  }
  return outcome;
}

LineOutcome Looks::capture_line(Island& model, const Json& line, Time now) {
  LineOutcome outcome;
  const std::string t = kind_of(line);
  if (t == "end") {
    capturing_ = false;
  } else if (t == "state") {
    if (string_or_empty(line, "state") == "denied") outcome.card = privacy::Permission::ScreenRecording;
  } else if (t == "error") {
    banner(model, mac::tr("The capture did not work"), false, now);
  } else if (t == "copied") {
    banner(model, mac::tr("Capture copied"), true, now);
  } else if (t == "capture") {
    outcome.delivery = capture_delivery(line, model.sessions);
  }
  return outcome;
}

std::optional<Delivery> capture_delivery(const Json& line, const std::vector<proto::SessionInfo>& sessions) {
  const fs::path path = string_or_empty(line, "path");
  const std::string comment = trimmed(string_or_empty(line, "comment"));
  const std::string text = comment.empty() ? std::string("Look at this capture.") : comment;
  // A target that does not parse yields no delivery, whatever the comment and path hold.
  std::optional<screen::CaptureTarget> target = screen::parse_target(string_or_empty(line, "target"));
  if (!target) return std::nullopt;
  if (std::holds_alternative<screen::CaptureTarget::Draft>(target->to))
    return Delivery{Delivery::Draft{attach::with(proto::AgentKind::Claude, text, {path}, std::nullopt)}};
  // The quick panel gets the bare comment, so its text stays empty when the user wrote none; the
  // default sentence is used for drafts and sends.
  if (std::holds_alternative<screen::CaptureTarget::NewTask>(target->to))
    return Delivery{Delivery::Quick{comment, {path}}};
  // std::get throws for any other alternative, so a new kind of target needs its own branch above
  // this line.
  const route::Destination& to = std::get<route::Destination>(target->to);
  const std::string label = route::label(to, sessions);
  return Delivery{Delivery::Send{to, attach::with(kind_for(to, sessions), text, {path}, std::nullopt),
                                 mac::tr("Capture sent · %{label}", {{"label", label}})}};
}

Delivery send_look(const island::model::Effect::SendLook& look, const std::vector<proto::SessionInfo>& sessions) {
  const look::Report none;
  const look::Report& report = look.report ? *look.report : none;
  // Only the destination is taken from the routing; the text sent comes from the report's own
  // prompt below.
  route::Destination to = route::route(report.transcript, sessions, look.folder).second;
  const proto::AgentKind kind = kind_for(to, sessions);
  const std::string rendered = look.context ? look.context->render(fs::path(look.folder), kind) : std::string();
  std::string text = report.prompt(kind, rendered);
  // The label has to be read before `to` is moved into the delivery.
  std::string note = mac::tr("Task sent · %{label}", {{"label", route::label(to, sessions)}});
  return Delivery{Delivery::Send{std::move(to), std::move(text), std::move(note)}};
}

// A draft has no destination yet, so the context is rendered without a folder and the prompt is
// written for Claude.
std::string draft_look(const island::model::Effect::DraftLook& look) {
  const std::string rendered =
      look.context ? look.context->render(std::nullopt, proto::AgentKind::Claude) : std::string();
  const look::Report none;
  return (look.report ? *look.report : none).prompt(proto::AgentKind::Claude, rendered);
}

}  // namespace presence
