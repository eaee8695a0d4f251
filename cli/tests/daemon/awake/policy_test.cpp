// The keep-awake rules on a scripted clock and platform: each case builds
// the daemon's inputs by hand and runs the driver's step on them.
#include "cli/daemon/awake/policy.h"
#include "tests/support/zone.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace awake {
namespace {
using proto::AgentKind;
using proto::SessionId;
using proto::SessionInfo;
using proto::Status;

constexpr std::uint64_t kT0 = 1735732800000;  // 2025-01-01 12:00 UTC
constexpr std::uint64_t kMin = 60'000;
constexpr std::uint64_t kHour = 60 * kMin;

SessionId id(int n) {
  SessionId s;
  s.bytes[15] = static_cast<std::uint8_t>(n);
  return s;
}

SessionInfo session(int n, Status status, std::uint64_t since, AgentKind kind = AgentKind::Claude,
                    const char* project = "/w/app") {
  SessionInfo s;
  s.id = id(n);
  s.agent.kind = kind;
  s.status = status;
  s.status_since = since;
  s.project = project;
  return s;
}

struct Rig : testing::Test {
  test_support::Zone zone{"UTC"};
  Driver driver = make_driver({}, kT0);
  Outcome run(const Inputs& in, const std::optional<AwakeChange>& change = std::nullopt) {
    return step(driver, assess(in), change);
  }
  static Inputs at(std::uint64_t now, std::vector<SessionInfo> sessions = {}) {
    Inputs in;
    in.now = now;
    in.sessions = std::move(sessions);
    return in;
  }
  // A reading on battery (or on AC) at `now`, as the platform gives it.
  void power(std::uint64_t now, bool ac, std::optional<std::uint8_t> percent) {
    note_readings(driver, Readings{Power{ac, percent, std::nullopt}, std::nullopt, false}, now);
  }
};

std::vector<std::string> titles(const Outcome& out) {
  std::vector<std::string> t;
  for (const Notice& n : out.notices) t.push_back(n.title);
  return t;
}

TEST_F(Rig, SessionClasses) {
  const std::uint64_t now = kT0;
  auto output_at = [](SessionInfo s, std::uint64_t at) {
    s.last_output_at = at;
    return s;
  };
  SessionInfo check = session(1, Status::Idle, now - 2 * kHour);
  check.check = proto::CheckState::Running;
  struct Case {
    const char* name;
    SessionInfo s;
    SessionClass c;
  };
  const Case cases[] = {
      {"output 14 min ago", output_at(session(1, Status::Working, now - kHour), now - 14 * kMin), SessionClass::Agent},
      {"output 15 min ago", output_at(session(1, Status::Working, now - kHour), now - 15 * kMin), SessionClass::Silent},
      {"starting", session(1, Status::Starting, now - 14 * kMin), SessionClass::Agent},
      {"starting 15 min", session(1, Status::Starting, now - 15 * kMin), SessionClass::NotCounted},
      {"a starting terminal", session(1, Status::Starting, now, AgentKind::Shell), SessionClass::NotCounted},
      {"command for 59 min", output_at(session(1, Status::Working, now - 59 * kMin, AgentKind::Shell), now),
       SessionClass::Terminal},
      {"command for 60 min", output_at(session(1, Status::Working, now - 60 * kMin, AgentKind::Shell), now),
       SessionClass::LongCommand},
      {"idle with a running check", check, SessionClass::Check},
      {"waiting for the user", session(1, Status::NeedsInput, now), SessionClass::NotCounted},
      {"activity in the future", session(1, Status::Working, now + kHour), SessionClass::Agent},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.s, now), c.c) << c.name;
}

TEST_F(Rig, WorkIsCountedOncePerProjectAndListedWhenSilent) {
  SessionInfo silent = session(3, Status::Working, kT0 - 20 * kMin, AgentKind::Codex, "/w/api");
  SessionInfo check = session(4, Status::Idle, kT0 - kHour, AgentKind::Claude, "/w/web");
  check.check = proto::CheckState::Running;
  Outcome out = run(at(kT0, {session(1, Status::Working, kT0), session(2, Status::Working, kT0), silent, check}));
  ASSERT_TRUE(out.state.holding);
  ASSERT_EQ(out.state.why.size(), 1u);
  EXPECT_EQ(out.state.why[0], Reason{(Reason::Work{2, 0, 1, {"app", "web"}})});
  EXPECT_EQ(out.state.silent, (std::vector<std::pair<std::string, std::uint64_t>>{{"Codex in api", kT0 - 20 * kMin}}));
  ASSERT_TRUE(out.hold);
  EXPECT_EQ(out.hold->name, "Voro: 2 agents working");
  EXPECT_EQ(out.hold->details, "Claude Code in app - Claude Code in app - check in web");
}

TEST_F(Rig, OrchestratorProjectAndCrew) {
  auto crew = [](int n, const char* project) {
    SessionInfo s = session(n, Status::Working, kT0, AgentKind::Claude, project);
    s.orchestrated = true;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> entries;
    std::vector<SessionInfo> sessions;
    std::vector<Reason> why;
  };
  const Case cases[] = {
      {"an entry without crew", {"/w/b"}, {}, {Reason::Orchestrator{"b", 0}}},
      {"a larger crew later wins", {"/w/a"}, {crew(1, "/w/b"), crew(2, "/w/b")}, {Reason::Orchestrator{"b", 2}}},
      {"an equal crew does not replace", {}, {crew(1, "/w/a"), crew(2, "/w/b")},
       {Reason::Orchestrator{"a", 1}, Reason::Work{1, 0, 0, {"b"}}}},
      {"work outside the chosen project", {"/w/a"}, {crew(1, "/w/a"), session(2, Status::Working, kT0)},
       {Reason::Orchestrator{"a", 1}, Reason::Work{1, 0, 0, {"app"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver = make_driver({}, kT0);
    Inputs in = at(kT0, c.sessions);
    in.orchestrators = c.entries;
    EXPECT_EQ(run(in).state.why, c.why);
  }
}

TEST_F(Rig, GraceAfterTheLastWork) {
  struct Case {
    const char* name;
    bool paired;
    std::uint64_t after;
    bool holding;
  };
  const Case cases[] = {
      {"4:59 later", false, 5 * kMin - 1000, true},
      {"5 min later", false, 5 * kMin, false},
      {"29 min later with a phone", true, 29 * kMin, true},
      {"30 min later with a phone", true, 30 * kMin, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver = make_driver({}, kT0);
    Inputs busy = at(kT0, {session(1, Status::Working, kT0)});
    busy.phone_paired = c.paired;
    ASSERT_TRUE(run(busy).state.holding);
    Inputs later = at(kT0 + c.after, {session(1, Status::NeedsInput, kT0)});
    later.phone_paired = c.paired;
    const Outcome out = run(later);
    EXPECT_EQ(out.state.holding, c.holding);
    if (c.holding) {
      EXPECT_EQ(out.state.why, (std::vector<Reason>{Reason::Grace{kT0 + (c.paired ? 30 : 5) * kMin, c.paired ? 1u : 0u}}));
    }
  }
  // Never and Always have no grace: Never lets go at once.
  driver = make_driver({}, kT0);
  run(at(kT0, {session(1, Status::Working, kT0)}), AwakeChange{AwakeChange::Mode{AwakeMode::Never}});
  EXPECT_FALSE(run(at(kT0 + kMin)).state.holding);
}

TEST_F(Rig, RoutineWindows) {
  auto routine = [](proto::When when, std::optional<std::uint64_t> last_run = std::nullopt) {
    proto::Schedule s;
    s.when = std::move(when);
    s.created_at = kT0 - 10 * kHour;
    s.last_run = last_run;
    return s;
  };
  proto::Schedule paused = routine(proto::When::Daily{12 * 60 + 10});
  paused.paused = true;
  struct Case {
    const char* name;
    proto::Schedule routine;
    bool ac;
    bool reason;
  };
  const Case cases[] = {
      {"daily in 10 min on AC", routine(proto::When::Daily{12 * 60 + 10}), true, true},
      {"daily in 10 min on battery", routine(proto::When::Daily{12 * 60 + 10}), false, false},
      {"once in 4 min on battery", routine(proto::When::At{kT0 + 4 * kMin}), false, true},
      {"every 15 min", routine(proto::When::Every{15, 0, 1439, 0x7f}), true, false},
      {"due 30 s ago, not run", routine(proto::When::At{kT0 - 30'000}), true, true},
      {"due 30 s ago, run", routine(proto::When::At{kT0 - 30'000}, kT0 - 20'000), true, false},
      {"paused", paused, true, false},
      {"in 25 min", routine(proto::When::At{kT0 + 25 * kMin}), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver = make_driver({}, kT0);
    driver.saved.for_routines = true;
    power(kT0, c.ac, 80);
    Inputs in = at(kT0);
    in.routines = {c.routine};
    const Outcome out = run(in);
    const bool found = !out.state.why.empty() && out.state.why[0].is<Reason::Routine>();
    EXPECT_EQ(found, c.reason);
    EXPECT_EQ(out.state.holding, c.reason);
  }
}

TEST_F(Rig, BatteryRuleLatchesAndNotices) {
  driver.saved.holds = {Hold{3, std::nullopt, "Nightly build", AwakeEnd::At{kT0 + 2 * kHour}, kT0}};
  struct Step {
    bool ac;
    std::uint8_t percent;
    std::optional<Released> released;
    std::vector<std::string> notices;
  };
  const Step steps[] = {
      {false, 25, std::nullopt, {"Battery at 25%"}},
      {false, 24, std::nullopt, {}},
      {false, 20, Released{Released::Battery{20}}, {"Battery at 20%: the computer can sleep"}},
      {false, 23, Released{Released::Battery{23}}, {}},
      {true, 23, std::nullopt, {}},
      {false, 25, std::nullopt, {"Battery at 25%"}},
  };
  std::uint64_t now = kT0;
  for (const Step& s : steps) {
    SCOPED_TRACE(int(s.percent));
    now += 10'000;
    power(now, s.ac, s.percent);
    const Outcome out = run(at(now));
    EXPECT_EQ(out.state.released, s.released);
    EXPECT_EQ(out.state.holding, !s.released);
    EXPECT_EQ(titles(out), s.notices);
    EXPECT_EQ(out.hold.has_value(), !s.released);
  }
  // The warning quotes the floor of the rule; the release body what runs.
  driver = make_driver({}, kT0);
  driver.saved.battery = BatteryRule::Down10;
  power(kT0, false, 12);
  Outcome warned = run(at(kT0, {session(1, Status::Working, kT0)}));
  ASSERT_EQ(warned.notices.size(), 1u);
  EXPECT_EQ(warned.notices[0].body, "At 10%, Voro lets the computer sleep and 1 agent stops. Plug in the charger.");
  power(kT0 + 1000, false, 9);
  Outcome released = run(at(kT0 + 1000, {session(1, Status::Working, kT0)}));
  ASSERT_EQ(released.notices.size(), 1u);
  EXPECT_EQ(released.notices[0].body, "1 agent still working. When plugged in, Voro goes back to keeping the computer awake.");
  // Changing the rule while released clears the latches at once.
  power(kT0 + 2000, false, 15);
  Outcome changed = run(at(kT0 + 2000, {session(1, Status::Working, kT0)}), AwakeChange{AwakeChange::Battery{BatteryRule::Down10}});
  EXPECT_TRUE(changed.state.holding);
}

TEST_F(Rig, PluggedInOnly) {
  driver.saved.battery = BatteryRule::AcOnly;
  const std::vector<SessionInfo> work = {session(1, Status::Working, kT0)};
  power(kT0, true, 80);
  EXPECT_TRUE(run(at(kT0, work)).state.holding);
  power(kT0 + 1000, false, 80);
  Outcome unplugged = run(at(kT0 + 1000, work));
  EXPECT_EQ(unplugged.state.released, Released{Released::OnBattery{}});
  EXPECT_EQ(titles(unplugged), (std::vector<std::string>{"On battery, the computer can sleep"}));
  EXPECT_EQ(unplugged.notices[0].body, "If it sleeps, 1 agent stops.");
  power(kT0 + 2000, true, 80);
  run(at(kT0 + 2000, work));
  power(kT0 + 3000, false, 80);
  EXPECT_TRUE(run(at(kT0 + 3000, work)).notices.empty());
  // The charge is unknown 30 s after the last reading: on AC again.
  EXPECT_TRUE(run(at(kT0 + 33'000, work)).state.holding);
}

TEST_F(Rig, SleepsAndTheWakeNotice) {
  struct Case {
    const char* name;
    bool lid_closed;
    std::uint64_t length;
    bool notice;
    SleepCause cause;
  };
  const Case cases[] = {
      {"4 min while holding", false, 4 * kMin, false, SleepCause::Forced{}},
      {"6 min with the lid closed", true, 6 * kMin, true, SleepCause::Lid{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver = make_driver({}, kT0);
    const std::vector<SessionInfo> work = {session(1, Status::Working, kT0)};
    run(at(kT0, work));
    if (c.lid_closed) driver.lid = Lid{true, true};
    note_sleep(driver, kT0 + 1000);
    ASSERT_TRUE(driver.saved.last_sleep);
    EXPECT_EQ(driver.saved.last_sleep->cause, c.cause);
    const Outcome woke = run(at(kT0 + 1000 + c.length, work));
    EXPECT_TRUE(woke.save);
    ASSERT_TRUE(woke.state.last_sleep);
    EXPECT_EQ(woke.state.last_sleep->woke, kT0 + 1000 + c.length);
    EXPECT_EQ(woke.state.last_sleep->working, 1u);
    EXPECT_EQ(woke.notices.size(), c.notice ? 1u : 0u);
    EXPECT_FALSE(woke.state.lid) << "the lid reading is taken again after a sleep";
  }
  driver = make_driver({}, kT0);
  run(at(kT0));
  note_sleep(driver, kT0);
  EXPECT_TRUE(driver.saved.last_sleep->cause.is<SleepCause::Idle>());
  EXPECT_TRUE(run(at(kT0 + 2 * kHour)).notices.empty());
}

TEST_F(Rig, ChangesAndTheOverride) {
  const Outcome capped = run(at(kT0), AwakeChange{AwakeChange::Temp{AwakeEnd{AwakeEnd::At{kT0 + 25 * kHour}}}});
  ASSERT_TRUE(capped.state.temp);
  EXPECT_EQ(capped.state.temp->end, AwakeEnd{AwakeEnd::At{kT0 + 24 * kHour}});
  EXPECT_TRUE(capped.save);
  EXPECT_TRUE(capped.state.holding);
  // A change that leaves everything as it was is still saved; a quiet update is not.
  EXPECT_FALSE(run(at(kT0)).save);
  EXPECT_FALSE(run(at(kT0)).changed);
  // Never ends the override: the computer sleeps as usual from this update on.
  const Outcome never = run(at(kT0), AwakeChange{AwakeChange::Mode{AwakeMode::Never}});
  EXPECT_FALSE(never.state.temp);
  EXPECT_FALSE(never.state.holding);
  // An override until the queue empties, set while it is empty, ends at once.
  const Outcome queue = run(at(kT0), AwakeChange{AwakeChange::Temp{AwakeEnd{AwakeEnd::QueueEmpty{}}}});
  EXPECT_FALSE(queue.state.temp);
  EXPECT_TRUE(queue.save);
  // Until the Orchestrator stops: while one is chosen, then not.
  Inputs orchestrating = at(kT0);
  orchestrating.orchestrators = {"/w/app"};
  EXPECT_TRUE(run(orchestrating, AwakeChange{AwakeChange::Temp{AwakeEnd{AwakeEnd::OrchestratorIdle{}}}}).state.temp);
  EXPECT_TRUE(run(orchestrating).state.temp);
  const Outcome ended = run(at(kT0 + kMin));
  EXPECT_FALSE(ended.state.temp);
  EXPECT_TRUE(ended.save);
  // A recheck reads the other holders, saves nothing and still answers.
  Inputs recheck = at(kT0 + kMin);
  recheck.others = std::vector<std::string>{"backup"};
  const Outcome asked = run(recheck, AwakeChange{AwakeChange::Recheck{}});
  EXPECT_FALSE(asked.save);
  EXPECT_EQ(asked.state.others, std::vector<std::string>{"backup"});
  EXPECT_TRUE(run(at(kT0 + 3 * kMin)).state.others.empty()) << "shown for two minutes";
}

TEST_F(Rig, HoldsEnd) {
  const SessionId owner = id(9);
  struct Case {
    const char* name;
    Hold hold;
    std::vector<SessionInfo> sessions;
    bool stays;
  };
  const Case cases[] = {
      {"its time", Hold{1, std::nullopt, "h", AwakeEnd::At{kT0}, kT0 - kMin}, {}, false},
      {"twelve hours", Hold{1, std::nullopt, "h", AwakeEnd::At{kT0 + kHour}, kT0 - 12 * kHour}, {}, false},
      {"owner gone", Hold{1, owner, "h", AwakeEnd::At{kT0 + kHour}, kT0}, {}, false},
      {"owner exited", Hold{1, owner, "h", AwakeEnd::At{kT0 + kHour}, kT0}, {session(9, Status::Exited, kT0)}, false},
      {"owner alive", Hold{1, owner, "h", AwakeEnd::At{kT0 + kHour}, kT0}, {session(9, Status::Idle, kT0)}, true},
      {"sessions idle", Hold{1, std::nullopt, "h", AwakeEnd::SessionsIdle{{id(9)}}, kT0}, {session(9, Status::Idle, kT0)},
       false},
      {"sessions busy", Hold{1, std::nullopt, "h", AwakeEnd::SessionsIdle{{id(9)}}, kT0},
       {session(9, Status::Working, kT0)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver = make_driver({}, kT0);
    driver.saved.holds = {c.hold};
    const Outcome out = run(at(kT0, c.sessions));
    EXPECT_EQ(driver.saved.holds.size(), c.stays ? 1u : 0u);
    EXPECT_EQ(out.save, !c.stays);
  }
}

TEST_F(Rig, QueueReason) {
  auto task = [](std::optional<std::uint64_t> started, std::optional<SessionId> s) {
    proto::QueuedTask t;
    t.started_at = started;
    t.session = s;
    return t;
  };
  struct Case {
    const char* name;
    std::vector<proto::QueuedTask> queue;
    std::vector<SessionInfo> sessions;
    bool reason;
  };
  const Case cases[] = {
      {"waiting only", {task(std::nullopt, std::nullopt)}, {}, true},
      {"its runner is idle", {task(std::nullopt, std::nullopt), task(kT0, id(1))}, {session(1, Status::Starting, kT0 - kHour)}, false},
      {"its runner works", {task(std::nullopt, std::nullopt), task(kT0, id(1))}, {session(1, Status::Working, kT0)}, true},
      {"a started task without session", {task(std::nullopt, std::nullopt), task(kT0, std::nullopt)}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver = make_driver({}, kT0);
    Inputs in = at(kT0, c.sessions);
    in.queue = c.queue;
    const Outcome out = run(in);
    const bool found = std::any_of(out.state.why.begin(), out.state.why.end(), [](const Reason& r) { return r.is<Reason::Queue>(); });
    EXPECT_EQ(found, c.reason);
  }
}

}  // namespace
}  // namespace awake
