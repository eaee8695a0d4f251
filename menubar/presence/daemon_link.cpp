// The presence's talk with the daemon: its events in, the requests the
// island's effects make of the agents' sessions out.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/attach/attach.h"
#include "core/departures/build.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "menubar/presence/presence.h"

namespace presence {

using island::model::Effect;

// Handles one event by its kind; a kind without a branch changes nothing. The time is read once,
// so the model, the quiet check and the sound spacing of one event agree.
void Presence::daemon(const proto::ServerMsg& event) {
  using M = proto::ServerMsg;
  const Time now = hooks_.wall_ms();
  if (const auto* c = event.get_if<M::Changed>()) return model.changed(c->session, now);
  if (const auto* r = event.get_if<M::Removed>()) return model.removed(r->id, now);
  if (const auto* a = event.get_if<M::Activity>()) return model.activity(a->id, a->entry);
  if (const auto* list = event.get_if<M::Sessions>()) {
    // With no sessions left the known states are dropped, so a project that returns is asked for
    // again and its first state is a new baseline.
    if (list->sessions.empty()) orchestrators.clear();
    // Each project's Orchestrator is asked for until its state has come
    // (its answer is an Orchestrator event); once a project.
    std::set<std::filesystem::path> asked;
    for (const proto::SessionInfo& session : list->sessions) {
      // The insert comes last, so it runs only for projects still without a state. Three sessions
      // of one such project make one request; the next list asks again if no answer has come.
      if (session.project.empty() || orchestrators.count(session.project) || !asked.insert(session.project).second)
        continue;
      if (hooks_.request) hooks_.request(proto::ClientMsg(proto::ClientMsg::GetOrchestrator{session.project}));
    }
    return model.replace(list->sessions, now);
  }
  if (const auto* post = event.get_if<M::Post>()) {
    const proto::SessionInfo* session = find_session(model.sessions, post->id);
    const bool agent =
        session && session->agent.kind != proto::AgentKind::Shell && session->agent.kind != proto::AgentKind::Custom;
    // The session's place among the seats sets where its sound is panned; it stays empty for an
    // unknown session or one without a seat.
    std::optional<std::size_t> at;
    const std::vector<proto::SessionId> seats = departures::seats(model.sessions, now);
    if (session)
      if (auto it = std::find(seats.begin(), seats.end(), post->id); it != seats.end())
        at = static_cast<std::size_t>(it - seats.begin());
    sounds::Notice notice{post->title, proto::label(post->kind), post->body, post->id, agent, post->kind};
    const sounds::NoticeFlags flags{settings_.notifications, settings_.sounds, hushed(now)};
    return run(router.notice(std::move(notice), timbre_of(session), flags, now, board_pan(at, seats.size())));
  }
  if (event.get_if<M::WorkMerged>()) {
    // This cue goes straight to run() and not through router.notice(), so it neither waits for a
    // chord nor joins one.
    if (settings_.sounds && !hushed(now) && voro_)
      run({sounds::Cue{sound::Gesture::Merged, sound::Timbre::Bell, 0}});
    return;
  }
  if (const auto* q = event.get_if<M::Questions>()) {
    // The event carries the whole list of open questions, so the set is rebuilt: a session missing
    // from it no longer counts as asking.
    model.asked.clear();
    for (const ask::Question& question : q->questions)
      if (question.session) model.asked.insert(*question.session);
    return model.refresh(now);
  }
  if (const auto* o = event.get_if<M::Orchestrator>()) {
    const std::size_t count = o->state.messages.size();
    const bool said = !o->state.messages.empty() && o->state.messages.back().from == proto::Speaker::Orchestrator;
    const bool thinking = o->state.thinking_since.has_value();
    auto it = orchestrators.find(o->project);
    // The first state of a project is only recorded. Messages already there when the link starts
    // therefore make no sound.
    if (it == orchestrators.end()) {
      orchestrators.emplace(o->project, std::pair{count, thinking});
      return;
    }
    // The old count must be read before the entry is overwritten, or no growth would ever show.
    const std::size_t old = it->second.first;
    it->second = {count, thinking};
    // Going from 3 messages to 5 adds one note, not two, and only when the last message is the
    // Orchestrator's own.
    if (count > old && said && settings_.sounds && !hushed(now)) {
      // Joins the chord as an agent's finished turn would.
      if (router.chord && now < router.chord_until) {
        // A chord holds at most four notes; a further one within the window is dropped.
        if (router.chord->size() < 4) router.chord->push_back({sound::Timbre::Bell, 0.f});
      } else if (!router.last_at || now >= *router.last_at + sounds::Router::kSpacing) {
        // A new chord opens only once kSpacing has passed since the last sound; a message that
        // comes sooner stays silent.
        router.last_at = now;
        router.chord = std::vector<sounds::Note>{{sound::Timbre::Bell, 0.f}};
        router.chord_until = now + sounds::Router::kChordWindow;
      }
    }
  }
}

// Returns true when the effect was one of the three kinds handled here, false when the caller must
// deal with it. Needs the request hook to be set.
bool Presence::daemon_effect(Effect& effect) {
  if (const auto* e = effect.get_if<Effect::SendText>()) {
    hooks_.request(proto::ClientMsg(proto::ClientMsg::SendText{{e->id}, e->text}));
  } else if (const auto* i = effect.get_if<Effect::Interrupt>()) {
    // Escape, sent as raw terminal input, is what interrupts the agent.
    hooks_.request(proto::ClientMsg(proto::ClientMsg::Input{i->id, wire::Bytes{0x1B}}));
  } else if (const auto* f = effect.get_if<Effect::AttachFiles>()) {
    std::vector<std::filesystem::path> files(f->files.begin(), f->files.end());
    // The trailing space keeps the block apart from whatever is typed after it.
    std::string block = attach::with(f->agent, "", files, std::nullopt) + " ";
    // A file's name is outside input: no control byte of it may end the
    // paste or act in the agent's terminal (Escape, Ctrl-C, carriage
    // return, delete); line breaks and tabs stay text.
    std::erase_if(block, [](char c) {
      // Where char is signed, the bytes of UTF-8 names are negative and would pass for control
      // bytes; the cast keeps them.
      const auto u = static_cast<unsigned char>(c);
      return (u < 0x20 && c != '\n' && c != '\t') || u == 0x7f;
    });
    // Bracketed paste markers enclose the block. They hold Escape themselves, so they are added
    // after the filter. No return key follows, so the files wait in the agent's input for the
    // user.
    wire::Bytes bytes{0x1B, '[', '2', '0', '0', '~'};
    bytes.insert(bytes.end(), block.begin(), block.end());
    for (char c : std::string("\x1b[201~")) bytes.push_back(static_cast<std::uint8_t>(c));
    hooks_.request(proto::ClientMsg(proto::ClientMsg::Input{f->id, std::move(bytes)}));
    if (hooks_.open_app) hooks_.open_app(f->id);
  } else {
    return false;
  }
  return true;
}

}  // namespace presence
