// The common wrapper of the agents' browser tools against a scripted DevTools
// peer, for what a real browser does not do on demand: a reply that never
// comes, the connection closing in the middle of a step, a null reply; two
// agents acting at once, and hundreds of failing steps that must leave no
// action marked and no lock held.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/page_events.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/actions.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/daemon/holder/holder_socket.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/cdp/connection.h"
#include "tests/support/fake_devtools.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::FakeDevtools;
using Out = Result<proto::BrowserOutput>;

constexpr const char* kKey = "fake-browser";
// The browser's entry, its agents and the events passed on by the reader must all carry the same
// number, since they are meant to describe one run of one browser.
constexpr std::uint32_t kGeneration = 7001;

// Agents whose pages live in a browser that is the scripted peer: the daemon
// state with their sessions, the registry's records of that browser and of
// each agent's one tab, and the connection's reader; all gone at the end.
class FakeBrowser {
 public:
  // The peer is up before the body runs, being a member. Then come the connection, the reader that
  // hands its events to the registry, and last the records the tools look up.
  explicit FakeBrowser(FakeDevtools::Script script, std::size_t agents = 1) : devtools_(std::move(script)) {
    Result<UniqueFd> socket = holder::connect_unix(devtools_.socket_path());
    EXPECT_TRUE(socket);
    connection_ = *cdp::cdp_wrap_socket(std::move(*socket));
    // The thread holds its own shared pointer to the connection, so the connection lives for as
    // long as it is being read.
    reader_ = std::thread([c = connection_] {
      cdp::cdp_reader(c, [](std::string_view method, std::string_view session, const Json& params) {
        browser::page_events::route(kKey, kGeneration, method, session, params);
      });
    });
    state_ = std::make_shared<vorod::DaemonState>();
    browser::Registry& reg = browser::registry();
    // Held to the end of the constructor, so whoever takes the lock next finds the browser and its
    // agents complete.
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::BrowserEntry& entry = reg.browsers[kKey];
    entry.key = kKey;
    entry.project = home_.path();
    entry.generation = kGeneration;
    entry.connection = connection_;
    // The index makes the names distinct: agent 0 has the session "S0" and the target "target-0",
    // agent 1 has "S1" and "target-1". Tests that write replies by hand rely on this.
    for (std::size_t i = 0; i < agents; ++i) {
      proto::SessionInfo info;
      info.id = proto::SessionId::random();
      info.name = "A" + std::to_string(i);
      info.cwd = home_.path();
      info.project = home_.path();
      vorod::insert_session(*state_, std::make_shared<vorod::Session>(info));
      browser::AgentEntry& agent = browser::agent_entry(reg, info.id, home_.path());
      agent.key = kKey;
      agent.generation = kGeneration;
      agent.context = "context-" + std::to_string(i);
      agent.phase = proto::LivePhase::Live;
      browser::TabRecord tab;
      tab.id = 1;
      tab.target = "target-" + std::to_string(i);
      tab.session = "S" + std::to_string(i);
      tab.url = "http://127.0.0.1:9/page";
      // Set equal to the current address, so the first answer has no navigation to report.
      tab.reported_url = tab.url;
      tab.title = "Page";
      tab.prepared = true;
      agent.tabs.push_back(tab);
      agent.active = 1;
      // The way back from a page's session to its agent and tab number, here tab 1 of this agent.
      // It has to be removed along with the tab.
      reg.pages[tab.session] = browser::PageRef{info.id, 1};
      agents_.push_back(info.id);
    }
  }
  ~FakeBrowser() {
    // Shutting the connection down is what lets the reader finish; joining it first would wait on
    // a thread that is still reading. With the reader gone before the lock is taken, no event is
    // routed into records that are being removed.
    cdp::cdp_shutdown(*connection_);
    reader_.join();
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (const proto::SessionId& id : agents_) {
      if (auto it = reg.agents.find(id); it != reg.agents.end()) {
        // The page entries go first, because the sessions they are found by are stored in the
        // agent that the next line erases.
        for (const browser::TabRecord& tab : it->second.tabs) reg.pages.erase(tab.session);
        reg.agents.erase(it);
      }
      reg.handles.erase(id);
    }
    reg.browsers.erase(kKey);
  }

  // The two ways in: this one takes a whole browser call as an agent makes it, while `run` gives
  // the wrapper a step written by the test, which can then fail in a chosen way.
  Out call(const proto::SessionId& id, proto::BrowserCall c) { return browser::run_browser_action(state_, id, c); }
  Out run(const proto::SessionId& id, const tools::ActionOptions& options, const tools::PageStepFn& step) {
    return tools::run_tool(*state_, id, options, step);
  }

  // Whether no action of the agent is marked and its action lock is free.
  ::testing::AssertionResult idle(const proto::SessionId& id) {
    browser::Registry& reg = browser::registry();
    // Only tried, so a lock left behind by a failing step shows up as a failed check and does not
    // hang the test. The caller must not hold the registry lock itself.
    std::unique_lock<std::mutex> lock(reg.mu, std::try_to_lock);
    if (!lock.owns_lock()) return ::testing::AssertionFailure() << "the registry lock is held";
    const browser::AgentEntry& agent = reg.agents.at(id);
    if (agent.acting || agent.waiting) {
      return ::testing::AssertionFailure() << "acting " << agent.acting << ", waiting " << agent.waiting;
    }
    // The handle has to exist already, as `at` throws without one, so this check belongs after a
    // call by the agent.
    std::shared_ptr<browser::AgentHandle> handle = reg.handles.at(id);
    if (!handle->action_lock.try_lock()) return ::testing::AssertionFailure() << "the action lock is held";
    // Given back at once, or the check itself would block the agent's next action.
    handle->action_lock.unlock();
    return ::testing::AssertionSuccess();
  }

  const proto::SessionId& agent(std::size_t i = 0) const { return agents_.at(i); }
  FakeDevtools& devtools() { return devtools_; }
  std::shared_ptr<vorod::DaemonState> state() const { return state_; }

 private:
  test_support::TempHome home_;
  FakeDevtools devtools_;
  std::shared_ptr<cdp::Connection> connection_;
  std::thread reader_;
  std::shared_ptr<vorod::DaemonState> state_;
  std::vector<proto::SessionId> agents_;
};

// An answer and an error both come out as text, so a test can compare either with one expectation
// and print it on failure.
std::string text_of(const Out& out) {
  if (!out) return out.error().text();
  const auto* text = out->get_if<proto::BrowserOutput::Text>();
  return text ? text->text : "(a picture)";
}

TEST(browser_dispatch_fake, ANullReplyToANavigationAnswersThatThePageIsOpening) {
  // The reply to the navigation is a valid one whose result is null, so it holds none of the
  // fields a navigation reply would have. All other commands get the default result.
  FakeBrowser fake([](const FakeDevtools::Command& c) {
    return c.method == "Page.navigate" ? FakeDevtools::result("null") : FakeDevtools::result();
  });
  const Out out = fake.call(fake.agent(), proto::BrowserCall{proto::BrowserCall::Open{"http://127.0.0.1:9/next", false}});
  ASSERT_TRUE(out) << out.error().text();
  // With nothing in the reply to go by, the agent is told "opening" and not "opened". The text
  // kept for the live view, checked below, does say "opened".
  EXPECT_EQ(text_of(out), "opening 127.0.0.1:9/next");
  EXPECT_TRUE(fake.idle(fake.agent()));
  // The live view's last action names the page.
  browser::Registry& reg = browser::registry();
  // Taken only after `idle`, which tries the same lock.
  std::lock_guard<std::mutex> lock(reg.mu);
  const browser::AgentEntry& agent = reg.agents.at(fake.agent());
  ASSERT_TRUE(agent.task);
  EXPECT_EQ(agent.task->text, "opened 127.0.0.1:9/next");
}

TEST(browser_dispatch_fake, TheConnectionClosingMidStepIsAnAnswerAndFreesTheAgent) {
  // The peer closes the connection on receiving the navigation, so the request is already out and
  // waiting when it is lost.
  FakeBrowser fake([](const FakeDevtools::Command& c) {
    return c.method == "Page.navigate" ? FakeDevtools::close() : FakeDevtools::result();
  });
  const Out out = fake.call(fake.agent(), proto::BrowserCall{proto::BrowserCall::Open{"http://127.0.0.1:9/next", false}});
  ASSERT_FALSE(out);
  // The loss comes back as an error marked as a composed answer, which is what separates a text
  // meant for the agent from a raw failure.
  EXPECT_TRUE(tools::is_answer(out.error()));
  EXPECT_EQ(out.error().text(), "the browser closed");
  EXPECT_TRUE(fake.idle(fake.agent()));
  // The next action finds no browser: the reason, not a hang.
  const Out next = fake.call(fake.agent(), proto::BrowserCall{proto::BrowserCall::Console{}});
  ASSERT_FALSE(next);
  EXPECT_TRUE(tools::is_answer(next.error()));
  EXPECT_TRUE(fake.idle(fake.agent()));
}

TEST(browser_dispatch_fake, AReplyThatNeverComesEndsTheStepAtItsLimit) {
  FakeBrowser fake([](const FakeDevtools::Command& c) {
    return c.method == "Slow.call" ? FakeDevtools::silence() : FakeDevtools::result();
  });
  // The step makes its own request with a limit of 200 ms, which keeps the test short.
  const Out out = fake.run(fake.agent(), tools::kReadOptions, [](const browser::AgentPage& page) -> Out {
    Result<Json> reply = cdp::cdp_request(page.connection, page.session, "Slow.call", Json::object(),
                                          std::chrono::milliseconds(200));
    if (!reply) return reply.error();
    return proto::BrowserOutput{proto::BrowserOutput::Text{"replied"}};
  });
  ASSERT_FALSE(out);
  EXPECT_TRUE(tools::is_answer(out.error()));
  // Searching backwards from position 0 can match only at the start, so this is a test of the
  // beginning of the text. What follows it is left open.
  EXPECT_EQ(out.error().text().rfind("Slow.call: the browser did not respond", 0), 0u) << out.error().text();
  EXPECT_TRUE(fake.idle(fake.agent()));

  // The reply that comes late is dropped; the next call is answered.
  const std::uint64_t late = fake.devtools().commands().back().id;
  ASSERT_TRUE(fake.devtools().send(R"({"id":)" + std::to_string(late) + R"(,"result":{},"sessionId":"S0"})"));
  const Out next = fake.run(fake.agent(), tools::kReadOptions, [](const browser::AgentPage& page) -> Out {
    Result<Json> reply =
        cdp::cdp_request(page.connection, page.session, "Fast.call", Json::object(), std::chrono::seconds(30));
    if (!reply) return reply.error();
    return proto::BrowserOutput{proto::BrowserOutput::Text{"replied"}};
  });
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(text_of(next), "replied");
}

// Two agents act at the same time; one agent's calls never overlap.
TEST(browser_dispatch_fake, TwoAgentsActAtOnceAndOneAgentsCallsTakeTurns) {
  FakeBrowser fake({}, 2);
  std::mutex mu;
  std::condition_variable changed;
  // How many steps of each agent are running right now. `mu` guards this, the highest count seen
  // and `both_inside`.
  std::vector<int> inside(2, 0);
  int most_in_one = 0;
  bool both_inside = false;
  auto step_of = [&](std::size_t who) {
    // `who` is taken by value because the returned step runs after `step_of` has ended; the shared
    // counters outlive the threads and are taken by reference.
    return [&, who](const browser::AgentPage&) -> Out {
      std::unique_lock<std::mutex> lock(mu);
      ++inside[who];
      // If a second call of one agent got in while the first was still inside, its count would
      // reach 2 and stay recorded here.
      most_in_one = std::max(most_in_one, inside[who]);
      if (inside[0] > 0 && inside[1] > 0) both_inside = true;
      changed.notify_all();
      // Each step stays until it saw the other agent's step inside too.
      const bool met = changed.wait_for(lock, test_support::kPatience, [&] { return both_inside; });
      --inside[who];
      if (!met) return Out(Error("the other agent's step never ran alongside"));
      return Out(proto::BrowserOutput{proto::BrowserOutput::Text{"ok"}});
    };
  };
  std::vector<std::thread> calls;
  // Filled to its full size beforehand: each thread writes only its own element and nothing moves.
  // The error stays in place for a call that did not store a result.
  std::vector<Out> outs(4, Out(Error("not run")));
  for (std::size_t i = 0; i < 4; ++i) {
    // Calls 0 and 2 go to agent 0, calls 1 and 3 to agent 1, so each agent has two calls competing
    // for its turn.
    calls.emplace_back([&, i] { outs[i] = fake.run(fake.agent(i % 2), tools::kLogOptions, step_of(i % 2)); });
  }
  for (std::thread& t : calls) t.join();
  for (const Out& out : outs) EXPECT_EQ(text_of(out), "ok");
  EXPECT_TRUE(both_inside);
  EXPECT_EQ(most_in_one, 1);
  EXPECT_TRUE(fake.idle(fake.agent(0)));
  EXPECT_TRUE(fake.idle(fake.agent(1)));
}

// Every way a step can fail, 500 times over two agents at once: each failure
// is an answer and afterwards nothing is marked or held.
TEST(browser_dispatch_fake, FiveHundredFailuresLeaveNothingHeld) {
  FakeBrowser fake(
      [](const FakeDevtools::Command& c) {
        if (c.method == "Slow.call") return FakeDevtools::silence();
        // The refused Accessibility and DOM commands are there for the snapshot calls, which go
        // through the real tool and have no step of the test's own to fail.
        if (c.method.starts_with("Accessibility.") || c.method.starts_with("DOM.") || c.method == "Fail.call") {
          return FakeDevtools::error(R"({"code":-32000,"message":"injected"})");
        }
        return FakeDevtools::result();
      },
      2);
  // Makes a step that fails in the way its number says. Kinds 0 to 4 are made here; kind 5 is a
  // snapshot and does not come through this function.
  auto failing = [](int kind) {
    return [kind](const browser::AgentPage& page) -> Out {
      {
        browser::Registry& reg = browser::registry();
        // Released before the switch, since kind 3 takes the same lock again and this mutex cannot
        // be taken twice by one thread.
        std::lock_guard<std::mutex> lock(reg.mu);
        reg.agents.at(page.agent).waiting = true;  // an element action waiting for its target
      }
      switch (kind) {
        case 0: return Error("a plain failure");
        case 1: return tools::interrupted({{"a"}, {"b"}});
        case 2: {
          Result<Json> reply = cdp::cdp_request(page.connection, page.session, "Slow.call", Json::object(),
                                                std::chrono::milliseconds(5));
          return reply ? Out(Error("a reply came")) : Out(reply.error());
        }
        case 3: {
          browser::Registry& reg = browser::registry();
          std::lock_guard<std::mutex> lock(reg.mu);
          // Only the count goes up and no site is added to the list, so the wrapper sees a seal
          // appear during the step while the page itself is not sealed.
          ++reg.agents.at(page.agent).seals;  // a site sealed meanwhile
          return Error("failed while sealing");
        }
        default: {
          Result<Json> reply =
              cdp::cdp_request(page.connection, page.session, "Fail.call", Json::object(), std::chrono::seconds(30));
          return reply ? Out(Error("a reply came")) : Out(reply.error());
        }
      }
    };
  };
  // Both threads count into these, hence atomic.
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  // One thread per agent, so one agent's calls follow each other while the two agents overlap. Of
  // 250 rounds kinds 0 to 3 get 42 each and kinds 4 and 5 get 41.
  auto agent_run = [&](std::size_t who) {
    for (int i = 0; i < 250; ++i) {
      const int kind = i % 6;
      Out out = kind == 5 ? fake.call(fake.agent(who), proto::BrowserCall{proto::BrowserCall::Snapshot{}})
                          : fake.run(fake.agent(who), kind == 3 ? tools::ActionOptions{true, false, false, true, false, 1}
                                                                : tools::kReadOptions,
                                     failing(kind));
      // An interrupted step answers what was done; every other failure is a
      // composed answer.
      const bool fine = kind == 1 ? out.ok() && text_of(out).find("done: a; not done: b") != std::string::npos
                                  : !out.ok() && tools::is_answer(out.error());
      if (fine) ++answered;
      // Only the first wrong answer in the whole test is printed, so a general breakage does not
      // give hundreds of messages. `wrong` goes up only when `fine` is false, because of the short
      // circuit.
      if (!fine && wrong++ == 0) ADD_FAILURE() << "kind " << kind << ": " << text_of(out);
    }
  };
  std::thread first(agent_run, 0);
  std::thread second(agent_run, 1);
  first.join();
  second.join();
  // Two agents with 250 rounds each. A thread that stopped early would show up here even if no
  // answer was wrong.
  EXPECT_EQ(answered.load(), 500);
  EXPECT_TRUE(fake.idle(fake.agent(0)));
  EXPECT_TRUE(fake.idle(fake.agent(1)));
}

}  // namespace
