// The user's changes of a project's browser settings: allowed sites kept
// sorted in sites.json and audited, the refusals of what is no site or is
// this computer, flows deleted, logins renamed and deleted also in the
// browsers parked on disk, and the list the clients see.
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/sites.h"
#include "cli/daemon/browser/park.h"
#include "cli/daemon/browser/settings.h"
#include "cli/daemon/session/session.h"
#include "core/audit/log.h"
#include "core/logins/store.h"
#include "core/paths.h"
#include "tests/support/audit_chain.h"
#include "tests/support/lang.h"
#include "tests/support/temp_home.h"

namespace browser_flows_settings_test {

namespace fs = std::filesystem;
using C = proto::BrowserChange;

// Works on a project folder "shop" inside a temporary home, with no daemon process. The session
// that SetUp inserts is the one thing in the state that names the project, which matters for
// settings_overview, as it is given the state alone.
class browser_flows_settings : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = home_.path() / "shop";
    fs::create_directories(project_);
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = "A";
    info.cwd = project_;
    info.project = project_;
    vorod::insert_session(*state_, std::make_shared<vorod::Session>(info));
  }
  fs::path sites_file() const { return paths::project_browser_dir(project_) / "sites.json"; }
  Status change(C c) { return browser::change_settings(*state_, project_, proto::BrowserChange{std::move(c)}); }
  // Reads the log back without filtering by kind, so an unexpected event of any sort breaks the
  // comparisons too.
  std::vector<std::string> audited() {
    std::vector<std::string> out;
    for (const audit::Event& e : test_support::audit_events(audit::dir())) out.push_back(e.what);
    return out;
  }

  // Declared first, so the temporary home is there before the state is made and goes away after
  // it.
  test_support::TempHome home_;
  std::shared_ptr<vorod::DaemonState> state_ = std::make_shared<vorod::DaemonState>();
  fs::path project_;
};

TEST_F(browser_flows_settings, AllowedSitesStaySortedAndEachChangeIsAudited) {
  ASSERT_TRUE(change(C::AllowSite{" shop.test "}));
  ASSERT_TRUE(change(C::AllowSite{"https://Api.Example.com/x"}));
  ASSERT_TRUE(change(C::AllowSite{"b.test"}));
  // Already allowed: nothing written, nothing audited.
  ASSERT_TRUE(change(C::AllowSite{"shop.test"}));
  // home_.read is given a path relative to the home, hence the conversion. The whole text is
  // compared, so indentation and the final newline are part of the format.
  EXPECT_EQ(home_.read(sites_file().lexically_relative(home_.path())),
            "{\n  \"project\": \"" + project_.string() + "\",\n  \"sites\": [\n    \"api.example.com\",\n    \"b.test\",\n"
            "    \"shop.test\"\n  ]\n}\n");
  EXPECT_EQ(guard::sites(project_), (std::vector<std::string>{"api.example.com", "b.test", "shop.test"}));
  ASSERT_TRUE(change(C::RemoveSite{"b.test"}));
  EXPECT_EQ(guard::sites(project_), (std::vector<std::string>{"api.example.com", "shop.test"}));
  // Five allowing or removing changes wrote something or nothing: the repeated shop.test has no
  // entry, which leaves four. The word in brackets is the name of the project's folder.
  EXPECT_EQ(audited(), (std::vector<std::string>{"allowed shop.test in this project (shop)",
                                                 "allowed api.example.com in this project (shop)",
                                                 "allowed b.test in this project (shop)",
                                                 "removed b.test from the allowed sites (shop)"}));
  // The overview shows the list after the removal, so b.test must be missing here as well.
  const std::vector<proto::ProjectBrowser> listed = browser::settings_overview(*state_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].sites, (std::vector<std::string>{"api.example.com", "shop.test"}));
}

TEST_F(browser_flows_settings, RefusesWhatIsNoSiteOrIsThisComputer) {
  struct Case {
    C change;
    const char* error;
  };
  // The error quotes the input as it was typed: two spaces come back as two spaces between the
  // quotes. Names under localhost and the loopback address get a different answer from words that
  // are no site.
  const Case cases[] = {
      {C::AllowSite{"intranet"}, "\u201cintranet\u201d is not a site address"},
      {C::AllowSite{"  "}, "\u201c  \u201d is not a site address"},
      {C::AllowSite{"app.localhost"}, "app.localhost is on this computer: agents already open it without asking"},
      {C::AllowSite{"127.0.0.1"}, "127.0.0.1 is on this computer: agents already open it without asking"},
      {C::DeleteFlow{"Check out"}, "There is no flow \u201cCheck out\u201d"},
  };
  for (const Case& c : cases) {
    Status got = browser::change_settings(*state_, project_, proto::BrowserChange{c.change});
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().text(), c.error);
  }
  // A refused change must leave neither a file nor an audit entry. This is checked before the
  // removal below, which succeeds.
  EXPECT_FALSE(fs::exists(sites_file()));
  EXPECT_TRUE(audited().empty());
  // A removal of a word takes the trimmed text as the host; there is none to drop.
  EXPECT_TRUE(change(C::RemoveSite{" intranet "}));
  // The refusal's text follows the language in force while the call runs, so both the change and
  // the reading of its error happen inside the lambda.
  EXPECT_EQ(test_support::in_lang(i18n::Lang::Es, [&] {
              Status got = change(C::AllowSite{"intranet"});
              return got ? std::string() : got.error().text();
            }),
            "\u201cintranet\u201d no es la direcci\u00f3n de un sitio");
}

TEST_F(browser_flows_settings, DeletesAFlowByItsNameAndListsTheOthers) {
  // The flows are plain files in the project. The name "Check out" given to the deletion finds
  // check_out.json, so a name and its file differ in capitals and spaces.
  fs::create_directories(project_ / ".voro/flows");
  std::ofstream(project_ / ".voro/flows/check_out.json") << R"({"steps":[{"open":"/"}]})";
  // One of the two parameters is secret, to show below what the overview leaves out.
  std::ofstream(project_ / ".voro/flows/pay.json")
      << R"({"description":"Pays","params":[{"name":"who","field":"Who"},{"name":"pin","field":"PIN","secret":true}],"steps":[{"open":"/"}]})";
  ASSERT_EQ(browser::settings_overview(*state_)[0].flows.size(), 2u);
  ASSERT_TRUE(change(C::DeleteFlow{"Check out"}));
  EXPECT_FALSE(fs::exists(project_ / ".voro/flows/check_out.json"));
  EXPECT_EQ(audited(), std::vector<std::string>{"deleted the flow Check out"});
  const std::vector<proto::ProjectBrowser> listed = browser::settings_overview(*state_);
  ASSERT_EQ(listed.size(), 1u);
  // The parameter "who" is listed, while the secret "pin" is not shown to the clients.
  EXPECT_EQ(listed[0].flows, (std::vector<proto::FlowView>{{"pay", "Pays", {"who"}, 1, std::nullopt}}));
}

TEST_F(browser_flows_settings, ParkedBrowsersFollowARenamedOrDeletedLogin) {
  // The login "shop" has to be stored first, as the rename and the deletion act on it. "work" is
  // never stored; it is a name in the second parked browser, there to show that other logins are
  // left alone.
  logins::Stowed stowed;
  stowed.jar.cookies = {logins::Json{{"name", "sid"}, {"value", "v"}, {"domain", "shop.test"}, {"path", "/"}}};
  ASSERT_TRUE(logins::store_login(project_, "shop", stowed, {"shop.test"}));
  const proto::SessionId on_shop = proto::SessionId::random(), on_work = proto::SessionId::random();
  browser::Parked parked;
  parked.urls = {"http://shop.test/"};
  parked.login = "shop";
  // The same record is parked twice under two sessions: first with login "shop" and a picture,
  // then with login "work" and none.
  ASSERT_TRUE(browser::park(project_, on_shop, parked, std::string_view("picture")));
  parked.login = "work";
  ASSERT_TRUE(browser::park(project_, on_work, parked));

  // The rename has to reach the record on disk as well, or the parked browser would point at a
  // login name that is gone. The addresses and the picture must survive the rewriting.
  ASSERT_TRUE(change(C::RenameLogin{"shop", "my shop"}));
  std::optional<browser::Parked> reopened = browser::unpark(project_, on_shop);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->login, "my shop");
  EXPECT_EQ(reopened->urls, parked.urls);
  EXPECT_EQ(home_.read(browser::park_picture(project_, on_shop).lexically_relative(home_.path())), "picture");
  // Reading a parked browser does not use it up: both sessions are unparked here and again after
  // the deletion.
  EXPECT_EQ(browser::unpark(project_, on_work)->login, "work");

  // Deleting the login keeps the parked browser and clears its login, so it can still be reopened
  // with its pages.
  ASSERT_TRUE(change(C::DeleteLogin{"my shop"}));
  reopened = browser::unpark(project_, on_shop);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->login);
  EXPECT_EQ(browser::unpark(project_, on_work)->login, "work");
}

}  // namespace browser_flows_settings_test
