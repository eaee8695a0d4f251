// cli/tests/daemon/browser/in_process.h: a real headless Chromium driven by
// the daemon's own browser code in the test's process: a daemon state with
// one agent session in a private home, pages opened as the live view opens
// them, and every browser ended at the end.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/browser/input.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/session/session.h"
#include "cli/tests/daemon/browser/devtools_wire.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace browser_test {

class InProcessBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!chromium()) GTEST_SKIP() << kNoChromium;
    state_ = std::make_shared<vorod::DaemonState>();
    browser::set_daemon(state_);
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = "A";
    info.cwd = home_.path();
    info.project = home_.path();
    vorod::insert_session(*state_, std::make_shared<vorod::Session>(info));
    agent_ = info.id;
  }
  void TearDown() override {
    if (state_) browser::shutdown();
  }

  // The agent's page once `url` loaded and shows `title`: opened in a new
  // tab, or (`new_tab` false) in the tab it has. Says what the tabs show
  // when it does not come.
  std::optional<browser::AgentPage> open_page(const std::string& url, const std::string& title, bool new_tab = true) {
    const proto::LiveInput input = new_tab ? proto::LiveInput(proto::LiveInput::Open{url})
                                           : proto::LiveInput(proto::LiveInput::Navigate{url});
    Status done = browser::page_command(*state_, agent_, input);
    EXPECT_TRUE(done) << (done ? "" : done.error().text());
    std::optional<browser::AgentPage> page;
    const bool ready = test_support::wait_until([&] {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(agent_);
      if (it == reg.agents.end()) return false;
      const browser::TabRecord* tab = browser::find_tab(it->second, it->second.active);
      if (!tab || tab->url != url || tab->loading || tab->title != title) return false;
      page = browser::active_page(reg, agent_);
      return page.has_value();
    }, test_support::kPatience);
    if (!ready) {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      std::string tabs;
      if (auto it = reg.agents.find(agent_); it != reg.agents.end()) {
        for (const browser::TabRecord& t : it->second.tabs) {
          tabs += " [" + std::to_string(t.id) + " " + t.url + " '" + t.title + "' loading=" +
                  std::to_string(t.loading) + " prepared=" + std::to_string(t.prepared) + "]";
        }
      }
      ADD_FAILURE() << url << " did not load:" << tabs;
    }
    return page;
  }

  test_support::TempHome home_;
  std::shared_ptr<vorod::DaemonState> state_;
  proto::SessionId agent_;
};

}  // namespace browser_test
