// An agent's screenshots of a real headless Chromium, through the daemon's
// own browser code in this process: the picture's size and its line, the
// whole page cut at its limit, an element, protected fields shown as discs,
// and a sealed site refused without a file.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/browser/tools/actions.h"
#include "cli/daemon/browser/tools/screenshot.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "core/paths.h"
#include "tests/support/http_server.h"

namespace screenshot_live_test {

using test_support::HttpServer;

std::string card_page(const std::string& digits) {
  return "<title>Pay</title><style>body{margin:0;font:16px sans-serif}</style><label>Card "
         "<input autocomplete=cc-number value=" + digits + "></label>";
}

HttpServer::Response serve(const HttpServer::Request& request) {
  // Keys are compared with the whole request target, so an address with a query string would get
  // the 404.
  static const std::map<std::string, std::string> pages = {
      {"/plain.html", "<title>Plain</title><p id=p style='margin:40px'>plain</p>"},
      {"/tall.html", "<title>Tall</title><body style='margin:0'><div style='height:10000px'>tall</div>"},
      {"/card-a.html", card_page("4111111111111111")},
      {"/card-b.html", card_page("5555555555554444")},
  };
  HttpServer::Response r;
  auto it = pages.find(request.target);
  if (it == pages.end()) {
    r.status = 404;
    return r;
  }
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  // No icon request: its 404 would be a console error the answer reports.
  r.body = "<!doctype html><link rel=icon href=data:,>" + it->second;
  return r;
}

class ScreenshotLiveTest : public browser_test::InProcessBrowser {
 protected:
  // Outside sites' names reach the test's server: their pages are masked.
  void SetUp() override {
    ::setenv("VORO_CHROME_ARGS", "--host-resolver-rules=MAP *.test 127.0.0.1", 1);
    // Runs after the variable is set, so that whatever the base starts here finds the resolver
    // rule in its environment.
    InProcessBrowser::SetUp();
  }
  void TearDown() override {
    // The base goes down first, and only then is the variable removed, so later tests in this
    // process do not inherit the rule.
    InProcessBrowser::TearDown();
    ::unsetenv("VORO_CHROME_ARGS");
  }
  std::string outside(const std::string& path) const {
    return "http://shop.test:" + std::to_string(server_.port()) + path;
  }
  // No target means the screen, or the whole page when `full` is set. A text answer becomes an
  // Error, so a failed ASSERT_TRUE prints what the tool said.
  Result<proto::BrowserOutput::Shot> shot(std::optional<std::string> target = std::nullopt, bool full = false) {
    proto::BrowserCall::Screenshot call;
    call.target = std::move(target);
    call.full_page = full;
    Result<proto::BrowserOutput> out = browser::run_browser_actions(state_, agent_, proto::BrowserCall{call});
    if (!out) return out.error();
    if (const auto* s = out->get_if<proto::BrowserOutput::Shot>()) return *s;
    return Error(out->get_if<proto::BrowserOutput::Text>()->text);
  }
  std::filesystem::path shots() const {
    return paths::project_browser_dir(home_.path()) / "shots" / agent_.short_id();
  }

  // As a fixture member it is built before SetUp and destroyed after TearDown, so it can answer
  // for as long as the browser is up.
  HttpServer server_{serve};
};

TEST_F(ScreenshotLiveTest, CapturesTheScreenTheWholePageAndAnElement) {
  ASSERT_TRUE(open_page(server_.url("/plain.html"), "Plain"));
  Result<proto::BrowserOutput::Shot> screen = shot();
  ASSERT_TRUE(screen) << screen.error().text();
  EXPECT_EQ(screen->width, 1280);
  EXPECT_EQ(screen->height, 800);
  // The port and the file size are left open because they can vary between runs; the picture's
  // dimensions are fixed.
  EXPECT_TRUE(std::regex_match(screen->text, std::regex("capture of the screen of 127\\.0\\.0\\.1:[0-9]+/plain\\.html "
                                                        "\\(1280\u00d7800, [0-9.]+ [KM]?B\\) saved to .*\\.jpg")))
      << screen->text;
  EXPECT_TRUE(std::filesystem::exists(screen->path));
  EXPECT_EQ(std::filesystem::path(screen->path).parent_path(), shots());

  Result<proto::BrowserOutput::Shot> element = shot(std::string("#p"));
  ASSERT_TRUE(element) << element.error().text();
  // One line of text is far lower than 100 px, while a capture of the screen would be 800 px high.
  EXPECT_LT(element->height, 100);
  EXPECT_NE(element->text.find("capture of paragraph"), std::string::npos) << element->text;

  Result<proto::BrowserOutput::Shot> missing = shot(std::string("#nothing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no element matches #nothing");

  ASSERT_TRUE(open_page(server_.url("/tall.html"), "Tall", false));
  Result<proto::BrowserOutput::Shot> tall = shot(std::nullopt, true);
  ASSERT_TRUE(tall) << tall.error().text();
  // The page is cut to 4000 px and must then be scaled down as well, by at least 4000 / 1568,
  // about 2.55 times.
  EXPECT_LE(tall->height, 1568);
  EXPECT_NE(tall->text.find("; cut at the first 4000 px of height (it is 10000): for the rest, scroll and capture "
                            "the screen"),
            std::string::npos)
      << tall->text;
}

// On an outside site two card numbers of the same length come out as the
// same discs: the two pictures are the same bytes.
TEST_F(ScreenshotLiveTest, ACardNumberComesOutAsDiscs) {
  ASSERT_TRUE(open_page(outside("/card-a.html"), "Pay"));
  Result<proto::BrowserOutput::Shot> a = shot();
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(open_page(outside("/card-b.html"), "Pay", false));
  Result<proto::BrowserOutput::Shot> b = shot();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(a->jpeg, b->jpeg);

  // The same page unmasked shows its digits: the pictures differ.
  const std::optional<browser::AgentPage> page = browser::active_page_locked(agent_);
  ASSERT_TRUE(page);
  // Covers the whole screen, and both direct captures use the same arguments, so a difference has
  // to come from the page.
  const page::CaptureClip clip{0, 0, 1280, 800};
  // Calls the capture function directly instead of the tool, and does so while card-b is still
  // open; card-a replaces it only afterwards.
  Result<std::string> plain_b = page::capture_screenshot(*page, clip, 70, false, 0.5);
  // With `false` the page opens in the tab already in use, so the handle taken above also serves
  // for the second capture.
  ASSERT_TRUE(open_page(outside("/card-a.html"), "Pay", false));
  Result<std::string> plain_a = page::capture_screenshot(*page, clip, 70, false, 0.5);
  ASSERT_TRUE(plain_a && plain_b);
  EXPECT_NE(*plain_a, *plain_b);
}

TEST_F(ScreenshotLiveTest, ASealedSiteIsRefusedAndNothingIsSaved) {
  ASSERT_TRUE(open_page(server_.url("/plain.html"), "Plain"));
  {
    browser::Registry& reg = browser::registry();
    // The lock is held only inside this block, because shot() runs daemon code that works with the
    // same registry and std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(reg.mu);
    const std::string url = server_.url("/");
    reg.agents.at(agent_).sealed.push_back(url.substr(0, url.size() - 1));
  }
  Result<proto::BrowserOutput::Shot> refused = shot();
  ASSERT_FALSE(refused);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(refused.error().text().rfind("This site is sealed", 0), 0u) << refused.error().text();
  // Even the agent's folder must be absent, so the refusal has to come before any directory is
  // made.
  EXPECT_FALSE(std::filesystem::exists(shots()));
}

}  // namespace screenshot_live_test
