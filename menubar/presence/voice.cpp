#include "menubar/presence/voice.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/proto/cloud.h"
#include "core/route/route.h"
#include "menubar/app/text.h"
#include "menubar/tap/access.h"
#include "menubar/tap/listener.h"

namespace presence {
namespace {

namespace fs = std::filesystem;
using island::model::Voice;
using island::model::VoiceTarget;

const char kEnd[] = R"({"t":"end"})";

// How long the text waits after the helper said it is done.
constexpr Time kAfterEndMs = 1200;
constexpr Time kReadyNoteMs = 1800;

std::string trimmed(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

std::optional<double> number(const Json& line, const char* key) {
  auto it = line.find(key);
  if (it == line.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string string_or_empty(const Json& line, const char* key) {
  auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The finishing voice input waits only a moment more for the sent text.
void shorten(island::model::Island& model, Time now) {
  if (model.voice && model.voice->phase == Voice::Phase::Finishing) model.voice->until = now + kAfterEndMs;
  model.refresh(now);
}

// A last folder component that is a plain name: not empty, ".", "..".
std::optional<std::string> plain_name(const fs::path& folder) {
  std::string name = folder.filename().string();
  if (name.empty() && folder.has_parent_path() && folder != folder.root_path())
    name = folder.parent_path().filename().string();  // "a/b/" ends in an empty name
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace

std::string_view dictation_locale(i18n::Lang lang) {
  switch (lang) {
    case i18n::Lang::Es:
      return "es-MX";
    case i18n::Lang::PtBr:
      return "pt-BR";
    case i18n::Lang::En:
      break;
  }
  return "en-US";
}

std::string dictation_credential_line() {
  cloud::AiCredential own;
  own.source = cloud::AiSource::Own;
  Result<Json> parsed = json::parse(own.line());
  return json::dump(parsed ? *parsed : Json(nullptr), json::Layout::Compact) + "\n";
}

std::string dictation_context_line(const VoiceTarget& target, const std::vector<proto::SessionInfo>& sessions) {
  Json line = Json::object();
  line["t"] = "context";
  if (const auto* app = std::get_if<VoiceTarget::App>(&target.value)) {
    std::optional<std::string> name = plain_name(app->folder);
    line["project"] = name ? Json(*name) : Json(nullptr);
    Json words = Json::array();
    for (std::string& word : route::vocabulary(sessions, app->folder)) words.push_back(std::move(word));
    line["vocabulary"] = std::move(words);
  } else {
    const auto& session = std::get<VoiceTarget::Session>(target.value);
    const proto::SessionInfo* found = nullptr;
    for (const proto::SessionInfo& s : sessions)
      if (s.id == session.id) found = &s;
    line["project"] = found ? Json(found->project_name()) : Json(nullptr);
    line["agent"] = found ? Json(std::string(proto::label(found->agent.kind))) : Json(nullptr);
    Json words = Json::array();
    if (found && found->git && found->git->branch) words.push_back(*found->git->branch);
    line["vocabulary"] = std::move(words);
  }
  return json::dump(line, json::Layout::Compact) + "\n";
}

Dictation::Dictation(runner::Child child, UniqueFd input)
    : child_(std::move(child)), input_(std::move(input)), pid_(child_.pid()) {}

Result<std::unique_ptr<Dictation>> Dictation::start(const fs::path& ai, i18n::Lang lang, const VoiceTarget& target,
                                                     const std::vector<proto::SessionInfo>& sessions,
                                                     screen::Sink sink, std::uint64_t run) {
  runner::Command command;
  command.program = ai.string();
  command.args = {"dictate", "--locale", std::string(dictation_locale(lang)), "--format", "--no-ask"};
  runner::SpawnOptions options;
  options.in = runner::Stdio::Pipe;
  options.out = runner::Stdio::Pipe;  // standard error goes to the null device
  Result<runner::Child> child = runner::spawn(command, options);
  if (!child) return std::move(child).error();
  UniqueFd out(child->take_stdout());
  UniqueFd in(child->take_stdin());
  std::thread(read_dictation, std::move(out), std::move(sink), run).detach();
  std::unique_ptr<Dictation> dictation(new Dictation(std::move(*child), std::move(in)));
  dictation->write(dictation_credential_line() + dictation_context_line(target, sessions));
  return dictation;
}

Dictation::~Dictation() {
  const bool running = !child_.try_wait();
  if (running) child_.kill(SIGKILL);
  input_.reset();
  if (running) child_.wait();
}

void Dictation::write(std::string_view bytes) {
  if (!input_.valid()) return;
  if (!runner::write_stdin(input_.get(), bytes)) input_.reset();
}

void Dictation::stop() { write(R"({"t":"stop"})" "\n"); }

void read_dictation(UniqueFd out, screen::Sink sink, std::uint64_t run) {
  std::string pending;
  char buf[8192];
  auto deliver = [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    Result<Json> value = json::parse(line);
    if (value) sink.send(mac::cmd::Voice{json::dump(*value, json::Layout::Compact), run});
  };
  for (;;) {
    ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      deliver(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
  }
  if (!pending.empty()) deliver(pending);
  out.reset();
  sink.send(mac::cmd::Voice{kEnd, run});
}

VoiceOutcome voice_line(island::model::Island& model, const Json& line, Time now) {
  VoiceOutcome outcome;
  if (!line.is_object()) return outcome;
  auto t = line.find("t");
  if (t == line.end() || !t->is_string()) return outcome;
  const std::string& kind = t->get_ref<const std::string&>();
  if (kind == "level") {
    outcome.level = number(line, "v");
    if (!outcome.level) outcome.level = number(line, "in");
  } else if (kind == "partial" || kind == "final" || kind == "formatted") {
    if (model.voice) model.voice->text = trimmed(string_or_empty(line, "text"));
    model.refresh(now);
  } else if (kind == "end") {
    shorten(model, now);
    outcome.end = true;
  } else if (kind == "state") {
    const std::string state = string_or_empty(line, "state");
    if (state == "stopped") {
      shorten(model, now);
    } else if (state == "nokey") {
      (void)model.cancel_voice(now);
      outcome.end = true;
    } else if (state == "denied") {
      (void)model.cancel_voice(now);
      outcome.end = outcome.release = true;
      model.note(mac::tr("The microphone is off for Voro"), false, now);
      outcome.pane = privacy::Permission::Microphone;
    } else if (state == "undetermined") {
      (void)model.cancel_voice(now);
      outcome.end = outcome.release = true;
      outcome.card = privacy::Permission::Microphone;
    }
  }
  return outcome;
}

bool microphone_granted(std::string_view output) {
  Result<Json> value = json::parse(output);
  if (!value || !value->is_object()) return false;
  auto status = value->find("status");
  if (status == value->end() || !status->is_object()) return false;
  auto granted = [&](const char* key) {
    auto it = status->find(key);
    return it != status->end() && it->is_string() && it->get_ref<const std::string&>() == "granted";
  };
  return granted("microfone") && granted("fala");
}

void request_microphone(const fs::path& ai, screen::Sink sink) {
  std::thread([ai, sink = std::move(sink)] {
    runner::Command command;
    command.program = ai.string();
    command.args = {"permissions", "request", "microfone"};
    Result<runner::Finished> ran = runner::run(command);
    const bool granted = ran && !ran->timed_out && microphone_granted(ran->out);
    sink.send(mac::cmd::Asked{static_cast<std::uint8_t>(privacy::Permission::Microphone), granted});
  }).detach();
}

void asked(island::model::Island& model, const std::function<void(privacy::Permission)>& open_pane,
           privacy::Permission permission, bool granted, Time now) {
  if (!granted) {
    if (open_pane) open_pane(permission);
    return;
  }
  model.peek = island::model::Peek{island::model::Peek::Note{mac::tr("Ready: you can talk to Voro now"),
                                                             now + kReadyNoteMs, true}};
  model.refresh(now);
}

bool sync_tap(tap::Listener& listener, hotkey::VoiceKey key, std::set<privacy::Permission>& prompted) {
  if (key != hotkey::VoiceKey::Fn && key != hotkey::VoiceKey::RightOption) {
    listener.stop();
    return false;
  }
  if (listener.watching(key)) return false;
  if (listener.may_listen()) {
    listener.stop();
    if (listener.may_listen()) listener.start(key);
    return false;
  }
  return prompted.insert(privacy::Permission::InputMonitoring).second;
}

}  // namespace presence
