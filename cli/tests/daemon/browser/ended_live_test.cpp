// A browser that ends under its agent, on a real headless Chromium driven
// by the daemon's own browser code in this process: a wait in progress
// answers at once that the browser ended, and the call that opens the next
// browser says that the earlier page is gone.
#include <signal.h>

#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/wait.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "core/cdp/connection.h"
#include "core/paths.h"
#include "tests/support/http_server.h"

namespace ended_live_test {

using test_support::HttpServer;
using namespace std::chrono_literals;

HttpServer::Response serve(const HttpServer::Request& request) {
  HttpServer::Response r;
  if (request.target != "/plain.html") {
    r.status = 404;
    return r;
  }
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = "<!doctype html><link rel=icon href=data:,><title>Plain</title><p>plain</p>";
  return r;
}

class BrowserEnded : public browser_test::InProcessBrowser {
 protected:
  // The running browser's main process.
  std::uint32_t browser_pid() {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.browsers.find(paths::project_key(home_.path()));
    return it == reg.browsers.end() ? 0 : it->second.pid;
  }

  // Whether the agent's wait is under way: it acts and its page script waits
  // in the browser for its reply.
  bool waiting_in_page(const browser::AgentPage& page) {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(agent_);
    return it != reg.agents.end() && it->second.acting && page.connection->pending_replies() > 0;
  }

  HttpServer server_{serve};
};

TEST_F(BrowserEnded, AWaitEndsAtOnceWhenChromiumIsKilledAndTheNextCallSaysThePageIsGone) {
  std::optional<browser::AgentPage> page = open_page(server_.url("/plain.html"), "Plain");
  ASSERT_TRUE(page);
  const std::uint32_t pid = browser_pid();
  ASSERT_NE(pid, 0u);

  std::future<Result<std::string>> waited = std::async(std::launch::async, [&] {
    return tools::wait_action(*state_, agent_, proto::WaitFor{proto::WaitFor::Text{{"never shown"}}}, 30s);
  });
  ASSERT_TRUE(test_support::wait_until([&] { return waiting_in_page(*page); }, test_support::kPatience));
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // Well before its 30 s: the wait ended with the browser, not at its limit.
  ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - killed;
  Result<std::string> answer = waited.get();
  const std::string text = answer ? *answer : answer.error().text();
  EXPECT_NE(text.find("the browser ended: its process " + std::to_string(pid) + " is gone; the next browser call "
                      "opens a new one"),
            std::string::npos)
      << text;
  std::cerr << "the wait answered " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the kill\n";

  // A call that does not open a page hears the same.
  Result<std::string> read = tools::run_text_tool(*state_, agent_, tools::kLogOptions,
                                                  [](const browser::AgentPage&) -> Result<std::string> { return ""; });
  const std::string read_text = read ? *read : read.error().text();
  EXPECT_NE(read_text.find("the browser ended: its process " + std::to_string(pid) + " is gone"), std::string::npos)
      << read_text;

  // The next call opens a new browser and says what became of the old page.
  Result<std::string> next = tools::wait_action(*state_, agent_, proto::WaitFor{proto::WaitFor::Ms{1}}, 5s);
  const std::string next_text = next ? *next : next.error().text();
  EXPECT_NE(next_text.find("the browser ended earlier (its process " + std::to_string(pid) +
                           " is gone): the pages it showed are gone; this is a new browser"),
            std::string::npos)
      << next_text;
  const std::uint32_t again = browser_pid();
  EXPECT_NE(again, 0u);
  EXPECT_NE(again, pid);
  // Said once: the call after it is plain again.
  Result<std::string> third = tools::wait_action(*state_, agent_, proto::WaitFor{proto::WaitFor::Ms{1}}, 5s);
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ(third->find("ended earlier"), std::string::npos) << *third;
}

}  // namespace ended_live_test
