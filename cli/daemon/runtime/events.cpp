/*
 * Queues project events for one consumer thread and works out which message caused the turn an
 * event reports. A publish first offers the event to the pipelines through to_pipeline; only an
 * unclaimed one is built by session_event, whose subject comes from notify_session, and goes
 * through enqueue to the thread that start launched. For the cause, dispatch_pending records a
 * message, mark_delivered stamps it once typed, and notify_session looks it up by turn number. The
 * bus and the table have separate mutexes, and no function here holds both.
 */
#include "cli/daemon/runtime/events.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/channel.h"
#include "core/times.h"

namespace events {
namespace {

constexpr std::size_t kSentLimit = 8;

struct SentMessage {
  proto::Provenance provenance;
  std::string text;
  bool delivered = false;
  // Provisional while `delivered` is false: mark_delivered replaces it, and notify_session passes
  // over the entry until then.
  std::uint32_t turn = 0;
};

// The channel's two ends: the sender is shared by every publisher, the
// receiving end waits in its slot until the thread takes it.
struct Bus {
  std::shared_ptr<Channel<automation::Event>> channel = std::make_shared<Channel<automation::Event>>();
  std::mutex receiver_mu;
  bool taken = false;  // guarded by receiver_mu
};

Bus& bus() {
  static Bus* b = new Bus;  // never destroyed: detached threads use it until the process ends
  return *b;
}

struct Table {
  std::mutex mu;
  std::unordered_map<proto::SessionId, std::deque<SentMessage>> sent;  // guarded by mu
};

Table& table() {
  static Table* t = new Table;
  return *t;
}

// The deeper of two provenances; `first` wins a tie.
std::optional<proto::Provenance> deeper(std::optional<proto::Provenance> first,
                                        std::optional<proto::Provenance> second) {
  // With one side missing the other is returned as it is, so the result is empty only when both
  // are.
  if (!first) return second;
  if (!second) return first;
  return first->depth >= second->depth ? first : second;
}

}  // namespace

void enqueue(automation::Event event) { (void)bus().channel->send(std::move(event)); }

bool start(Consumer consume) {
  Bus& b = bus();
  {
    std::lock_guard<std::mutex> lock(b.receiver_mu);
    // A later caller also gets true, but its consumer is discarded because the first thread
    // already owns the receiving end.
    if (b.taken) return true;
    b.taken = true;
  }
  try {
    std::thread([channel = b.channel, consume = std::move(consume)] {
      while (std::optional<automation::Event> event = channel->recv()) consume(std::move(*event));
    }).detach();
  } catch (const std::system_error&) {
    // Giving the receiving end back lets a later start try again; otherwise it would return true
    // with no thread running.
    std::lock_guard<std::mutex> lock(b.receiver_mu);
    b.taken = false;
    return false;
  }
  return true;
}

automation::Event session_event(automation::Trigger when, const proto::SessionInfo& info) {
  automation::Event event;
  event.at = times::now_ms();
  event.when = when;
  event.project = info.project.empty() ? info.cwd : info.project;
  event.agents.push_back(notify_session(info));
  return event;
}

PipelineClaim& pipeline_claim() {
  static PipelineClaim claim;
  return claim;
}

// Nothing locks the claim, so it must be set before other threads publish or wake.
void claim_for_pipelines(PipelineClaim claim) { pipeline_claim() = std::move(claim); }

void wake_pipelines() {
  if (const PipelineClaim& claim = pipeline_claim(); claim.wake) claim.wake();
}

// The test compares enumerator positions, so a trigger inserted before AgentLost counts as the
// agent's own and one placed after it does not.
bool to_pipeline(const proto::SessionInfo& info, automation::Trigger when) {
  // TurnDone to AgentLost: what an agent itself does or undergoes.
  const bool agent_trigger = static_cast<int>(when) <= static_cast<int>(automation::Trigger::AgentLost);
  const PipelineClaim& claim = pipeline_claim();
  if (!agent_trigger || !claim.holds || !claim.holds(info.id)) return false;
  if (claim.wake) claim.wake();
  return true;
}

void publish(const proto::SessionInfo& info, automation::Trigger when) {
  publish_with_origin(info, when, std::nullopt, std::nullopt);
}

void publish_with_origin(const proto::SessionInfo& info, automation::Trigger when, std::optional<bool> approved,
                         std::optional<proto::Provenance> origin) {
  // Asked before anything is built: a claimed event has already woken the pipelines and must not
  // reach the queue as well.
  if (to_pipeline(info, when)) return;
  automation::Event event = session_event(when, info);
  event.approved = approved;
  if (origin) {
    // `origin` goes first and so wins a tie: at depth 2 against 2 it replaces the subject's own,
    // against 3 the subject keeps its own.
    for (automation::Subject& subject : event.agents) subject.origin = deeper(origin, subject.origin);
  }
  enqueue(std::move(event));
}

void dispatch_pending(const proto::SessionId& id, proto::Provenance provenance, std::string text,
                      std::uint32_t turns, bool delivered) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  std::deque<SentMessage>& list = t.sent[id];
  // A session with 4 completed turns gets the entry stamped 5, the count it will show when the
  // turn this message starts has ended.
  list.push_back({std::move(provenance), std::move(text), delivered, turns + 1});
  while (list.size() > kSentLimit) list.pop_front();
}

void mark_delivered(const proto::SessionId& id, std::string_view text, std::uint32_t turns) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.sent.find(id);
  if (it == t.sent.end()) return;
  // Runs oldest first and stops at one match, so the same text sent twice needs two calls, each
  // stamping its own entry.
  for (SentMessage& m : it->second) {
    if (!m.delivered && m.text == text) {
      m.delivered = true;
      m.turn = turns + 1;
      return;
    }
  }
}

void forget_session(const proto::SessionId& id) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.sent.erase(id);
}

automation::Subject notify_session(const proto::SessionInfo& info) {
  std::optional<proto::Provenance> sent;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.sent.find(info.id);
    if (it != t.sent.end()) {
      // Newest first: when several delivered messages carry this turn's number, the latest one
      // names the cause.
      for (auto m = it->second.rbegin(); m != it->second.rend(); ++m) {
        if (m->delivered && m->turn == info.turns) {
          sent = m->provenance;
          break;
        }
      }
    }
  }
  automation::Subject subject;
  subject.id = info.id;
  subject.kind = info.agent.kind;
  subject.name = info.display_name();
  subject.origin = deeper(sent, info.origin);
  return subject;
}

}  // namespace events
