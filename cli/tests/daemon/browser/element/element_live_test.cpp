// An agent's clicks, hovers and fills on a real headless Chromium, through
// the daemon's own browser code in this process: the wait until an element
// can take the action (a cookie banner, a modal, a closed <details>, an
// element that slides in), shadow roots, selects, a switch, a file input,
// the three JavaScript dialogs, the protection of passwords on outside
// sites, value selectors there, uploads asked about, and screenshots of
// outside pages with protected fields and frames hidden.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/browser/tools/actions.h"
#include "cli/daemon/browser/tools/element_mask.h"
#include "cli/daemon/permissions/permissions.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "core/cdp/connection.h"
#include "core/pixels/pixels.h"
#include "tests/support/http_server.h"

namespace browser_element_live_test {

using test_support::HttpServer;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Email and Terms are required and Name is not, so sending the empty form leaves exactly two
// invalid fields. A valid one posts to /thanks, which serve() answers.
const char* const kForm =
    "<title>Signup</title><form method=post action=/thanks>"
    "<label>Email <input name=email type=email required></label>"
    "<label>Name <input name=name></label>"
    "<label><input name=terms type=checkbox required> Terms</label>"
    "<button>Send</button></form>";

// The capturing keydown listener on the window counts key presses anywhere in the page, so a test
// can show that no key was sent at all. User starts as "ada", which gives the selector
// input[value^="a"] something to match, and the button is type=button so that a click does not
// leave the page.
const char* const kLogin =
    "<title>Sign in</title><script>window.keys = 0; addEventListener('keydown', () => window.keys++, true);</script>"
    "<form><label>User <input name=user value=ada></label><label>Password <input name=pw type=password></label>"
    "<button type=button>Go</button></form>";

// The test site, keyed by path without a query. Handlers leave their traces in window variables
// (bought, went, opened, hovered), which the tests read back with page_value() to see what really
// reached the page and not only what the answer claims. The word PORT is a placeholder that
// serve() fills in, so a page cannot use it in capitals for anything else.
const std::map<std::string, std::string>& pages() {
  static const std::map<std::string, std::string> p = {
      {"/form.html", kForm},
      {"/login", kLogin},
      {"/banner.html",
       "<title>Shop</title><button onclick='window.bought=1' style='position:fixed;top:10px;left:10px'>Buy</button>"
       "<div class=cookie-banner style='position:fixed;top:0;left:0;width:100%;height:200px;background:#eee'>"
       "We use cookies</div>"},
      {"/modal.html",
       "<title>Modal</title><button style='position:fixed;top:10px;left:10px'>Buy</button>"
       "<div role=dialog aria-modal=true aria-label=Newsletter "
       "style='position:fixed;inset:0;background:rgba(0,0,0,.5)'>Join us</div>"},
      {"/details.html",
       "<title>More</title><details><summary>More options</summary><label>Code <input id=deep></label></details>"},
      {"/slide.html",
       "<title>Slide</title><style>@keyframes in{from{left:-300px}to{left:20px}}"
       "#go{position:absolute;top:40px;left:20px;animation:in .6s linear}</style>"
       "<button id=go onclick='window.went=(window.went||0)+1'>Go</button>"},
      {"/shadow.html",
       "<title>Shadow</title><div id=open></div><div id=closed></div><script>"
       "const o = document.getElementById('open').attachShadow({mode:'open'});"
       "o.innerHTML = '<button onclick=\"window.opened=1\">Open me</button>';"
       "const c = document.getElementById('closed').attachShadow({mode:'closed'});"
       "c.innerHTML = '<label>Secret note <input id=note></label>';"
       "window.noteValue = () => c.getElementById('note').value;</script>"},
      {"/controls.html",
       "<title>Controls</title><label>Colour <select id=colour><option>Red</option><option value=b>Blue</option>"
       "<option>Blue</option></select></label>"
       "<label>Sizes <select id=sizes multiple><option>S</option><option>M</option><option>L</option></select></label>"
       "<div id=dark role=switch aria-checked=false aria-label='Dark mode' tabindex=0 "
       "onclick=\"this.setAttribute('aria-checked', String(this.getAttribute('aria-checked') !== 'true'))\">dark</div>"
       "<label><input type=radio name=r id=r1> One</label>"
       "<label><input type=checkbox id=news checked> News</label>"
       "<label>Upload <input type=file id=up></label>"
       "<label>Notes <textarea id=notes>old</textarea></label>"},
      {"/dialogs.html",
       "<title>Dialogs</title><button id=a onclick=\"alert('Hi')\">Alert</button>"
       "<button id=c onclick=\"window.sure = confirm('Sure?')\">Confirm</button>"
       "<button id=p onclick=\"window.named = prompt('Name?')\">Prompt</button><input id=x>"},
      {"/framed.html",
       "<title>Framed</title><style>body{margin:0;background:#fff}</style>"
       "<label>Password <input type=password id=pw style='font-size:30px;width:400px'></label><br>"
       "<iframe src='/red.html' style='width:300px;height:200px;border:0'></iframe>"
       "<iframe src='http://other.test:PORT/red.html' style='width:300px;height:200px;border:0'></iframe>"},
      {"/hover.html",
       "<title>Hover</title><button aria-disabled=true onmouseover='window.hovered=1'>Later</button>"},
      {"/red.html", "<title>Red</title><body style='margin:0;background:#f00'>"},
      {"/embed.html",
       "<title>Embed</title><iframe id=other src='http://other.test:PORT/note.html'></iframe>"
       "<iframe id=same src='/secret.html'></iframe><iframe id=plain src='/note.html'></iframe>"},
      {"/note.html", "<title>Note</title><input id=n><script>document.getElementById('n').focus()</script>"},
      {"/secret.html",
       "<title>Secret</title><input id=p type=password><script>document.getElementById('p').focus()</script>"},
  };
  return p;
}

// Serves pages() from a local HTTP server to the fixture's browser. Tests act through act() and
// its wrappers, which take the daemon's path, and check the effect through page_value(), which
// goes around it.
class browser_element_live : public browser_test::InProcessBrowser {
 protected:
  // The resolver rule sends every *.test name to loopback, so evil.test, shop.test and other.test
  // all reach this one server and yet are different sites to the browser. It has to be in the
  // environment before the base class sets up, or those hosts would not resolve.
  void SetUp() override {
    ::setenv("VORO_CHROME_ARGS", "--host-resolver-rules=MAP *.test 127.0.0.1", 1);
    InProcessBrowser::SetUp();
  }
  // The reverse order of SetUp: the variable goes away only after the base class has finished, and
  // does not leak into later tests of the same process.
  void TearDown() override {
    InProcessBrowser::TearDown();
    ::unsetenv("VORO_CHROME_ARGS");
  }

  // Static, with the port passed in, because the port is known only to the running server. An
  // unknown path gives a bare 404; the other pages get a doctype and an inline empty icon, which
  // spares the browser a separate favicon request.
  static HttpServer::Response serve(const HttpServer::Request& request, int port) {
    HttpServer::Response r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    // Without a '?' find gives npos and substr keeps the whole target; "/form.html?a=1" becomes
    // "/form.html".
    const std::string path = request.target.substr(0, request.target.find('?'));
    // Any method is answered alike, so the posted fields are not checked here. The title and the
    // text are what FillsAFormAndSubmitsIt looks for in the answer.
    if (path == "/thanks") {
      r.body = "<!doctype html><link rel=icon href='data:,'><title>Thanks</title><h1>Thanks</h1><p>We got it.</p>";
      return r;
    }
    auto it = pages().find(path);
    if (it == pages().end()) {
      r.status = 404;
      return r;
    }
    r.body = "<!doctype html><link rel=icon href='data:,'>" + std::regex_replace(it->second, std::regex("PORT"), std::to_string(port));
    return r;
  }

  std::string local(const std::string& path) const { return server_.url(path); }
  // Same server, port and pages as local(), under another host name. A test that opens one page
  // both ways therefore sees only the difference that the host makes.
  std::string outside(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(server_.port()) + path;
  }

  // The answer of one action, or "error: " and the failure.
  std::string act(proto::BrowserCall call) {
    // Runs the action on the calling thread and returns when it is done, which is why a test that
    // must answer a question meanwhile calls it from a second thread. The "error: " prefix lets
    // tests tell a refusal from a success with starts_with.
    Result<proto::BrowserOutput> out = browser::run_browser_actions(state_, agent_, call);
    if (!out) return "error: " + out.error().text();
    if (const auto* t = out->get_if<proto::BrowserOutput::Text>()) return t->text;
    return out->get_if<proto::BrowserOutput::Shot>()->text;
  }
  // The target is either a reference such as "@e3" from a snapshot or a CSS selector such as
  // "#go".
  std::string click(const std::string& target, bool twice = false) {
    return act(proto::BrowserCall{proto::BrowserCall::Click{target, twice}});
  }
  // Each field is a target and a value, and one call can carry several. With submit, Enter is
  // pressed after the fields; with slowly, the text is typed key by key.
  std::string fill(std::vector<proto::FillField> fields, bool submit = false, bool slowly = false) {
    return act(proto::BrowserCall{proto::BrowserCall::Fill{std::move(fields), submit, slowly}});
  }
  std::string snapshot() { return act(proto::BrowserCall{proto::BrowserCall::Snapshot{}}); }

  // The "@eN" of the snapshot line that holds `needle`.
  std::string ref(const std::string& snap, const std::string& needle) {
    std::size_t at = snap.find(needle);
    if (at == std::string::npos) {
      // ADD_FAILURE marks the test as failed without leaving it, since a fatal assertion cannot be
      // used in a function that returns a value. "@e0" is only there to let the caller go on.
      ADD_FAILURE() << needle << " is not in:\n" << snap;
      return "@e0";
    }
    const std::size_t end = snap.find('\n', at);
    std::smatch m;
    // Cut at the line feed, or a line without a reference would yield that of a later line. It is
    // a named string because the match keeps iterators into it until m.str() copies the text.
    const std::string line = snap.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!std::regex_search(line, m, std::regex("@e[0-9]+"))) {
      ADD_FAILURE() << "no ref on " << line;
      return "@e0";
    }
    return m.str();
  }

  // A page expression's value, evaluated straight on the page.
  Json page_value(const std::string& expression) {
    const std::optional<browser::AgentPage> page = browser::active_page_locked(agent_);
    if (!page) return Json();
    // returnByValue asks for the value itself as JSON; without it an object or array would come
    // back as a handle with no value.
    Result<Json> got = cdp::cdp_request(page->connection, page->session, "Runtime.evaluate",
                                        Json{{"expression", expression}, {"returnByValue", true}},
                                        std::chrono::seconds(30));
    if (!got) return Json();
    return got->value("result", Json::object()).value("value", Json());
  }

  // The handler asks for the port at each request, not when the member is built, because the
  // server has to exist before its port can be read.
  HttpServer server_{[this](const HttpServer::Request& r) { return serve(r, server_.port()); }};
};

TEST_F(browser_element_live, FillsAFormAndSubmitsIt) {
  ASSERT_TRUE(open_page(local("/form.html"), "Signup"));
  const std::string snap = snapshot();
  const std::string email = ref(snap, "\"Email\""), terms = ref(snap, "\"Terms\"");
  // The value "true" checks a checkbox where other fields take text. The answer lists the fields
  // in the order given, then the Enter, then the navigation with path, status and title.
  const std::string answer = fill({{email, "ada@x.test"}, {terms, "true"}}, true);
  EXPECT_NE(answer.find("filled \u201CEmail\u201D " + email + ", checked \u201CTerms\u201D " + terms +
                        " and pressed Enter\nnavigated to /thanks (200) \u2014 Thanks"),
            std::string::npos)
      << answer;
  // The answer also carries the text of the page it arrived at, so no second snapshot is needed.
  EXPECT_NE(answer.find("We got it."), std::string::npos) << answer;
}

TEST_F(browser_element_live, NamesTheInvalidFieldsOfAFormThatWasNotSent) {
  ASSERT_TRUE(open_page(local("/form.html"), "Signup"));
  const std::string snap = snapshot();
  const std::string answer = click(ref(snap, "\"Send\""));
  // The text in parentheses is matched loosely, since the browser words its own validation
  // messages. Name is absent from the list because it is not required.
  EXPECT_TRUE(std::regex_search(answer, std::regex("clicked button \"Send\" @e[0-9]+; the form was not submitted, "
                                                   "invalid fields: textbox \"Email\" @e[0-9]+ \\(.+\\), "
                                                   "checkbox \"Terms\" @e[0-9]+ \\(.+\\)")))
      << answer;
  // Enter in a field of the form says the same.
  const std::string entered = fill({{ref(snap, "\"Name\""), "Ada"}}, true);
  EXPECT_NE(entered.find("filled \u201CName\u201D"), std::string::npos) << entered;
  // Filling Name does not help: Email is still empty and is still the first field named. The
  // reference comes from the snapshot taken before the click and still holds.
  EXPECT_NE(entered.find(" and pressed Enter; the form was not submitted, invalid fields: textbox \"Email\""),
            std::string::npos)
      << entered;
}

// The banner is a plain div with no dialog role, so the click keeps waiting for it to go away. It
// lies over the button because both are fixed and it comes later in the page.
TEST_F(browser_element_live, ACoveringBannerIsNamedAfterTheWait) {
  ASSERT_TRUE(open_page(local("/banner.html"), "Shop"));
  const std::string buy = ref(snapshot(), "\"Buy\"");
  const Clock::time_point start = Clock::now();
  const std::string answer = click(buy);
  // A lower bound: giving up sooner would fail a click on a page whose cover is about to
  // disappear.
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(std::regex_search(answer, std::regex("button \"Buy\" " + buy + " is covered by .* @e[0-9]+: close it first")))
      << answer;
  // Null means the button's handler never ran, so the click was not sent through the banner.
  EXPECT_TRUE(page_value("window.bought").is_null());
}

TEST_F(browser_element_live, AModalEndsTheWaitEarlyNamingTheDialog) {
  ASSERT_TRUE(open_page(local("/modal.html"), "Modal"));
  const Clock::time_point start = Clock::now();
  const std::string answer = click("button");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4500));
  // No snapshot was taken here, so the failure itself has to give the dialog a reference that the
  // agent can use next.
  EXPECT_TRUE(std::regex_search(answer, std::regex("is covered by dialog \"Newsletter\" @e[0-9]+: close it first")))
      << answer;
}

// The input exists in the document but is not shown until its details element opens. The answer
// must name the summary to click and not just report an invisible field.
TEST_F(browser_element_live, AFieldInAClosedDetailsNamesItsSummary) {
  ASSERT_TRUE(open_page(local("/details.html"), "More"));
  const std::string answer = fill({{"#deep", "1"}});
  EXPECT_TRUE(std::regex_search(answer, std::regex("is in a closed menu: click .*\"More options\" @e[0-9]+ first")))
      << answer;
}

TEST_F(browser_element_live, AnElementThatSlidesInIsClickedOnceItStops) {
  ASSERT_TRUE(open_page(local("/slide.html"), "Slide", true));
  // The animation moves the button from 300 pixels left of the edge to 20 pixels inside it in 0.6
  // seconds. A click aimed at an early position would miss, so the action has to wait until the
  // position is steady.
  const std::string answer = click("#go");
  EXPECT_TRUE(std::regex_search(answer, std::regex("^clicked button \"Go\" @e[0-9]+"))) << answer;
  // Exactly 1 also rules out a click repeated during the wait. The double click below adds two,
  // which makes 3.
  EXPECT_EQ(page_value("window.went"), Json(1));
  // A double click sends two clicks.
  click("#go", true);
  EXPECT_EQ(page_value("window.went"), Json(3));
}

// The button is disabled by aria-disabled alone, which does not stop the browser from delivering
// events. The refusal of the click is therefore the daemon's own check, while the hover goes
// through and fires mouseover.
TEST_F(browser_element_live, AHoverReachesADisabledElementAClickDoesNot) {
  ASSERT_TRUE(open_page(local("/hover.html"), "Hover"));
  const std::string hovered = act(proto::BrowserCall{proto::BrowserCall::Hover{"button"}});
  EXPECT_TRUE(std::regex_search(hovered, std::regex("hovered over button \"Later\" @e[0-9]+"))) << hovered;
  EXPECT_EQ(page_value("window.hovered"), Json(1));
  const std::string clicked = click("button");
  EXPECT_TRUE(std::regex_search(clicked, std::regex("button \"Later\" @e[0-9]+ is disabled"))) << clicked;
}

TEST_F(browser_element_live, ReachesIntoOpenAndClosedShadowRoots) {
  ASSERT_TRUE(open_page(local("/shadow.html"), "Shadow"));
  const std::string snap = snapshot();
  EXPECT_NE(click(ref(snap, "\"Open me\"")).find("clicked button \"Open me\""), std::string::npos);
  EXPECT_EQ(page_value("window.opened"), Json(1));
  const std::string note = fill({{ref(snap, "\"Secret note\""), "hello"}});
  EXPECT_NE(note.find("filled \u201CSecret note\u201D"), std::string::npos) << note;
  // A closed root is not reachable from the element, so the page itself offers noteValue(), which
  // kept the root in a closure.
  EXPECT_EQ(page_value("window.noteValue()"), Json("hello"));
}

TEST_F(browser_element_live, SelectsSwitchesChecksAndFiles) {
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before a fill reads it. The relative names in the cases are found under this home directory.
  std::ofstream(home_.path() / "README.md") << "readme";
  std::filesystem::create_directories(home_.path() / "docs");
  ASSERT_TRUE(open_page(local("/controls.html"), "Controls"));
  struct Case {
    std::vector<proto::FillField> fields;
    std::string expected;  // a regular expression the answer holds
  };
  // The cases run in order on one page and build on each other: #news is still checked when the
  // last case unchecks it, and the checks after the loop see the final state. Lists are separated
  // by line feeds, blanks around a value are dropped and case is ignored for a switch value, so "
  // YES " means checked. "docs" exists but is a directory, which does not count as a file.
  const std::vector<Case> cases = {
      {{{"#colour", "Blue"}}, "chose Blue in \u201CColour\u201D @e[0-9]+"},
      {{{"#sizes", "S\nL"}}, "chose S, L in \u201CSizes\u201D @e[0-9]+"},
      {{{"#colour", "  "}}, "\u201CColour\u201D @e[0-9]+: no option matches \\[\\]"},
      {{{"#dark", "on"}}, "checked \u201CDark mode\u201D @e[0-9]+"},
      {{{"#news", " YES "}}, "\u201CNews\u201D @e[0-9]+ was already checked"},
      {{{"#news", "maybe"}}, "is checked or unchecked: value \"true\" or \"false\", not \"maybe\""},
      {{{"#r1", "false"}}, "\u201COne\u201D @e[0-9]+ is an option: to uncheck it, check another"},
      {{{"#up", "README.md"}}, "attached 1 file to \u201CUpload\u201D @e[0-9]+"},
      {{{"#up", "README.md\ndocs"}}, "file not found: docs"},
      {{{"#notes", ""}}, "filled \u201CNotes\u201D @e[0-9]+"},
      {{{"#notes", "a\nb"}, {"#news", "false"}, {"#colour", "Red"}},
       "filled \u201CNotes\u201D @e[0-9]+, unchecked \u201CNews\u201D @e[0-9]+, chose Red in \u201CColour\u201D"},
  };
  for (const Case& c : cases) {
    const std::string answer = fill(c.fields);
    EXPECT_TRUE(std::regex_search(answer, std::regex(c.expected))) << c.fields.front().target << ": " << answer;
  }
  EXPECT_EQ(page_value("document.getElementById('dark').getAttribute('aria-checked')"), Json("true"));
  EXPECT_EQ(page_value("Array.from(document.getElementById('sizes').selectedOptions).map(o => o.text).join()"),
            Json("S,L"));
  EXPECT_EQ(page_value("document.getElementById('up').files.length"), Json(1));
  EXPECT_EQ(page_value("document.getElementById('notes').value"), Json("a\nb"));
  // Typed key by key, a line feed is Enter.
  fill({{"#notes", "x\ny"}}, false, true);
  EXPECT_EQ(page_value("document.getElementById('notes').value"), Json("x\ny"));

  // A click on the file input opens its chooser, which the live view shows
  // until a fill attaches the files.
  const auto chooser_open = [&] {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(agent_);
    return it != reg.agents.end() && browser::agent_view(it->second).file_chooser;
  };
  click("#up");
  // The chooser is reported by an event from the browser, which may come after the click has
  // answered, hence the wait. The check after the fill has none: the chooser must be gone by the
  // time the fill answers.
  ASSERT_TRUE(test_support::wait_until(chooser_open, test_support::kPatience));
  EXPECT_TRUE(std::regex_search(fill({{"#up", "README.md"}}), std::regex("attached 1 file")));
  EXPECT_FALSE(chooser_open());
}

TEST_F(browser_element_live, TheThreeDialogs) {
  ASSERT_TRUE(open_page(local("/dialogs.html"), "Dialogs"));
  // A click that opens an alert answers without waiting for the event's limit.
  const Clock::time_point start = Clock::now();
  // An open alert stops the page's script, so the click's own event does not finish until somebody
  // closes the dialog. Waiting for it would use up the whole limit.
  const std::string alerted = click("#a");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
  EXPECT_NE(alerted.find("clicked button \"Alert\""), std::string::npos) << alerted;
  // While a dialog is open, an action on the page is refused with the dialog's text and the keys
  // that close it. The target "dialog" addresses the dialog itself, and a blank value accepts it.
  EXPECT_NE(fill({{"#x", "1"}}).find("dialog open: alert(\"Hi\") \u2014 press Enter closes it"), std::string::npos);
  EXPECT_NE(fill({{"dialog", ""}}).find("accepted alert"), std::string::npos);

  click("#c");
  const std::string refused = fill({{"#x", "1"}});
  EXPECT_NE(refused.find("dialog open: confirm(\"Sure?\") \u2014 press Enter accepts, Escape declines"),
            std::string::npos)
      << refused;
  EXPECT_NE(fill({{"dialog", ""}}).find("accepted confirm"), std::string::npos);
  // Read only after the dialog is accepted; confirm() returns true for an acceptance.
  EXPECT_EQ(page_value("window.sure"), Json(true));

  click("#p");
  // A fill that mixes the dialog with a page field is refused as a whole. The prompt stays open,
  // as the next fill shows by answering it.
  const std::string two = fill({{"dialog", "Ada"}, {"#x", "1"}});
  EXPECT_NE(two.find("dialog open: prompt(\"Name?\")"), std::string::npos) << two;
  const std::string named = fill({{"dialog", "Ada"}});
  EXPECT_NE(named.find("accepted prompt(\"Name?\")"), std::string::npos) << named;
  EXPECT_EQ(page_value("window.named"), Json("Ada"));
  // With the prompt closed, the target "dialog" has nothing to address and the fill fails.
  EXPECT_NE(fill({{"dialog", "x"}}).find("no dialog open"), std::string::npos);
}

TEST_F(browser_element_live, APasswordIsNeverTypedIntoAnOutsideSite) {
  ASSERT_TRUE(open_page(outside("evil.test", "/login"), "Sign in"));
  const std::string snap = snapshot();
  const std::string answer = fill({{ref(snap, "\"Password\""), "hunter2"}});
  EXPECT_NE(answer.find("password field on an external site: agents do not type passwords outside this computer."),
            std::string::npos)
      << answer;
  EXPECT_TRUE(std::regex_search(answer, std::regex("field \u201CPassword\u201D @e[0-9]+"))) << answer;
  // The field's label is fenced as page text, once; the refusal itself is not.
  EXPECT_NE(answer.find("\u27E6external evil.test"), std::string::npos) << answer;
  // The first and the last position being equal means that the fence occurs exactly once, given
  // that the line before found it.
  EXPECT_EQ(answer.find("\u27E6external evil.test"), answer.rfind("\u27E6external evil.test")) << answer;
  EXPECT_TRUE(answer.starts_with("error: password field on an external site")) << answer;
  // Two separate proofs: no key event reached the page, and the field is empty, which also covers
  // text inserted without key events.
  EXPECT_EQ(page_value("window.keys"), Json(0));
  EXPECT_EQ(page_value("document.querySelector('[name=pw]').value"), Json(""));

  // A selector on the value attribute does not probe a typed value there.
  EXPECT_NE(click("input[value^=\"a\"]").find("on an external site, a selector on the value attribute does not work"),
            std::string::npos);
  // Attribute names in HTML selectors ignore case and allow blanks, so this spelling selects the
  // same elements and must be refused too.
  EXPECT_NE(click("input[ VALUE ^= \"a\"]").find("a selector on the value attribute"), std::string::npos);

  // The same form on this computer fills, and the selector resolves.
  ASSERT_TRUE(open_page(local("/login"), "Sign in", false));
  const std::string local_snap = snapshot();
  const std::string filled = fill({{ref(local_snap, "\"Password\""), "hunter2"}});
  EXPECT_TRUE(filled.starts_with("filled \u201CPassword\u201D")) << filled;
  // Only User has a value attribute beginning with "a", so the selector resolves to it.
  EXPECT_TRUE(click("input[value^=\"a\"]").starts_with("clicked textbox \"User\"")) << click("input[value^=\"a\"]");
}

// The framed pages put the focus into their own input when they load. Keys sent after focusing a
// frame could therefore land in a field nobody named, in #same even a password field.
TEST_F(browser_element_live, NothingIsTypedIntoAFrameThatHidesItsField) {
  ASSERT_TRUE(open_page(outside("shop.test", "/embed.html"), "Embed"));
  // Waits until the frames are laid out, so that a refusal comes from the frame check and not from
  // an element without a size.
  ASSERT_TRUE(test_support::wait_until([&] {
    return page_value("Array.from(document.querySelectorAll('iframe')).every(f => f.getBoundingClientRect().width > 1)") ==
           Json(true);
  }, test_support::kPatience));
  // A frame of another site cannot be read, so nothing is typed there; the
  // fields of a frame of the page's own site are reached by their own
  // references, never through whatever has the focus in it.
  struct Case {
    const char* target;
    const char* refusal;
  } cases[] = {
      {"#other", "error: the field is in a frame of another site, which Voro cannot read"},
      {"#same", "is a frame: fill the field inside it by its own reference"},
      {"#plain", "is a frame: fill the field inside it by its own reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string answer = fill({{c.target, "hunter2"}});
    EXPECT_TRUE(answer.starts_with("error: ")) << answer;
    EXPECT_NE(answer.find(c.refusal), std::string::npos) << answer;
  }
  // The page's script can read these two frames because they share its origin. For #other there is
  // no such look inside, so its refusal is the only evidence.
  EXPECT_EQ(page_value("document.querySelector('#same').contentDocument.querySelector('#p').value"), Json(""));
  EXPECT_EQ(page_value("document.querySelector('#plain').contentDocument.querySelector('#n').value"), Json(""));
}

TEST_F(browser_element_live, AnUploadOfASecretToAnOutsidePageIsAsked) {
  std::ofstream(home_.path() / "README.md") << "readme";
  std::ofstream(home_.path() / ".env") << "TOKEN=x";
  ASSERT_TRUE(open_page(outside("shop.test", "/controls.html"), "Controls"));
  // An ordinary file is attached without a question; if one were asked here, nobody would answer
  // it.
  EXPECT_TRUE(fill({{"#up", "README.md"}}).find("attached 1 file to") != std::string::npos);
  // A blank value empties the input.
  const std::string emptied = fill({{"#up", " "}});
  EXPECT_NE(emptied.find("attached 0 files to"), std::string::npos) << emptied;
  EXPECT_EQ(page_value("document.getElementById('up').files.length"), Json(0));
  std::string answer;
  // The fill blocks until the user's answer arrives, so it runs on its own thread while this one
  // plays the user. The string is read only after join(), which orders the two threads' accesses.
  std::thread filling([&] { answer = fill({{"#up", ".env"}}); });
  const bool asked = test_support::wait_until([&] { return vorod::permissions::is_waiting(agent_); },
                                              test_support::kPatience);
  if (asked) vorod::permissions::deliver_answer(agent_, vorod::permissions::kDeny);
  // Joined before the assertion, because ASSERT_TRUE returns from the test on failure and
  // destroying a thread that is still joinable ends the process.
  filling.join();
  ASSERT_TRUE(asked);
  EXPECT_NE(answer.find("the user did not allow it; nothing was sent"), std::string::npos) << answer;
  // The input was emptied above, so 0 shows that the denied file was not attached.
  EXPECT_EQ(page_value("document.getElementById('up').files.length"), Json(0));
}

TEST_F(browser_element_live, AScreenshotOfAnOutsidePageHidesPasswordsAndFrames) {
  ASSERT_TRUE(open_page(outside("shop.test", "/framed.html"), "Framed"));
  // The user's own typing, as the page receives it.
  ASSERT_TRUE(page_value("document.getElementById('pw').value = 'secret'; 1") == Json(1));
  // Counted before the capture to show afterwards that the capture leaves no style sheet of its
  // own on the page.
  const Json sheets_before = page_value("document.adoptedStyleSheets.length");
  const std::optional<browser::AgentPage> page = browser::active_page_locked(agent_);
  ASSERT_TRUE(page);
  ASSERT_TRUE(test_support::wait_until([&] {
    return page_value("Array.from(document.querySelectorAll('iframe')).every(f => f.getBoundingClientRect().width > 1)") ==
           Json(true);
  }, test_support::kPatience));
  Result<guard::MaskedCapture> shot = guard::masked_capture(*page, {{0, 0, 800, 600}, 90, false, 1.0});
  ASSERT_TRUE(shot) << shot.error().text();
  // Both frames are hidden, the one from the page's own host as well as the one from other.test.
  EXPECT_EQ(shot->hidden_frames, 2u);
  Result<pixels::Image> image = pixels::decode_jpeg(shot->jpeg);
  ASSERT_TRUE(image);
  std::size_t red = 0;
  for (std::size_t i = 0; i + 2 < image->rgb.size(); i += 3) {
    // The casts matter where char is signed: a full red of 255 would read as -1 and never exceed
    // 200. The thresholds leave room for JPEG, which does not keep pure red exact.
    const auto r = static_cast<unsigned char>(image->rgb[i]), g = static_cast<unsigned char>(image->rgb[i + 1]),
               b = static_cast<unsigned char>(image->rgb[i + 2]);
    if (r > 200 && g < 80 && b < 80) ++red;
  }
  EXPECT_EQ(red, 0u);
  EXPECT_EQ(page_value("document.adoptedStyleSheets.length"), sheets_before);
  EXPECT_EQ(page_value("document.getElementById('pw').value"), Json("secret"));

  // Unmasked, the frames show red: the check above can fail.
  Result<std::string> plain = page::capture_screenshot(*page, {0, 0, 800, 600}, 90, false, 1.0);
  ASSERT_TRUE(plain);
  Result<pixels::Image> plain_image = pixels::decode_jpeg(*plain);
  ASSERT_TRUE(plain_image);
  std::size_t plain_red = 0;
  for (std::size_t i = 0; i + 2 < plain_image->rgb.size(); i += 3) {
    if (static_cast<unsigned char>(plain_image->rgb[i]) > 200 && static_cast<unsigned char>(plain_image->rgb[i + 1]) < 80)
      ++plain_red;
  }
  // Each frame covers 300 by 200 pixels, 60000 in all, so 1000 is far below what one visible frame
  // gives and far above stray pixels.
  EXPECT_GT(plain_red, 1000u);

  // On this computer nothing is masked.
  ASSERT_TRUE(open_page(local("/framed.html"), "Framed", false));
  const std::optional<browser::AgentPage> local_page = browser::active_page_locked(agent_);
  ASSERT_TRUE(local_page);
  Result<guard::MaskedCapture> local_shot = guard::masked_capture(*local_page, {{0, 0, 800, 600}, 90, false, 1.0});
  ASSERT_TRUE(local_shot);
  // The page still embeds the frame from other.test, so it is the host of the page, not that of a
  // frame, that decides about hiding.
  EXPECT_EQ(local_shot->hidden_frames, 0u);
}

}  // namespace browser_element_live_test
