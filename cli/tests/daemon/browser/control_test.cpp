// Who drives an agent's browser, on the registry alone and a given clock:
// what each live-view input does, the echo of an input that took the
// browser over, the automatic return, the journal's one line, the note, and
// the gate's outcomes when the user gives the browser back.
#include "cli/daemon/browser/control.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/browser_guard/fields.h"

#include "core/times.h"

namespace {

using browser::AgentEntry;
using browser::EchoGuard;
using control::Verdict;
using In = proto::LiveInput;

// Far from zero on purpose of the arithmetic: times such as kNow - 60000 stay positive in an
// unsigned type, and a field still at 0 can't be mistaken for one stamped with kNow.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// An agent entry in the process's registry, gone again at the end.
class Agent {
 public:
  // The registry is shared by the whole process, so a random id keeps one test's entry apart from
  // another's.
  Agent() : id_(proto::SessionId::random()) {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::agent_entry(reg, id_, "/tmp/P");
  }
  // A test may already have called remove(); erasing an id that is absent does nothing, so the
  // second call is harmless to the registry.
  ~Agent() { remove(); }
  void remove() {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.agents.erase(id_);
    // Wakes threads blocked on reg.changed so that they look again and find the entry gone. The
    // tests that expect "this agent's browser closed" rely on this.
    reg.changed.notify_all();
  }
  const proto::SessionId& id() const { return id_; }
  // Runs `f` on the entry under the registry's lock.
  template <class F>
  auto with(F&& f) {
    // The mutex is not recursive, so `f` must not call with() again or lock the registry in any
    // other way. The plain auto return type hands back a copy, so no reference into the entry
    // outlives the lock.
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    // at() throws once remove() has run, so with() is valid only while the entry exists.
    return f(reg.agents.at(id_));
  }

 private:
  proto::SessionId id_;
};

// A control state held by the user, with only its start time set; the other fields keep their
// defaults. It lets a test place the user in control at a chosen time on the given clock, without
// take_over.
proto::Control::Person person(std::uint64_t since) {
  proto::Control::Person p;
  p.since = since;
  return p;
}

In mouse(proto::MouseKind kind) {
  In::Mouse m;
  m.kind = kind;
  m.button = proto::MouseButton::Left;
  return In{m};
}

// The modifiers default to 0, which makes a typing key. The table below passes 4 to get a
// shortcut, which passes to the page instead of taking the browser over.
In key(bool down, const std::string& name, std::uint8_t modifiers = 0) {
  In::Key k;
  k.down = down;
  k.key = name;
  k.modifiers = modifiers;
  return In{k};
}

// Each row gives one input to a fresh entry and checks the verdict and the three things
// on_live_input may change. A take-over verdict leaves `human` and the time stamp untouched,
// because on_live_input only decides; carrying out the take-over is left to its caller.
TEST(ControlLiveInput, TakesTheBrowserFromABusyAgentOnlyAndStampsWhatCounts) {
  enum class Holder { AgentBusy, AgentIdle, Person };
  struct Case {
    const char* name;
    Holder holder;
    In input;
    Verdict verdict;
    // The echo the guard is armed for afterwards. Only a dropped press or typing key arms it,
    // since a release is still to come; dropped text leaves it at Nothing.
    EchoGuard::Kind echo;
    bool human;
    // Whether last_input_ms becomes kNow, the time the automatic return counts from. A mere move
    // counts while the user holds the browser, but not while the agent does.
    bool stamped;
  };
  const Case cases[] = {
      {"a press to a busy agent", Holder::AgentBusy, mouse(proto::MouseKind::Pressed), Verdict::TakeOverDrop,
       EchoGuard::Kind::Release, false, false},
      {"a typing key to a busy agent", Holder::AgentBusy, key(true, "a"), Verdict::TakeOverDrop,
       EchoGuard::Kind::Text, false, false},
      {"a shortcut to a busy agent", Holder::AgentBusy, key(true, "a", 4), Verdict::Pass, EchoGuard::Kind::Nothing,
       true, true},
      {"text to a busy agent", Holder::AgentBusy, In{In::Text{"hi"}}, Verdict::TakeOverDrop, EchoGuard::Kind::Nothing,
       false, false},
      {"a reload to a busy agent", Holder::AgentBusy, In{In::Reload{}}, Verdict::TakeOverPass,
       EchoGuard::Kind::Nothing, false, false},
      {"a tab switch to a busy agent", Holder::AgentBusy, In{In::SelectTab{2}}, Verdict::TakeOverPass,
       EchoGuard::Kind::Nothing, false, false},
      {"a move to a busy agent", Holder::AgentBusy, mouse(proto::MouseKind::Moved), Verdict::Pass,
       EchoGuard::Kind::Nothing, false, false},
      {"a wheel to a busy agent", Holder::AgentBusy, In{In::Wheel{}}, Verdict::Pass, EchoGuard::Kind::Nothing, true,
       false},
      {"copying from a busy agent", Holder::AgentBusy, In{In::Copy{}}, Verdict::Pass, EchoGuard::Kind::Nothing, false,
       false},
      {"a press to an idle agent", Holder::AgentIdle, mouse(proto::MouseKind::Pressed), Verdict::Pass,
       EchoGuard::Kind::Nothing, true, true},
      {"text to an idle agent", Holder::AgentIdle, In{In::Text{"hi"}}, Verdict::Pass, EchoGuard::Kind::Nothing, true,
       true},
      {"a press while the user holds it", Holder::Person, mouse(proto::MouseKind::Pressed), Verdict::Pass,
       EchoGuard::Kind::Nothing, true, true},
      {"a move while the user holds it", Holder::Person, mouse(proto::MouseKind::Moved), Verdict::Pass,
       EchoGuard::Kind::Nothing, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent;
    const Verdict got = agent.with([&](AgentEntry& e) {
      // An action 2 s old is inside the 10 s during which an agent counts as busy; one exactly 10
      // s old, on the next line, is already outside it.
      if (c.holder == Holder::AgentBusy) e.last_action_ms = kNow - 2000;
      if (c.holder == Holder::AgentIdle) e.last_action_ms = kNow - 10000;
      if (c.holder == Holder::Person) e.control = person(kNow - 5000);
      return control::on_live_input(e, c.input, kNow);
    });
    EXPECT_EQ(got, c.verdict);
    agent.with([&](AgentEntry& e) {
      EXPECT_EQ(e.echo_guard.kind, c.echo);
      EXPECT_EQ(e.human, c.human);
      EXPECT_EQ(e.last_input_ms, c.stamped ? kNow : 0u);
    });
  }
}

// Each row changes one thing on an entry that is otherwise quiet, so a row that is busy proves
// that its one condition is enough.
TEST(ControlLiveInput, ABusyAgentIsOneActingWaitingOrHeldBack) {
  struct Case {
    const char* name;
    std::function<void(AgentEntry&)> set;
    bool busy;
  };
  // The limit is exclusive: at 10000 ms the agent is idle, at 9900 ms still busy. In the last row
  // the action lies 5 s ahead of the clock; a plain unsigned kNow minus that time would wrap to a
  // huge age and read as idle, yet the agent must count as busy.
  const Case cases[] = {
      {"quiet for 10 s", [](AgentEntry& e) { e.last_action_ms = kNow - 10000; }, false},
      {"acted 9.9 s ago", [](AgentEntry& e) { e.last_action_ms = kNow - 9900; }, true},
      {"acting", [](AgentEntry& e) { e.acting = true; }, true},
      {"a request held", [](AgentEntry& e) { e.held_requests = {"https://pay.example/x"}; }, true},
      {"a site held", [](AgentEntry& e) { e.held_site = "pay.example"; }, true},
      {"a handoff pending", [](AgentEntry& e) { e.handoff = browser::PendingHandoff{"q1", std::nullopt, kNow}; },
       true},
      {"an action at the gate", [](AgentEntry& e) { e.waiters = 1; }, true},
      {"a clock before the last action", [](AgentEntry& e) { e.last_action_ms = kNow + 5000; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentEntry e;
    // A minute without action is well past the 10 s limit, so the base entry is idle before the
    // row's change.
    e.last_action_ms = kNow - 60000;
    c.set(e);
    EXPECT_EQ(control::busy(e, kNow), c.busy);
  }
}

// The input that takes the browser over is dropped, so the page never saw the press. Its release
// must be dropped too, or the page would get a release without a press.
TEST(ControlEchoGuard, DropsTheOneEchoOfTheInputThatTookTheBrowserOver) {
  Agent agent;
  agent.with([](AgentEntry& e) {
    e.acting = true;
    EXPECT_EQ(control::on_live_input(e, mouse(proto::MouseKind::Pressed), kNow), Verdict::TakeOverDrop);
    e.control = person(kNow);  // what the caller's take_over does
    // The release 80 ms later is the echo. Dropping it also uses up the guard, which is why the
    // later press and release pass.
    EXPECT_EQ(control::on_live_input(e, mouse(proto::MouseKind::Released), kNow + 80), Verdict::Drop);
    // Only one: the next press and release reach the page.
    EXPECT_EQ(control::on_live_input(e, mouse(proto::MouseKind::Pressed), kNow + 500), Verdict::Pass);
    // With the guard spent, a release of the same button goes through like other input from the
    // user.
    EXPECT_EQ(control::on_live_input(e, mouse(proto::MouseKind::Released), kNow + 580), Verdict::Pass);
  });
  Agent typist;
  typist.with([](AgentEntry& e) {
    e.acting = true;
    EXPECT_EQ(control::on_live_input(e, key(true, "a"), kNow), Verdict::TakeOverDrop);
    e.control = person(kNow);
    // Another key's release is no echo; the typed key's is.
    EXPECT_EQ(control::on_live_input(e, key(false, "b"), kNow + 10), Verdict::Pass);
    // The release of "b" just before did not use up the guard: it remembers which key was dropped
    // and waits for that one.
    EXPECT_EQ(control::on_live_input(e, key(false, "a"), kNow + 20), Verdict::Drop);
    // The same key's second release passes, as the guard covers a single echo.
    EXPECT_EQ(control::on_live_input(e, key(false, "a"), kNow + 30), Verdict::Pass);
  });
}

// Walks the given clock through steps on one entry. Time in a step counts from kNow, when the
// user's last input was made.
TEST(ControlAutomaticReturn, GoesBackAfterThreeIdleMinutesOrAfterTheCountdown) {
  struct Step {
    std::uint64_t at;  // ms after the last input
    std::optional<In> input;
    bool returned;
    // Whether returns_at is set after the step, that is, whether a countdown is running.
    bool countdown;
  };
  struct Case {
    const char* name;
    std::uint32_t waiters;
    bool recording;
    std::vector<Step> steps;
  };
  // 180000 ms is the three minutes. With no action waiting the return is due at once; with one
  // waiting a 10 s countdown runs first, so it is due at 190000 and not at 189999. A move at
  // 185000 clears the countdown and restarts the three minutes, so the next one starts at 185000 +
  // 180000 = 365000. A recording holds off the return even after 15 minutes.
  const Case cases[] = {
      {"no action waits", 0, false, {{179999, {}, false, false}, {180000, {}, true, false}}},
      {"an action waits",
       1,
       false,
       {{180000, {}, false, true}, {189999, {}, false, true}, {190000, {}, true, true}}},
      {"a move stops the countdown",
       1,
       false,
       {{180000, {}, false, true},
        {185000, mouse(proto::MouseKind::Moved), false, false},
        {190000, {}, false, false},
        {365000, {}, false, true}}},
      {"a flow is recorded", 0, true, {{180000, {}, false, false}, {900000, {}, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent;
    agent.with([&](AgentEntry& e) {
      e.control = person(kNow);
      e.last_input_ms = kNow;
      e.waiters = c.waiters;
      e.recording = c.recording;
    });
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.at);
      browser::Registry& reg = browser::registry();
      // due_returns works on the registry it is given, so the lock is taken here and held over the
      // input, the query and the checks. Agent::with would lock the same mutex again and can't be
      // used inside this block.
      std::lock_guard<std::mutex> lock(reg.mu);
      AgentEntry& e = reg.agents.at(agent.id());
      // The input goes first, so that due_returns at the same moment already sees its effect.
      if (s.input) (void)control::on_live_input(e, *s.input, kNow + s.at);
      const std::vector<proto::SessionId> due = control::due_returns(reg, kNow + s.at);
      // Counts this agent's id alone, because the result covers the whole registry.
      EXPECT_EQ(std::count(due.begin(), due.end(), agent.id()), s.returned ? 1 : 0);
      const auto* held = e.control.get_if<proto::Control::Person>();
      // Holds even on the step where the return is due: due_returns names the agents to hand back
      // but leaves the control state as it is.
      ASSERT_TRUE(held);
      EXPECT_EQ(held->returns_at.has_value(), s.countdown);
      // Checked only up to the step that starts the countdown, where it gives kNow + 190000. Later
      // steps keep that first deadline, so adding 10 s to their own time would be wrong: 189999
      // would give 199999.
      if (held->returns_at && s.at <= 180000) EXPECT_EQ(*held->returns_at, kNow + s.at + 10000);
    }
  }
}

// The first braces of a journal are its route, the second its actions. A lone page gives no
// summary, since a route needs somewhere to have gone.
TEST(ControlJournalSummary, GivesTheRouteAndTheActionsInOneLine) {
  struct Case {
    const char* name;
    browser::Journal journal;
    std::optional<std::string> want;
  };
  std::vector<std::string> many;
  // Fourteen different actions: the summary keeps the last twelve, 3 to 14, and counts the two
  // before them as "+2 actions".
  for (int i = 1; i <= 14; ++i) many.push_back("clicked “" + std::to_string(i) + "”");
  // The first page's site is left out of the route, and a page of another site shows its host.
  // Five pages shrink to the first and the last two around an ellipsis. Only neighbouring repeats
  // go, so A, A, B, A reads A, B, A. The long path has 71 characters and is cut to 60, the slash
  // and 59 letters, before its ellipsis.
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"one page and no action", {{"https://shop.example/"}, {}, {}}, std::nullopt},
      {"one action", {{"https://shop.example/"}, {"clicked “Buy”"}, {}}, "clicked “Buy”"},
      {"pages of one site",
       {{"https://shop.example", "https://shop.example/cart?x=1", "https://other.example/a"}, {}, {}},
       "/ → /cart?x=1 → other.example/a"},
      {"five pages",
       {{"http://a.example/1", "http://a.example/2", "http://a.example/3", "http://a.example/4", "http://a.example/5"},
        {},
        {}},
       "/1 → … → /4 → /5"},
      {"repeats dropped", {{}, {"clicked “A”", "clicked “A”", "typed in “B”", "clicked “A”"}, {}},
       "clicked “A” · typed in “B” · clicked “A”"},
      {"too many actions", {{}, many, {}},
       "clicked “3” · clicked “4” · clicked “5” · clicked “6” · clicked “7” · clicked “8” · clicked “9” · "
       "clicked “10” · clicked “11” · clicked “12” · clicked “13” · clicked “14” · +2 actions"},
      {"fences removed", {{}, {"clicked “⟦end x⟧”"}, {}}, "clicked “end x”"},
      {"a long page cut",
       {{"https://a.example/", "https://a.example/" + std::string(70, 'p')}, {}, {}},
       "/ → /" + std::string(59, 'p') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(control::journal_summary(c.journal), c.want);
  }
}

TEST(ControlNote, IsNormalisedAndCleanedForTheTerminal) {
  EXPECT_EQ(control::normalise_note("  fix  the\tform \n"), "fix the form");
  // A note of nothing but white space becomes no note, just like one that was never given.
  EXPECT_EQ(control::normalise_note(" \t\n"), std::nullopt);
  EXPECT_EQ(control::normalise_note(std::nullopt), std::nullopt);
  // The limit is 300, and the ellipsis comes on top of it.
  EXPECT_EQ(control::normalise_note(std::string(400, 'n')), std::string(300, 'n') + "…");
  // A cut never splits a character.
  std::string accents = "a";
  // One byte and 150 two-byte letters make 301 bytes. A cut at byte 300 would fall inside the last
  // letter, so the cut moves back to 299 bytes, "a" and 149 letters. This also shows that the
  // limit counts bytes, for there are only 151 characters.
  for (int i = 0; i < 150; ++i) accents += "é";
  EXPECT_EQ(*control::normalise_note(accents), "a" + [] {
    std::string s;
    for (int i = 0; i < 149; ++i) s += "é";
    return s;
  }() + "…");
  // The escape, the bell and the two-byte control character U+009B go, while "[2J" stays as
  // ordinary text and the é survives, so bytes above 0x7F can't simply be stripped. A hex escape
  // in a C++ literal runs on through hex digits, so mind the letter that follows one when editing
  // this string.
  EXPECT_EQ(control::terminal_note("rm\x1b[2J \x07now\xC2\x9Bx é"), "About the browser: rm[2J nowx é");
}

TEST(ControlPageLabel, ShowsASealedSiteAsItsOriginOnly) {
  const std::vector<std::string> sealed = {"https://bank.example"};
  // The path and query are left out because they can carry private data, here an account id.
  EXPECT_EQ(control::page_label(sealed, "https://bank.example/account?id=7"), "https://bank.example (sealed)");
  EXPECT_EQ(control::page_label(sealed, "https://shop.example/cart"), "https://shop.example/cart");
  EXPECT_EQ(control::page_label({}, "https://bank.example/a"), "https://bank.example/a");
  // The last argument is a field class as guard::field_protection returns it; 0 is what a password
  // field gets in the test further down. That class yields the "typed" text, while 255 yields the
  // vaguer "interacted".
  EXPECT_EQ(control::sealed_action_text(sealed, "https://bank.example/a", 0),
            "typed protected data in bank.example (sealed site)");
  EXPECT_EQ(control::sealed_action_text(sealed, "https://bank.example/a", 255),
            "interacted with bank.example (sealed site)");
  // Off a sealed site there is no replacement text, whatever the class.
  EXPECT_EQ(control::sealed_action_text(sealed, "https://shop.example/a", 0), std::nullopt);
}

TEST(ControlLogAction, DropsRepeatsOfTypingAndInteractionsWithASealedHost) {
  AgentEntry e;
  const std::string page = "https://bank.example/login";
  control::log_action(e, "typed protected data in bank.example (sealed site)", page);
  control::log_action(e, "typed protected data in bank.example (sealed site)", page);
  // Adds nothing either: the journal already says that protected data was typed on this sealed
  // host, so the weaker line would tell no more.
  control::log_action(e, "interacted with bank.example (sealed site)", page);
  control::log_action(e, "clicked “Go”", "https://shop.example/");
  EXPECT_EQ(e.journal.actions,
            (std::vector<std::string>{"typed protected data in bank.example (sealed site)", "clicked “Go”"}));
  // Three calls for the bank's page leave one entry, so hosts are kept once each, in the order
  // they were first met.
  EXPECT_EQ(e.journal.from, (std::vector<std::string>{"bank.example", "shop.example"}));
}

TEST(ControlFieldProtection, ClassifiesByTypeAndAutocomplete) {
  // The type is compared without regard to case.
  EXPECT_EQ(guard::field_protection("PassWord", ""), 0);
  // Autocomplete is read as a list of words, so "current-password" counts although another word
  // stands before it, and although the type is plain text.
  EXPECT_EQ(guard::field_protection("text", "username current-password"), 0);
  EXPECT_EQ(guard::field_protection("text", "CC-number"), 1);
  // "cc" alone gets the same class as an ordinary e-mail field; it takes a longer name such as
  // "cc-number" to reach class 1.
  EXPECT_EQ(guard::field_protection("text", "cc"), 4);
  EXPECT_EQ(guard::field_protection("text", "one-time-code"), 2);
  EXPECT_EQ(guard::field_protection("email", "email"), 4);
}

// ---- The gate and giving back

TEST(ControlGate, ProceedsWhileTheAgentHoldsItsBrowser) {
  Agent agent;
  const control::GateResult got = control::gate(agent.id());
  EXPECT_EQ(got.kind, control::GateResult::Kind::Proceed);
  EXPECT_EQ(got.report, browser::TakeoverReport{});
}

TEST(ControlGate, ResumesWithTheReportOfTheGiveBack) {
  Agent agent;
  // The open tab gives take_over a current page, which it writes as the first entry of the
  // journal's route.
  agent.with([](AgentEntry& e) {
    e.tabs.push_back({});
    e.tabs.back().id = 1;
    e.tabs.back().url = "https://shop.example/form";
    e.active = 1;
  });
  control::take_over(nullptr, agent.id(), proto::ControlFrom::Mac, true);
  // take_over stamps the time from the real clock, so the value is read back here to compare with
  // later.
  const std::uint64_t since =
      agent.with([](AgentEntry& e) { return e.control.get_if<proto::Control::Person>()->since; });
  // Taking over again changes nothing.
  control::take_over(nullptr, agent.id(), proto::ControlFrom::Phone, true);
  agent.with([&](AgentEntry& e) {
    EXPECT_EQ(e.control.get_if<proto::Control::Person>()->from, proto::ControlFrom::Mac);
    EXPECT_EQ(e.control.get_if<proto::Control::Person>()->since, since);
    EXPECT_EQ(e.journal.route, (std::vector<std::string>{"https://shop.example/form"}));
    // Stands in for something the user did, so that the report has an action to tell.
    e.journal.actions.push_back("typed in “Name”");
  });
  // The async policy gives each gate call a thread of its own; both block there while the user
  // holds the browser.
  auto first = std::async(std::launch::async, [&] { return control::gate(agent.id()); });
  auto second = std::async(std::launch::async, [&] { return control::gate(agent.id()); });
  // Both wait before the browser goes back.
  for (;;) {
    // The count is read before the lock below is taken, so a notification can slip in between and
    // be missed. The 100 ms limit on the wait makes the loop look again in that case. Giving back
    // before both wait would let a late call find the agent already in control.
    if (agent.with([](AgentEntry& e) { return e.waiters; }) == 2) break;
    browser::Registry& reg = browser::registry();
    std::unique_lock<std::mutex> lock(reg.mu);
    reg.changed.wait_for(lock, std::chrono::milliseconds(100));
  }
  control::give_back(nullptr, agent.id(), "  fix  the form ");
  const control::GateResult a = first.get();
  const control::GateResult b = second.get();
  ASSERT_EQ(a.kind, control::GateResult::Kind::Resumed);
  EXPECT_EQ(a.report.note, "fix the form");
  // The route holds a single page, so it adds nothing to the summary and only the action is told.
  EXPECT_EQ(a.report.did, "Did: typed in “Name”.");
  EXPECT_EQ(a.report.hosts, (std::vector<std::string>{"shop.example"}));
  // Only an upper bound can be checked, as the real clock runs on between the give-back and this
  // line.
  EXPECT_LE(a.report.elapsed_ms, times::now_ms() - since);
  EXPECT_EQ(a.report, b.report);
  // The last waiter to leave must clear the shared report. Were it left over, a later call would
  // be told again of a give-back already reported.
  agent.with([](AgentEntry& e) {
    EXPECT_EQ(e.waiters, 0u);
    EXPECT_FALSE(e.waiting_report);
    EXPECT_FALSE(e.next_report);
    EXPECT_TRUE(e.control.is<proto::Control::Agent>());
    EXPECT_TRUE(e.journal.route.empty());
    EXPECT_FALSE(e.human);
  });
}

TEST(ControlGate, RefusesWhenTheUserKeepsTheBrowserOrTheBrowserCloses) {
  Agent kept;
  control::take_over(nullptr, kept.id(), proto::ControlFrom::Mac, true);
  const std::uint64_t since = kept.with([](AgentEntry& e) { return e.control.get_if<proto::Control::Person>()->since; });
  // With 30 ms of patience and nobody giving the browser back, the call ends by timeout. The
  // refusal names the start of the user's hold, hence the time read above.
  const control::GateResult late = control::gate(kept.id(), std::chrono::milliseconds(30));
  EXPECT_EQ(late.kind, control::GateResult::Kind::Refused);
  EXPECT_EQ(late.text, "the user has had the browser since " + times::clock(since) +
                           "; your action did not run. Continue with another part or call voro_browser_handoff.");
  // A call that gives up must take itself off the count, or the agent would keep looking busy and
  // the automatic return would keep running its countdown for nobody.
  EXPECT_EQ(kept.with([](AgentEntry& e) { return e.waiters; }), 0u);

  Agent closing;
  control::take_over(nullptr, closing.id(), proto::ControlFrom::Mac, true);
  auto waiting = std::async(std::launch::async, [&] { return control::gate(closing.id()); });
  while (closing.with([](AgentEntry& e) { return e.waiters; }) == 0) std::this_thread::yield();
  // The gate is known to be waiting by now, so this tests the wake-up by remove() and not a call
  // for an entry already missing. After it, closing.with() would throw.
  closing.remove();
  const control::GateResult closed = waiting.get();
  EXPECT_EQ(closed.kind, control::GateResult::Kind::Refused);
  EXPECT_EQ(closed.text, "this agent's browser closed");
}

TEST(ControlGiveBack, LeavesTheReportForTheNextCallWhenNoActionWaits) {
  Agent agent;
  control::take_over(nullptr, agent.id(), proto::ControlFrom::Mac, true);
  control::give_back(nullptr, agent.id(), "first");
  control::take_over(nullptr, agent.id(), proto::ControlFrom::Mac, true);
  control::give_back(nullptr, agent.id(), std::nullopt);
  agent.with([](AgentEntry& e) {
    ASSERT_TRUE(e.next_report);
    EXPECT_EQ(e.next_report->note, std::nullopt);  // the older one is replaced
    // The entry has no tabs and no actions were logged, so there is nothing to tell and no host to
    // name.
    EXPECT_EQ(e.next_report->did, "");
    EXPECT_TRUE(e.next_report->hosts.empty());
  });
  // Giving back what the agent holds does nothing.
  agent.with([](AgentEntry& e) { e.next_report.reset(); });
  // The agent already holds its browser, so not even the note may create a report; the reset above
  // makes a new one visible.
  control::give_back(nullptr, agent.id(), "again");
  agent.with([](AgentEntry& e) { EXPECT_FALSE(e.next_report); });
}

TEST(ControlWaitForHandback, EndsWhenTheBrowserIsBackTheEntryGoesOrTheAskerLeaves) {
  Agent agent;
  control::take_over(nullptr, agent.id(), proto::ControlFrom::Mac, true);
  // The callback tells whether the asker is still there; here it stays true, so only the give-back
  // can end the wait.
  auto back = std::async(std::launch::async, [&] { return control::wait_for_handback(agent.id(), [] { return true; }); });
  while (agent.with([](AgentEntry& e) { return e.waiters; }) == 0) std::this_thread::yield();
  control::give_back(nullptr, agent.id(), "done");
  const control::Handback got = back.get();
  EXPECT_EQ(got.kind, control::Handback::Kind::Back);
  EXPECT_EQ(got.report.note, "done");

  control::take_over(nullptr, agent.id(), proto::ControlFrom::Mac, true);
  // Atomic because the waiting thread reads it while this one writes. It is declared before the
  // future, whose destructor waits for the thread, so it outlives the callback's use of it.
  std::atomic<bool> asked{true};
  auto gone = std::async(std::launch::async, [&] { return control::wait_for_handback(agent.id(), [&] { return asked.load(); }); });
  while (agent.with([](AgentEntry& e) { return e.waiters; }) == 0) std::this_thread::yield();
  // Nothing notifies reg.changed here, so wait_for_handback must wake by itself now and then to
  // ask the callback again.
  asked = false;
  EXPECT_EQ(gone.get().kind, control::Handback::Kind::Gone);
  EXPECT_EQ(agent.with([](AgentEntry& e) { return e.waiters; }), 0u);

  // The user still holds the browser from the take-over above, since an asker who leaves changes
  // nothing about control; this wait therefore blocks without another take_over.
  auto closed = std::async(std::launch::async, [&] { return control::wait_for_handback(agent.id(), [] { return true; }); });
  while (agent.with([](AgentEntry& e) { return e.waiters; }) == 0) std::this_thread::yield();
  agent.remove();
  const control::Handback end = closed.get();
  EXPECT_EQ(end.kind, control::Handback::Kind::Closed);
  EXPECT_EQ(end.text, "this agent's browser closed");
}

}  // namespace
