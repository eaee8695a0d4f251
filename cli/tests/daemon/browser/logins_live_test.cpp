// Saved logins in a real daemon with a real headless Chromium: a login the
// user saves from one agent's page is listed and sealed, another agent
// switched to it reloads signed in (and is told so with its next answer), a
// new agent of the project starts with the default login, and a guest
// switch signs out. The fixture stands for an outside site, shop.example,
// reached through the browser's proxy setting so that its cookies are that
// site's.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/browser/live_fixture.h"
#include "cli/tests/daemon/child.h"
#include "cli/tests/voro_run.h"
#include "core/logins/store.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "tests/support/fake_agent.h"
#include "tests/support/http_server.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace logins_live {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HttpServer;
using test_support::kPatience;
using test_support::wait_until;
using browser_live::page;
using browser_live::read_file;

HttpServer::Response shop(const HttpServer::Request& request) {
  std::string path = request.target;
  if (path.rfind("http://", 0) == 0) path = path.substr(path.find('/', 7));  // as a proxy receives it
  if (path == "/signin.html") {
    return page("<html><head><title>-</title><script>localStorage.setItem('cart', '3'); document.title = 'Welcome';"
                "</script></head><body>welcome</body></html>",
                {{"Set-Cookie", "shop_session=s3cret-value; Path=/; Max-Age=3600"}});
  }
  if (path == "/pref.html") {
    return page("<html><head><title>Dark</title></head><body>dark</body></html>",
                {{"Set-Cookie", "shop_theme=dark; Path=/; Max-Age=3600"}});
  }
  if (path == "/track.html") {
    return page("<html><head><title>Tracked</title></head><body>ads</body></html>",
                {{"Set-Cookie", "track=1; Path=/; Max-Age=3600"}});
  }
  if (path == "/account.html") {
    const std::optional<std::string> sent = request.header("Cookie");
    const bool in = sent && sent->find("shop_session=s3cret-value") != std::string::npos;
    return page(std::string("<html><head><title>-</title><script>document.title = 'account:") + (in ? "in" : "out") +
                ":' + localStorage.getItem('cart');</script></head><body>account</body></html>");
  }
  if (path == "/") return page("<html><head><title>Shop</title></head><body>shop</body></html>");
  HttpServer::Response missing;
  missing.status = 404;
  return missing;
}

class SavedLoginsLive : public browser_live::LiveBrowsers {
 protected:
  SavedLoginsLive() : LiveBrowsers("voro-logins-home") {}

  void start_daemon() {
    // Every outside address goes to the fixture, which so stands for the site.
    const std::string proxy = "--proxy-server=http://127.0.0.1:" + std::to_string(server_.port());
    LiveBrowsers::start_daemon({{"VORO_CHROME_ARGS", proxy}});
  }

  static bool shows(const json& state, const std::string& title) { return LiveBrowsers::shows(state, "Live", title); }

  bool shown(const proto::SessionId& id, const std::string& path, const std::string& title, const char* how = "Open") {
    input(id, json{{how, {{"url", site_ + path}}}});
    return state_when(id, [&](const json& s) { return shows(s, title); }).has_value();
  }
  HttpServer server_{shop};
  const std::string site_ = "http://shop.example:" + std::to_string(server_.port());
};

TEST_F(SavedLoginsLive, ALoginSavedFromOneAgentSignsInAnotherAndEveryNewAgent) {
  start_daemon();
  const proto::SessionId a = shell("A");
  const proto::SessionId b = shell("B");
  watch();
  ASSERT_TRUE(shown(a, "/signin.html", "Welcome"));
  ASSERT_TRUE(shown(b, "/account.html", "account:out:null"));

  // The user saves A's login as "shop": listed for the page's site, the
  // project's first (so default) login, its jar sealed.
  input(a, json{{"SaveLogin", {{"name", " shop "}, {"share", false}}}});
  std::optional<json> saved = state_when(a, [](const json& s) {
    return s.value("login", json()) == "shop" && s["notice"].is_object() &&
           s["notice"].value("text", "") == "Login “shop” saved";
  });
  ASSERT_TRUE(saved);
  std::optional<logins::Meta> meta = logins::read_file(logins::logins_path(project_));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->project, project_);
  ASSERT_EQ(meta->logins.size(), 1u);
  const logins::Entry entry = meta->logins[0];
  EXPECT_EQ(entry.name, "shop");
  EXPECT_EQ(entry.sites, std::vector<std::string>{"shop.example"});
  EXPECT_TRUE(entry.default_);
  const std::string sealed = read_file(logins::jar_path(project_, entry.id));
  EXPECT_EQ(sealed.substr(0, 8), "VOROLOG1");
  EXPECT_EQ(sealed.find("s3cret-value"), std::string::npos);
  Result<logins::Stowed> jar = logins::load(project_, entry.id);
  ASSERT_TRUE(jar) << jar.error().text();
  ASSERT_EQ(jar->jar.cookies.size(), 1u);
  EXPECT_EQ(jar->jar.cookies[0].value("name", ""), "shop_session");
  EXPECT_EQ(jar->jar.storage.count(site_), 1u);

  // B, switched to it, reloads its page signed in, cart and all, and is told
  // with its next answer.
  input(b, json{{"SwitchLogin", {{"login", "SHOP"}}}});
  std::optional<json> switched =
      state_when(b, [](const json& s) { return shows(s, "account:in:3") && s.value("login", json()) == "shop"; });
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->at("tabs").size(), 1u);
  EXPECT_TRUE(logged("kept for agent " + b.short_id() +
                     "'s next answer: the browser signed in as “shop” (the user's choice); the pages reloaded"));

  // A new agent of the project starts with the default login.
  const proto::SessionId c = shell("C");
  ASSERT_TRUE(shown(c, "/account.html", "account:in:3"));
  EXPECT_EQ(last_state(c)->value("login", json()), "shop");

  // A guest switch signs B out.
  input(b, json{{"SwitchLogin", {{"login", nullptr}}}});
  ASSERT_TRUE(state_when(b, [](const json& s) { return shows(s, "account:out:null") && s["login"].is_null(); }));
  EXPECT_TRUE(logged("kept for agent " + b.short_id() +
                     "'s next answer: the browser signed in as a guest (no login) (the user's choice); the pages "
                     "reloaded"));

  // Saved again and shared, it signs in the project's other agents.
  input(a, json{{"SaveLogin", {{"name", "shop"}, {"share", true}}}});
  ASSERT_TRUE(state_when(a, [](const json& s) {
    return s["notice"].is_object() &&
           s["notice"].value("text", "") == "Login “shop” saved and used by the project's other agents";
  }));
  ASSERT_TRUE(state_when(b, [](const json& s) {
    return shows(s, "account:in:3") && s.value("login", json()) == "shop";
  }));
  EXPECT_TRUE(logged("kept for agent " + b.short_id() +
                     "'s next answer: the browser signed in as “shop” (login saved by the user); the pages reloaded"));
  EXPECT_EQ(logins::read_file(logins::logins_path(project_)).value().logins.size(), 1u);

  // The settings list the login as the project's.
  voro_run::Ran settings = voro_run::dev({"browser", "settings"});
  ASSERT_EQ(settings.code, 0) << settings.err;
  const std::string listed = "project " + project_.string() + " [{\"name\":\"shop\",\"sites\":[\"shop.example\"],";
  EXPECT_EQ(settings.out.rfind(listed, 0), 0u)
      << settings.out;
  EXPECT_NE(settings.out.find("\"default\":true}]\n"), std::string::npos) << settings.out;
}

TEST_F(SavedLoginsLive, ParkingTheBrowserBringsItsLoginUpToDateWithThatSitesCookiesAlone) {
  start_daemon();
  const proto::SessionId a = shell("A");
  watch();
  ASSERT_TRUE(shown(a, "/signin.html", "Welcome"));
  input(a, json{{"SaveLogin", {{"name", "shop"}, {"share", false}}}});
  ASSERT_TRUE(state_when(a, [](const json& s) { return s.value("login", json()) == "shop"; }));
  const logins::Entry saved = logins::read_file(logins::logins_path(project_)).value().logins.at(0);

  // More cookies, of the shop and of another site, then a full stop parks A.
  ASSERT_TRUE(shown(a, "/pref.html", "Dark", "Navigate"));
  input(a, json{{"Navigate", {{"url", "http://ads.example:" + std::to_string(server_.port()) + "/track.html"}}}});
  ASSERT_TRUE(state_when(a, [](const json& s) { return shows(s, "Tracked"); }));
  watcher_.reset();
  ASSERT_TRUE(daemon_->connection().send(proto::ClientMsg::Shutdown{true}));
  ASSERT_TRUE(daemon_->launcher().wait_exit(kPatience));
  daemon_.reset();

  Result<logins::Stowed> jar = logins::load(project_, saved.id);
  ASSERT_TRUE(jar) << jar.error().text();
  std::vector<std::string> names;
  for (const json& cookie : jar->jar.cookies) names.push_back(cookie.value("name", ""));
  EXPECT_EQ(names, (std::vector<std::string>{"shop_session", "shop_theme"}));
  const logins::Entry after = logins::read_file(logins::logins_path(project_)).value().logins.at(0);
  EXPECT_GE(after.updated_at, saved.updated_at);
  EXPECT_EQ(after.sites, saved.sites);
}

}  // namespace logins_live
