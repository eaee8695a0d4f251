// An agent's emulation change against a scripted DevTools peer with three
// tabs, for what a real browser does not do on demand: the second tab
// refusing the theme (every tab touched goes back, the entry keeps the old
// emulation) and a locale another session already set (counted as done).
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/logins/shared_jar.h"
#include "cli/daemon/browser/page_events.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/actions.h"
#include "cli/daemon/holder/holder_socket.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/cdp/connection.h"
#include "core/logins/store.h"
#include "tests/support/fake_devtools.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::FakeDevtools;

// Drives the daemon's own emulation, history and cookie code against a scripted DevTools socket,
// and checks the commands it sends as well as its answers. ThreeTabs writes a session, a browser
// entry and three tabs straight into the process-wide registry, so no Chromium starts and each
// test's script decides how a command is answered. Commands leave through the connection it
// opened, while a reader thread takes the replies in and routes events into the registry, which
// the tests read under its mutex. The cookie test does without ThreeTabs and brings its own
// connection and reader.
constexpr const char* kKey = "fake-emulation-browser";
constexpr std::uint32_t kGeneration = 7401;

// One agent with three tabs (sessions S1, S2, S3) in a browser that is the
// scripted peer; everything is gone at the end.
class ThreeTabs {
 public:
  explicit ThreeTabs(FakeDevtools::Script script) : devtools_(std::move(script)) {
    Result<UniqueFd> socket = holder::connect_unix(devtools_.socket_path());
    EXPECT_TRUE(socket);
    connection_ = *cdp::cdp_wrap_socket(std::move(*socket));
    // The lambda holds its own copy of the shared pointer, so the connection lives as long as the
    // thread reads from it.
    reader_ = std::thread([c = connection_] {
      cdp::cdp_reader(c, [](std::string_view method, std::string_view session, const Json& params) {
        browser::page_events::route(kKey, kGeneration, method, session, params);
      });
    });
    state_ = std::make_shared<vorod::DaemonState>();
    proto::SessionInfo info;
    // The id is new for each ThreeTabs, while kKey is the same in all of them, so the destructor
    // has to take the browser entry out again for the next test.
    info.id = proto::SessionId::random();
    info.name = "A";
    info.cwd = home_.path();
    info.project = home_.path();
    vorod::insert_session(*state_, std::make_shared<vorod::Session>(info));
    agent_ = info.id;
    browser::Registry& reg = browser::registry();
    // Held until the constructor returns, so a thread that takes the lock never meets an agent
    // with only some of its tabs.
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::BrowserEntry& entry = reg.browsers[kKey];
    entry.key = kKey;
    entry.project = home_.path();
    entry.generation = kGeneration;
    entry.connection = connection_;
    entry.no_save = true;
    browser::AgentEntry& agent = browser::agent_entry(reg, agent_, home_.path());
    agent.key = kKey;
    agent.generation = kGeneration;
    agent.context = "context";
    agent.phase = proto::LivePhase::Live;
    // The scripts below depend on this numbering: tab 1 has target "target-1" and session "S1",
    // and so on up to 3.
    for (std::uint32_t i = 1; i <= 3; ++i) {
      browser::TabRecord tab;
      tab.id = i;
      tab.target = "target-" + std::to_string(i);
      tab.session = "S" + std::to_string(i);
      tab.url = "http://127.0.0.1:9/page";
      tab.reported_url = tab.url;
      tab.title = "Page";
      tab.prepared = true;
      agent.tabs.push_back(tab);
      // Leads from a DevTools session back to its tab: S2 gives this agent and tab 2. The registry
      // keeps it apart from the agent's tab list, so it has to be erased separately.
      reg.pages[tab.session] = browser::PageRef{agent_, i};
    }
    agent.active = 1;
  }
  // The order counts. The shutdown ends the reader's loop and the join waits for its last event,
  // so nothing is routed into entries being erased. The mutex is taken after the join: an event
  // handler waiting for it would otherwise keep the join from returning.
  ~ThreeTabs() {
    cdp::cdp_shutdown(*connection_);
    reader_.join();
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (auto it = reg.agents.find(agent_); it != reg.agents.end()) {
      // The page references go first, because the tab list that names them disappears with the
      // agent entry.
      for (const browser::TabRecord& tab : it->second.tabs) reg.pages.erase(tab.session);
      reg.agents.erase(it);
    }
    reg.handles.erase(agent_);
    reg.browsers.erase(kKey);
  }

  // Folds success and failure into one string, with "error: " in front of a failure, so a test can
  // compare the whole answer at once.
  std::string emulate(const proto::Emulation& change) {
    Result<proto::BrowserOutput> out =
        browser::run_browser_action(state_, agent_, proto::BrowserCall{proto::BrowserCall::Emulate{change, false}});
    if (!out) return "error: " + out.error().text();
    const auto* text = out->get_if<proto::BrowserOutput::Text>();
    return text ? text->text : "(a picture)";
  }
  // Returns a copy made under the lock, so the caller can compare it after the lock is gone.
  proto::Emulation stored() {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    return reg.agents.at(agent_).emulation;
  }
  // The first tab's address and its back and forward flags.
  std::tuple<std::string, bool, bool> first_tab_history() {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    const browser::TabRecord& tab = reg.agents.at(agent_).tabs.front();
    return {tab.url, tab.can_back, tab.can_forward};
  }
  FakeDevtools& devtools() { return devtools_; }
  // The ids of the history reads sent so far, in order.
  std::vector<std::uint64_t> history_reads() const {
    // The ids matter as well as their number: a reply sent by hand must carry the id of the
    // request it answers.
    std::vector<std::uint64_t> out;
    for (const FakeDevtools::Command& c : devtools_.commands()) {
      if (c.method == "Page.getNavigationHistory") out.push_back(c.id);
    }
    return out;
  }
  // The (session, media) of every theme command sent, in order.
  std::vector<std::pair<std::string, std::string>> themes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const FakeDevtools::Command& c : devtools_.commands()) {
      if (c.method != "Emulation.setEmulatedMedia") continue;
      const Json message = Json::parse(c.text);
      // Stays empty when the command names no colour scheme, so clearing the theme is recorded as
      // "" and can be told from "dark".
      std::string scheme;
      for (const Json& f : message["params"].value("features", Json::array())) {
        if (f.value("name", "") == "prefers-color-scheme") scheme = f.value("value", "");
      }
      out.emplace_back(c.session_id.value_or(""), scheme);
    }
    return out;
  }

 private:
  // Members are built in this order and destroyed in reverse: the scripted peer exists before the
  // constructor connects to its socket, and outlives the connection handle.
  test_support::TempHome home_;
  FakeDevtools devtools_;
  std::shared_ptr<cdp::Connection> connection_;
  std::thread reader_;
  std::shared_ptr<vorod::DaemonState> state_;
  proto::SessionId agent_;
};

TEST(browser_shared_fake, ATabThatRefusesTheThemeUndoesTheChangeEverywhere) {
  ThreeTabs fake([](const FakeDevtools::Command& c) {
    // Only the command that asks for dark is refused. The one that undoes it goes to the same
    // session without "dark" in its text and gets a normal result.
    if (c.method == "Emulation.setEmulatedMedia" && c.session_id == "S2" && c.text.find("\"dark\"") != std::string::npos) {
      return FakeDevtools::error(R"({"code":-32000,"message":"refused"})");
    }
    return FakeDevtools::result();
  });
  proto::Emulation dark;
  dark.theme = proto::Theme::Dark;
  EXPECT_EQ(fake.emulate(dark), "error: could not change the theme now; nothing changed");
  EXPECT_EQ(fake.stored(), proto::Emulation{});
  // S1 dark then back, S2 refused then set back too; S3 never touched.
  const std::vector<std::pair<std::string, std::string>> sent = fake.themes();
  // Has to stop the test on a mismatch, since the lines after it index entries 0 to 3.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].first, "S1");
  EXPECT_EQ(sent[0].second, "dark");
  EXPECT_EQ(sent[1].first, "S2");
  EXPECT_EQ(sent[2].first, "S1");
  EXPECT_NE(sent[2].second, "dark");
  EXPECT_EQ(sent[3].first, "S2");
  EXPECT_NE(sent[3].second, "dark");
}

TEST(browser_shared_fake, ALocaleAnotherSessionHoldsCountsAsDone) {
  ThreeTabs fake([](const FakeDevtools::Command& c) {
    // The error code is the same -32000 as the refusal in the theme test, so the message is what
    // tells a locale already in effect from a real failure.
    if (c.method == "Emulation.setLocaleOverride") {
      return FakeDevtools::error(R"({"code":-32000,"message":"Another locale override is already in effect"})");
    }
    return FakeDevtools::result();
  });
  proto::Emulation change;
  change.locale = "pt-BR";
  const std::string answer = fake.emulate(change);
  EXPECT_TRUE(answer.starts_with("now: ")) << answer;
  EXPECT_NE(answer.find("pt-BR"), std::string::npos) << answer;
  EXPECT_EQ(fake.stored().locale, std::optional<std::string>("pt-BR"));
}

// Pages of one document moved three times while the first history read
// waits for the browser: the two later asks become one more read, whose
// answer is the one the tab keeps.
TEST(browser_shared_fake, HistoryReadsAskedWhileOneRunsBecomeOneMore) {
  ThreeTabs fake([](const FakeDevtools::Command& c) {
    // Leaves the history read unanswered, so it stays in flight until the test replies by hand.
    return c.method == "Page.getNavigationHistory" ? FakeDevtools::silence() : FakeDevtools::result();
  });
  const auto moved = [&](const std::string& fragment) {
    return fake.devtools().send(R"({"method":"Page.navigatedWithinDocument","sessionId":"S1","params":)"
                                R"({"frameId":"target-1","url":"http://127.0.0.1:9/page#)" + fragment + R"("}})");
  };
  // With three entries, index 2 means back but no forward, and index 1 means both.
  const auto answer = [&](std::uint64_t id, int current) {
    return fake.devtools().send(R"({"id":)" + std::to_string(id) + R"(,"sessionId":"S1","result":{"currentIndex":)" +
                                std::to_string(current) + R"(,"entries":[{"title":"a"},{"title":"b"},{"title":"c"}]}})");
  };
  // The fake takes its client in a moment of its own.
  ASSERT_TRUE(test_support::wait_until([&] { return moved("a"); }));
  ASSERT_TRUE(test_support::wait_until([&] { return fake.history_reads().size() == 1; }));
  ASSERT_TRUE(moved("b"));
  ASSERT_TRUE(moved("c"));
  // Once the address ends in #c both later events have been handled. Without this wait, a count of
  // one read could just mean they had not arrived yet.
  ASSERT_TRUE(test_support::wait_until([&] { return std::get<0>(fake.first_tab_history()).ends_with("#c"); }));
  EXPECT_EQ(fake.history_reads().size(), 1u) << "a read runs already";
  // This answer gives no forward entry, so the forward flag awaited at the end can come only from
  // the second read.
  ASSERT_TRUE(answer(fake.history_reads()[0], 2));
  ASSERT_TRUE(test_support::wait_until([&] { return fake.history_reads().size() == 2; }));
  ASSERT_TRUE(answer(fake.history_reads()[1], 1));
  EXPECT_TRUE(test_support::wait_until([&] {
    const auto history = fake.first_tab_history();
    return std::get<1>(history) && std::get<2>(history);
  })) << "the last read's flags";
  EXPECT_EQ(fake.history_reads().size(), 2u);
}

// The shared browser's cookies: kept once as "padrão", cleared at every
// start.
TEST(browser_shared_fake, TheSharedBrowsersCookiesAreKeptOnceAndClearedEachStart) {
  test_support::TempHome home;
  const std::filesystem::path project = home.path() / "p";
  std::filesystem::create_directories(project);
  FakeDevtools devtools([](const FakeDevtools::Command& c) {
    if (c.method == "Storage.getCookies") {
      return FakeDevtools::result(
          R"({"cookies":[{"name":"sid","value":"v1","domain":".Shop.Example","path":"/"},)"
          R"({"name":"dev","value":"v2","domain":"localhost","path":"/"}]})");
    }
    return FakeDevtools::result();
  });
  Result<UniqueFd> socket = holder::connect_unix(devtools.socket_path());
  ASSERT_TRUE(socket);
  std::shared_ptr<cdp::Connection> connection = *cdp::cdp_wrap_socket(std::move(*socket));
  std::thread reader([c = connection] { cdp::cdp_reader(c, [](std::string_view, std::string_view, const Json&) {}); });
  auto methods = [&] {
    std::vector<std::string> out;
    for (const FakeDevtools::Command& c : devtools.commands()) out.push_back(c.method);
    return out;
  };
  const Status first = logins::empty_shared_jar(project, connection);
  const Status second = logins::empty_shared_jar(project, connection);
  const std::vector<std::string> sent = methods();
  // The reader is joined before the checks, because an ASSERT that returned early would destroy a
  // running std::thread and end the process.
  cdp::cdp_shutdown(*connection);
  reader.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  // The first call reads the cookies before it clears them, or there would be nothing left to
  // keep. The second finds them kept already and only clears.
  EXPECT_EQ(sent, (std::vector<std::string>{"Storage.getCookies", "Storage.clearCookies", "Storage.clearCookies"}));
  EXPECT_EQ(logins::project_logins(project), std::vector<std::string>{"padrão"});
  std::optional<logins::Meta> meta = logins::read_file(logins::logins_path(project));
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->jar_moved);
  ASSERT_EQ(meta->logins.size(), 1u);
  // ".Shop.Example" is stored without its leading dot and in lower case, and the list does not
  // follow the order in which the cookies came.
  EXPECT_EQ(meta->logins[0].sites, (std::vector<std::string>{"localhost", "shop.example"}));
}

}  // namespace
