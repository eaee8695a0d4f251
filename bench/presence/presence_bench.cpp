// bench/presence: what the tray app's presence costs beside its floors.
//
// 1. The stereo sea of the presence, sound::sea_stereo(16), beside the
//    daemon's mono sea, sound::sea, rendered twice for 16 s: at most 1.3x,
//    so the second channel's sweep and the loop's cross-fade add little to
//    two plain renders.
// 2. The allow key pressed on a question card once the keyboard guard is
//    over, to the daemon's answer (the presence's key, the island's answer,
//    the app's own connection for it), beside a bare client::Connection
//    sending the same AnswerPermission: at most 2x. A real daemon and the
//    real Claude Code on a scripted model: each run's turn asks to run a
//    harmless command in a session of its own, and the two legs answer
//    the questions in turn.
//
// Medians of --runs alternating runs (9 by default, 5 for the answers);
// PASS or MISS per row.
#include <algorithm>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "bench/harness.h"
#include "core/client.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/sound/sound.h"
#include "menubar/presence/app.h"
#include "menubar/presence/presence.h"
#include "menubar/sounds/output.h"
#include "tests/agents/real_agents.h"

namespace {

using namespace std::chrono_literals;
using harness::Clock;

// Keeps the optimiser from dropping a render it thinks unused.
volatile float sink = 0;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The session's record as the daemon has it now; none when not listed.
std::optional<proto::SessionInfo> record(const proto::SessionId& id) {
  Result<client::Connection> conn = client::Connection::open(proto::ClientKind::Cli);
  if (!conn) return std::nullopt;
  Result<std::vector<proto::SessionInfo>> all = client::fetch_sessions(*conn);
  if (!all) return std::nullopt;
  for (proto::SessionInfo& s : *all)
    if (s.id == id) return std::move(s);
  return std::nullopt;
}

// Waits until the session's record satisfies `ok`; the record, or none.
template <class Ok>
std::optional<proto::SessionInfo> until(const proto::SessionId& id, Ok ok) {
  std::optional<proto::SessionInfo> found;
  const bool met = test_support::wait_until([&] {
    found = record(id);
    return found && ok(*found);
  }, real_agents::kPatience);
  return met ? found : std::nullopt;
}

// The presence as the app builds it, on a clock of the bench's, its
// answers on the app's own connection.
struct Island {
  presence::Time now = 1'767'000'000'000;
  std::promise<bool> answered;
  std::unique_ptr<presence::Presence> presence;

  Island() {
    presence::Hooks hooks;
    hooks.wall_ms = [this] { return now; };
    hooks.mono = [] { return std::chrono::steady_clock::now(); };
    hooks.facts = [] { return presence::Facts{}; };
    hooks.request = [](const proto::ClientMsg&) {};
    hooks.register_key = [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0; };
    hooks.unregister_key = [](std::uint32_t) {};
    hooks.terminate_server = [] { return false; };
    hooks.present = [](const island::model::View&, const std::optional<island::Place>&, const presence::Facts&) {};
    hooks.answer_permission = [this](const proto::SessionId& id, bool allow) {
      // Off the loop, as the app does it.
      std::thread([this, id, allow] { answered.set_value(presence::answer_permission(id, allow)); }).detach();
    };
    hooks.wake = [] {};
    hooks.error_line = [](const std::string&) {};
    presence = std::make_unique<presence::Presence>(
        std::move(hooks), sounds::logged_output([](const nlohmann::ordered_json&) {}),
        presence::Settings::read(nlohmann::ordered_json{{"island", true}, {"island_keys", true}}),
        paths::voro_home());
  }

  // The question reaches the island and stands past the keyboard's guard.
  void show(const proto::SessionInfo& asking) {
    now += 10'000;
    presence->daemon(proto::ServerMsg(proto::ServerMsg::Changed{asking}));
    presence->tick();
    now += 1'000;
    presence->tick();
    answered = std::promise<bool>();
  }
  // The session answered and ended, as the app hears of it.
  void gone(const proto::SessionId& id, bool ok) {
    presence->answered(id, ok);
    presence->daemon(proto::ServerMsg(proto::ServerMsg::Removed{id}));
    presence->tick();
  }
  // The allow key, to the daemon's answer.
  bool allow() {
    std::future<bool> done = answered.get_future();
    presence->key(presence::kAllowKey, true);
    if (done.wait_for(real_agents::kPatience) != std::future_status::ready) return false;
    return done.get();
  }
};

bool bare_answer(const proto::SessionId& id) {
  Result<client::Connection> conn =
      client::Connection::open_at(paths::socket_path(), proto::ClientKind::Cli, std::chrono::seconds(5));
  if (!conn || !conn->send(proto::ClientMsg(proto::ClientMsg::AnswerPermission{id, true}))) return false;
  bool refused = false;
  Status pinged = conn->request_until(proto::ClientMsg(proto::ClientMsg::Ping{}), [&](proto::ServerMsg& reply) {
    if (reply.get_if<proto::ServerMsg::Error>()) refused = true;
    return reply.get_if<proto::ServerMsg::Pong>() != nullptr;
  });
  return pinged && !refused;
}

// Row 2; false when it could not be measured.
bool answers(int runs) {
  real_agents::RealAgent agent(real_agents::Cli::Claude);
  agent.user_home.write(".claude/settings.json", R"({"permissions":{"defaultMode":"default"}})");
  std::string why;
  if (!agent.start(why)) {
    std::fprintf(stderr, "bench_presence: %s\n", why.c_str());
    return false;
  }
  auto ask = [&](int n) {
    const std::string words = "make note " + std::to_string(n);
    agent.model.on(words, {test_support::ModelStep{.tool = "Bash",
                                                   .arguments = R"({"command":"touch note-)" + std::to_string(n) +
                                                                R"(.txt","description":"Make a note"})"},
                           test_support::ModelStep{.text = "Noted."}});
    return words;
  };
  Island island;
  std::vector<double> ours, floor;
  for (int n = 0; n < 2 * runs + 1 && !harness::interrupted(); ++n) {
    // A session for each question: the scripted model tells turns apart
    // by their session's first prompt.
    const std::string name = "noter-" + std::to_string(n);
    if (agent.start_session(name, ask(n)).code != 0) return false;
    const nlohmann::json listed = real_agents::RealAgent::listed(name);
    std::optional<proto::SessionId> id = proto::SessionId::parse(listed.is_object() ? listed.value("id", "") : "");
    if (!id) return false;
    std::optional<proto::SessionInfo> asking =
        until(*id, [](const proto::SessionInfo& s) { return s.status == proto::Status::NeedsInput && s.permission; });
    if (!asking) {
      std::fprintf(stderr, "bench_presence: no question came\n%s\n", agent.report(name).c_str());
      return false;
    }
    const bool mine = n % 2 == 1;  // the first question warms both legs' paths up, answered bare
    if (mine) island.show(*asking);
    const auto start = Clock::now();
    const bool ok = mine ? island.allow() : bare_answer(*id);
    const double took = harness::seconds(Clock::now() - start);
    if (!ok) {
      std::fprintf(stderr, "bench_presence: the daemon did not take the answer\n%s\n", agent.report(name).c_str());
      return false;
    }
    if (n > 0) (mine ? ours : floor).push_back(took);
    if (mine) island.gone(*id, ok);
    if (!until(*id, [](const proto::SessionInfo& s) { return s.status == proto::Status::Idle; })) {
      std::fprintf(stderr, "bench_presence: the turn did not end\n%s\n", agent.report(name).c_str());
      return false;
    }
    (void)voro_run::run({"kill", name});
  }
  if (harness::interrupted() || ours.empty() || floor.empty()) return false;
  harness::time_row("allow key after the guard vs a bare AnswerPermission", median(ours), median(floor), 2.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  int runs = 9, answer_runs = 5;
  if (!harness::parse_flags(argc, argv,
                            {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }},
                             {"--answers", [&](const std::string& v) { answer_runs = harness::at_least(v, 3); }}},
                            "bench_presence [--runs N] [--answers N]"))
    return 2;

  auto stereo = [] {
    const std::vector<float> s = sound::sea_stereo(16.0f);
    sink = s.empty() ? 0 : s[s.size() / 2];
  };
  auto twice = [] {
    const std::vector<float> a = sound::sea(16.0);
    const std::vector<float> b = sound::sea(16.0);
    sink = (a.empty() ? 0 : a[a.size() / 2]) + (b.empty() ? 0 : b[b.size() / 2]);
  };
  stereo();
  twice();
  const harness::Medians sea = harness::alternating_medians(runs, stereo, twice);
  if (harness::interrupted()) return 1;
  harness::time_row("sea_stereo(16) vs sound::sea(16) rendered twice", sea.ours, sea.floor, 1.3);

  try {
    if (!answers(answer_runs)) return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_presence: %s\n", e.what());
    return 1;
  }
  return 0;
}
