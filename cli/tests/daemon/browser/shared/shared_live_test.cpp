// An agent's keys, waits, emulation, handoff and saved-login switch on a real
// headless Chromium, through the daemon's own browser code in this process:
// a form submitted by keys, the protected-field and clipboard refusals, an
// alert answered with Enter, waits that see a text appear or time out with
// what the page shows, a device and theme that every tab takes and the
// saved state keeps, and a handoff the user declines or takes and gives
// back with a note.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <span>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/live.h"
#include "cli/daemon/browser/live_frame.h"
#include "cli/daemon/browser/logins.h"
#include "cli/daemon/browser/park.h"
#include "cli/daemon/browser/tools/actions.h"
#include "cli/daemon/browser/tools/handoff.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "core/cdp/connection.h"
#include "core/logins/store.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/http_server.h"

namespace browser_shared_live_test {

using test_support::HttpServer;
using Json = nlohmann::ordered_json;

// Serves small pages from a local server to a real browser, drives them through the calls an agent
// or a live view makes, and checks both the answer's text and the page's own state. The bodies
// here are looked up by path in serve, which puts a doctype and an icon line before them. The
// derived fixtures add what a handoff needs, a question answered from another thread, and what a
// live view needs, a queue for the replies. Tests share the base fixture's agent and the
// process-wide registry, whose entries they read under its mutex.
const std::map<std::string, std::string>& pages() {
  static const std::map<std::string, std::string> p = {
      {"/form", "<title>Form</title><form action=/thanks><input name=q value=x><button>Go</button></form>"},
      {"/login",
       "<title>Sign in</title><label>Password <input type=password id=pw value=secret autofocus></label>"},
      {"/cookie", "<title>Cookie</title><p id=c></p><script>document.getElementById('c').textContent = document.cookie"
                  "</script>"},
      {"/text", "<title>Text</title><p id=t>Some words to copy</p><input id=f autofocus>"},
      {"/screen", "<title>-</title><script>document.title = screen.width + ' ' + "
                  "matchMedia('(prefers-color-scheme: dark)').matches</script>"},
      {"/alert", "<title>Alert</title><button onclick=\"alert('hi')\">Alert</button>"},
      {"/slow",
       "<title>Slow</title><body><script>setTimeout(() => document.body.append('Welcome'), 300)</script></body>"},
      // The page answers the wait's own observer with two console errors:
      // they come after the wait began, whatever the machine's load.
      {"/failing",
       "<title>Failing</title><div role=alert>Payment failed</div><script>"
       "const Seen = window.MutationObserver; window.MutationObserver = function (f) {"
       "setTimeout(() => { console.error('one'); console.error('two'); }, 0); return new Seen(f); };</script>"},
  };
  return p;
}

class browser_shared_live : public browser_test::InProcessBrowser {
 protected:
  void SetUp() override {
    ::setenv("VORO_CHROME_ARGS", "--host-resolver-rules=MAP *.test 127.0.0.1", 1);
    // The variable is set before this call so that a browser started from here on gets the rule,
    // which sends every .test name to this machine without a DNS server.
    InProcessBrowser::SetUp();
  }
  void TearDown() override {
    // The base is taken down while the variable is still set; it is removed afterwards so that
    // later suites in this process do not inherit it.
    InProcessBrowser::TearDown();
    ::unsetenv("VORO_CHROME_ARGS");
  }

  static HttpServer::Response serve(const HttpServer::Request& request) {
    HttpServer::Response r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    // Cuts off the query before the lookup: "/text?n=0" becomes "/text". With no question mark,
    // find gives npos and substr keeps the whole target.
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/thanks") {
      // No icon to ask for: a 404 for it would be a console error of the page.
      r.body = "<!doctype html><link rel=icon href='data:,'><title>Thanks</title><h1>Thanks</h1>";
      return r;
    }
    if (path == "/signin") {
      // The cookie is not HttpOnly, because the /cookie page reads it back through
      // document.cookie.
      r.headers.push_back({"Set-Cookie", "shop_session=s3cret-value; Path=/; Max-Age=3600"});
      r.body = "<!doctype html><link rel=icon href='data:,'><title>Signed in</title><p>hello</p>";
      return r;
    }
    auto it = pages().find(path);
    if (it == pages().end()) {
      r.status = 404;
      return r;
    }
    // The icon line matters to the /failing test too: a failed icon request would add to the two
    // console errors it counts.
    r.body = "<!doctype html><link rel=icon href='data:,'>" + it->second;
    return r;
  }

  std::string local(const std::string& path) const { return server_.url(path); }
  // The port stays in the address, since the resolver rule replaces only the host: shop.test still
  // needs this server's port to reach it.
  std::string outside(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(server_.port()) + path;
  }

  std::string act(proto::BrowserCall call) { return act_as(agent_, std::move(call)); }
  // Takes the session as an argument so that a test can act as a second agent. An output that is
  // not text is taken to be a screenshot, of which only the text is returned.
  std::string act_as(const proto::SessionId& who, proto::BrowserCall call) {
    Result<proto::BrowserOutput> out = browser::run_browser_actions(state_, who, call);
    if (!out) return "error: " + out.error().text();
    if (const auto* t = out->get_if<proto::BrowserOutput::Text>()) return t->text;
    return out->get_if<proto::BrowserOutput::Shot>()->text;
  }
  std::string press(const std::string& keys) { return act(proto::BrowserCall{proto::BrowserCall::Press{keys}}); }
  std::string wait(proto::WaitFor what, std::uint32_t timeout_ms) {
    return act(proto::BrowserCall{proto::BrowserCall::Wait{std::move(what), timeout_ms}});
  }

  // Evaluates in the page directly over DevTools, past the agent's tools, so a test can read a
  // password field or move the focus whatever the agent may do. A missing page or a failed request
  // gives a null value, which then fails the caller's comparison. Scripts run for their effect end
  // in "1" to have something to compare.
  Json page_value(const std::string& expression) {
    const std::optional<browser::AgentPage> page = browser::active_page_locked(agent_);
    if (!page) return Json();
    Result<Json> got = cdp::cdp_request(page->connection, page->session, "Runtime.evaluate",
                                        Json{{"expression", expression}, {"returnByValue", true}},
                                        std::chrono::seconds(30));
    if (!got) return Json();
    return got->value("result", Json::object()).value("value", Json());
  }

  // The agent's current site sealed, as the user's typing of a password
  // there would.
  void seal(const std::string& url) {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto& agent = reg.agents.at(agent_);
    // The origin is stored rather than the address, so sealing "/text" on bank.test covers the
    // other paths of that host and port.
    agent.sealed.push_back(browser::origin(url));
    // Changed under the same lock as the list, so no reader holding it sees one without the other.
    ++agent.seals;
  }

  // Built with the fixture, before SetUp runs, so the port is known by the time a test asks for an
  // address.
  HttpServer server_{[](const HttpServer::Request& r) { return serve(r); }};
};

TEST_F(browser_shared_live, KeysSubmitAFormAndReportTheNewPage) {
  ASSERT_TRUE(open_page(local("/form"), "Form"));
  // The first Tab reaches the input, the second the button, and Enter presses it. Ordinary and
  // no-break spaces both separate keys, and the echo in the answer shows them with single spaces.
  const std::string answer = press("  Tab\u00a0Tab  Enter ");
  EXPECT_TRUE(answer.starts_with("keys: Tab Tab Enter\nnavigated to /thanks")) << answer;
  // "Ctrl+" has a modifier but no key after it, so the whole word is reported as unknown.
  const std::string unknown = press("Tab Ctrl+");
  EXPECT_NE(unknown.find("unknown key Ctrl+"), std::string::npos) << unknown;
  EXPECT_NE(press("   ").find("no key"), std::string::npos);
}

TEST_F(browser_shared_live, ErasingAFilledPasswordOutsideIsRefusedButNotHere) {
  ASSERT_TRUE(open_page(outside("shop.test", "/login"), "Sign in"));
  // Focused by the test: the page's autofocus may come after the load.
  ASSERT_EQ(page_value("document.getElementById('pw').focus(); 1"), Json(1));
  const std::string refused = press("Backspace");
  EXPECT_NE(refused.find("protected field on an external site, already filled: agents do not erase what is in it."),
            std::string::npos)
      << refused;
  // The value is checked besides the message: a refusal that came after the key had reached the
  // page would leave "secre" here.
  EXPECT_EQ(page_value("document.getElementById('pw').value"), Json("secret"));
  // Typing into it is refused as well.
  const std::string typed = press("a");
  EXPECT_NE(typed.find("password field on an external site"), std::string::npos) << typed;
  EXPECT_EQ(page_value("document.getElementById('pw').value"), Json("secret"));

  ASSERT_TRUE(open_page(local("/login"), "Sign in", false));
  ASSERT_EQ(page_value("document.getElementById('pw').focus(); 1"), Json(1));
  // End puts the caret behind the last letter, so Backspace removes exactly the "t" and leaves
  // "secre".
  const std::string erased = press("End Backspace");
  EXPECT_TRUE(erased.starts_with("keys: End Backspace")) << erased;
  EXPECT_EQ(page_value("document.getElementById('pw').value"), Json("secre"));
}

TEST_F(browser_shared_live, TheClipboardOfASealedSiteStaysThere) {
  const std::string bank = outside("bank.test", "/text");
  ASSERT_TRUE(open_page(bank, "Text"));
  seal(bank);
  const std::string copied = press("Ctrl+c");
  EXPECT_NE(copied.find("sealed site"), std::string::npos) << copied;

  ASSERT_TRUE(open_page(local("/text"), "Text"));
  // The page is now a local one that is not sealed, so the refusal comes from what the clipboard
  // may hold and not from where the paste would go.
  const std::string pasted = press("Ctrl+v");
  EXPECT_NE(pasted.find("the clipboard may hold something from a sealed site: copy something else before pasting."),
            std::string::npos)
      << pasted;
  // Copying nothing leaves the mark; copying a selection lifts it.
  ASSERT_EQ(page_value("document.getElementById('f').focus(); 1"), Json(1));
  // The focused field is empty, so this copy is allowed but puts nothing on the clipboard. The
  // paste after it must still be refused, or an empty copy would be a way round the mark.
  EXPECT_TRUE(press("Ctrl+c").starts_with("keys: Ctrl+c")) << press("End");
  EXPECT_NE(press("Ctrl+v").find("the clipboard may hold"), std::string::npos);
  // The blur comes first because a focused field has a selection of its own, and the copy is meant
  // to take the paragraph's text.
  ASSERT_EQ(page_value("document.activeElement.blur(); getSelection().selectAllChildren(document.getElementById('t')); 1"),
            Json(1));
  EXPECT_TRUE(press("Ctrl+c").starts_with("keys: Ctrl+c"));
  ASSERT_EQ(page_value("document.getElementById('f').focus(); 1"), Json(1));
  const std::string allowed = press("Ctrl+v");
  EXPECT_TRUE(allowed.starts_with("keys: Ctrl+v")) << allowed;
}

TEST_F(browser_shared_live, EnterAnswersAnOpenAlert) {
  ASSERT_TRUE(open_page(local("/alert"), "Alert"));
  // The click is put off with a timer so that the evaluation returns first. An alert opened inside
  // it would block the page and hold back the reply until the alert was answered.
  ASSERT_EQ(page_value("setTimeout(() => document.querySelector('button').click(), 0); 1"), Json(1));
  // The dialog reaches the tab's record through an event, some time after the click. Keys pressed
  // before that would be handled as if no alert were open.
  ASSERT_TRUE(test_support::wait_until([&] {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    const browser::AgentEntry& agent = reg.agents.at(agent_);
    const browser::TabRecord* tab = browser::find_tab(agent, agent.active);
    return tab && tab->dialog.has_value();
  }, test_support::kPatience));
  // The sequence is refused as a whole because of the Tab, although it also holds an Enter; the
  // alert stays open for the calls that follow.
  const std::string other = press("Tab Enter");
  EXPECT_NE(other.find("with alert(\"hi\") open, only Enter (accepts) or Escape (declines)"), std::string::npos)
      << other;
  EXPECT_NE(press("Nope").find("unknown key Nope"), std::string::npos);
  const std::string accepted = press(" Enter ");
  EXPECT_NE(accepted.find("accepted alert(\"hi\")"), std::string::npos) << accepted;
}

TEST_F(browser_shared_live, WaitsSeeATextAppearOrSayWhatThePageShows) {
  using W = proto::WaitFor;
  ASSERT_TRUE(open_page(local("/slow"), "Slow"));
  // The texts are alternatives: either one ends the wait, and the answer names the one that came.
  // The page adds "Welcome" 300 ms after its script runs, and "Error" never appears.
  const std::string appeared = wait(W{W::Text{{"Error", "Welcome"}}}, 5000);
  EXPECT_TRUE(std::regex_search(appeared, std::regex("^\"Welcome\" appeared in [0-9]+\\.[0-9] s"))) << appeared;
  // Already shown, even a 1 ms limit sees it.
  const std::string at_once = wait(W{W::Text{{"Welcome"}}}, 1);
  EXPECT_TRUE(at_once.starts_with("\"Welcome\" appeared in")) << at_once;
  // A text that was never on the page counts as gone, so this wait succeeds without anything
  // having to disappear.
  const std::string gone = wait(W{W::Gone{"Nowhere"}}, 1000);
  EXPECT_TRUE(gone.starts_with("\"Nowhere\" went away in")) << gone;
  const std::string invalid = wait(W{W::Selector{"div["}}, 1000);
  EXPECT_NE(invalid.find("invalid selector: div["), std::string::npos) << invalid;
  // The limit of 200 ms comes back in the answer as 0.2 s, along with what the page shows. Here
  // there is neither an alert nor a console error to report.
  const std::string clean = wait(W{W::Selector{"#none"}}, 200);
  EXPECT_NE(clean.find("nothing matched #none in 0.2 s. The page shows: no warnings"), std::string::npos) << clean;
  const std::string reached = wait(W{W::Url{"/slow"}}, 1000);
  EXPECT_TRUE(reached.starts_with("the address reached \"/slow\" in")) << reached;

  ASSERT_TRUE(open_page(local("/failing"), "Failing", false));
  // "Payment failed" does not contain "Paid", so the wait runs its full 1500 ms. The answer then
  // quotes the element with the alert role and counts the errors logged since the wait began.
  const std::string timed_out = wait(W{W::Text{{"Paid"}}}, 1500);
  EXPECT_NE(timed_out.find("\"Paid\" did not appear in 1.5 s. The page shows: alert \"Payment failed\" \u00b7 "
                           "2 new console errors"),
            std::string::npos)
      << timed_out;
  // A wait for a length of time ends by itself, so zero milliseconds returns at once and the 5000
  // ms limit plays no part.
  const std::string slept = wait(W{W::Ms{0}}, 5000);
  // After what the page did since the last answer.
  EXPECT_TRUE(slept.ends_with("\nwaited 0.0 s")) << slept;
}

TEST_F(browser_shared_live, EmulationReachesEveryTabAndIsSaved) {
  ASSERT_TRUE(open_page(local("/text"), "Text"));
  ASSERT_TRUE(open_page(local("/form"), "Form"));
  proto::Emulation change;
  // Width, height and a flag; with the flag set, the answer calls the device a phone.
  change.viewport = std::make_tuple(std::uint16_t{390}, std::uint16_t{844}, true);
  change.theme = proto::Theme::Dark;
  const std::string answer = act(proto::BrowserCall{proto::BrowserCall::Emulate{change, false}});
  EXPECT_TRUE(answer.starts_with("now: phone 390\u00d7844 \u00b7 dark")) << answer;
  EXPECT_EQ(page_value("[screen.width, matchMedia('(prefers-color-scheme: dark)').matches]"), Json::array({390, true}));
  // The saved state keeps it for the next start of the daemon.
  std::ifstream saved(paths::project_browser_dir(home_.path()) / "browser.json");
  // Read as plain text and searched for the key alone, so the test does not depend on the layout
  // of the rest of the file.
  std::stringstream text;
  text << saved.rdbuf();
  EXPECT_NE(text.str().find("\"theme\""), std::string::npos) << text.str();
  // A tab opened later takes the device and theme before its page runs.
  ASSERT_TRUE(open_page(local("/screen"), "390 true"));
  EXPECT_EQ(page_value("[screen.width, matchMedia('(prefers-color-scheme: dark)').matches]"), Json::array({390, true}));
  // So do the pages a switch of login opens again in a new context.
  const std::string guest = act(proto::BrowserCall{proto::BrowserCall::Login{std::nullopt}});
  EXPECT_TRUE(guest.starts_with("the browser signed in as a guest")) << guest;
  // The pages open again after the login call has returned, so the title is awaited. The page's
  // script writes it while loading, and "390 true" therefore shows that device and theme were in
  // place in the new context by then.
  EXPECT_TRUE(test_support::wait_until([&] {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    const browser::AgentEntry& agent = reg.agents.at(agent_);
    const browser::TabRecord* tab = browser::find_tab(agent, agent.active);
    return tab && tab->url == local("/screen") && tab->title == "390 true";
  }, test_support::kPatience));
  // An empty change with the second member set to true drops the whole emulation, whereas the
  // earlier call with false laid its change over what was there.
  const std::string reset = act(proto::BrowserCall{proto::BrowserCall::Emulate{{}, true}});
  EXPECT_TRUE(reset.starts_with("now: ")) << reset;
  EXPECT_EQ(page_value("matchMedia('(prefers-color-scheme: dark)').matches"), Json(false));
}

// A handoff blocks its caller until the question is answered, so these tests run it on a second
// thread and play the user on their own. The test picks the question's id, which lets it find the
// question and answer it.
class browser_shared_handoff : public browser_shared_live {
 protected:
  // The handoff call on its own thread, and the question it posts.
  std::optional<ask::Question> asked(const std::string& id) {
    std::optional<ask::Question> found;
    // Gives an empty result when the question has not come within the patience limit, rather than
    // failing here, so that the caller can still release and join its thread.
    test_support::wait_until([&] {
      for (const ask::Question& q : asks::open_questions()) {
        if (q.id == id) found = q;
      }
      return found.has_value();
    }, test_support::kPatience);
    return found;
  }
  // Answers the question, or withdraws it when it never came, so that the
  // waiting call ends either way.
  void settle(const std::string& id, bool came, ask::Reply reply) {
    if (came) {
      asks::answer_question(*state_, id, std::move(reply));
    } else {
      asks::deliver_answer(*state_, id, ask::Outcome{ask::Outcome::Withdrawn{}});
    }
  }
};

TEST_F(browser_shared_handoff, NotNowAndATakeoverGivenBackWithANote) {
  ASSERT_TRUE(open_page(local("/text"), "Text"));
  // A reason made only of white space is refused before a question is posted, so this call can run
  // on the test's own thread without blocking it.
  EXPECT_EQ(act(proto::BrowserCall{proto::BrowserCall::Handoff{" \n ", std::nullopt}}),
            "error: say in reason what the user needs to do");

  std::string declined;
  std::thread first([&] {
    Result<std::string> r = tools::handoff(state_, std::nullopt, agent_, "sign in to the bank", std::nullopt, "h1");
    declined = r ? *r : "error: " + r.error().text();
  });
  std::optional<ask::Question> q = asked("h1");
  // The reply's number is an index into the options: 1 is "Not now" and 0 is "Take over now".
  settle("h1", q.has_value(), ask::Reply{1, std::nullopt});
  // Every ASSERT about the question waits until after the join, since returning from the test with
  // the thread unjoined would end the process. The join also makes it correct to read the string
  // the thread wrote.
  first.join();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->text, "sign in to the bank");
  ASSERT_EQ(q->options.size(), 2u);
  EXPECT_EQ(q->options[0].label, "Take over now");
  EXPECT_EQ(q->options[1].label, "Not now");
  EXPECT_TRUE(q->browser);
  EXPECT_EQ(declined, "the user cannot right now. Continue without it or ask again later.");

  std::string took;
  std::thread second([&] {
    Result<std::string> r = tools::handoff(state_, std::nullopt, agent_, "sign in to the bank", std::nullopt, "h2");
    took = r ? *r : "error: " + r.error().text();
  });
  const bool posted = asked("h2").has_value();
  settle("h2", posted, ask::Reply{0, std::nullopt});
  // When the question never came, the takeover is not waited for, as there would be nothing to
  // start it.
  const bool holding = posted && test_support::wait_until([&] { return control::is_taken_over(agent_); },
                                                          test_support::kPatience);
  // Called even if the takeover was not seen in time, so that a takeover arriving late is not what
  // keeps the second thread from ending.
  control::give_back(state_, agent_, std::string("done, signed in"));
  second.join();
  ASSERT_TRUE(holding);
  EXPECT_TRUE(std::regex_search(took, std::regex("the user took over the browser for .* and gave it back\\.")))
      << took;
  EXPECT_NE(took.find("Note: \u201Cdone, signed in\u201D."), std::string::npos) << took;
}

TEST_F(browser_shared_handoff, APageTheAgentMayNotOpenWaitsForTheUser) {
  ASSERT_TRUE(open_page(local("/text"), "Text"));
  std::vector<std::string> hosts_before;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    // A copy taken before the handoff, so the test can show at the end that a declined request
    // grants no host.
    hosts_before = reg.agents.at(agent_).granted;
  }
  std::string answer;
  std::thread asking([&] {
    Result<std::string> r = tools::handoff(state_, std::nullopt, agent_, "sign in", "https://accounts.google.com/", "h3");
    answer = r ? *r : "error: " + r.error().text();
  });
  std::optional<ask::Question> q = asked("h3");
  std::string url_while_asked;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    const browser::AgentEntry& agent = reg.agents.at(agent_);
    // Read while the question is still open: the tab has to stay on the page it had until the user
    // agrees.
    if (const browser::TabRecord* tab = browser::find_tab(agent, agent.active)) url_while_asked = tab->url;
  }
  // The same refusal as before, now with words from the user, which the answer quotes.
  settle("h3", q.has_value(), ask::Reply{1, std::string("later")});
  asking.join();
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->detail);
  EXPECT_NE(q->detail->find("accounts.google.com"), std::string::npos) << *q->detail;
  EXPECT_EQ(url_while_asked, local("/text"));
  EXPECT_EQ(answer, "the user cannot right now: \u201Clater\u201D. Continue without it or ask again later.");
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  EXPECT_EQ(reg.agents.at(agent_).granted, hosts_before);
  // The pending handoff must be gone from the agent's entry once it is declined.
  EXPECT_FALSE(reg.agents.at(agent_).handoff.has_value());
}

TEST_F(browser_shared_live, ALoginSavedByOneAgentSignsInAnother) {
  ASSERT_TRUE(open_page(outside("shop.test", "/signin"), "Signed in"));
  EXPECT_EQ(logins::save(state_, agent_, "Work", false, {}), "Login \u201CWork\u201D saved");
  // The sealed file holds no cookie value in the clear.
  const std::vector<std::string> names = logins::project_logins(home_.path());
  ASSERT_EQ(names, std::vector<std::string>{"Work"});
  std::optional<logins::Meta> meta = logins::read_file(logins::logins_path(home_.path()));
  ASSERT_TRUE(meta && meta->logins.size() == 1);
  std::ifstream sealed(logins::jar_path(home_.path(), meta->logins[0].id), std::ios::binary);
  std::stringstream bytes;
  bytes << sealed.rdbuf();
  // An empty file would pass the search below without proving anything, so the content is checked
  // first.
  EXPECT_FALSE(bytes.str().empty());
  EXPECT_EQ(bytes.str().find("s3cret-value"), std::string::npos);

  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.name = "B";
  info.cwd = home_.path();
  // The same project as the first agent: saved logins belong to the project's directory, which is
  // how B can find "Work".
  info.project = home_.path();
  vorod::insert_session(*state_, std::make_shared<vorod::Session>(info));
  const proto::SessionId other = info.id;
  const std::string unknown = act_as(other, proto::BrowserCall{proto::BrowserCall::Login{std::string("nope")}});
  EXPECT_EQ(unknown, "error: There is no login \u201Cnope\u201D; the saved ones are: Work");
  // The name is matched without its surrounding spaces and without regard to case, and the answer
  // shows it as it was saved.
  const std::string signed_in = act_as(other, proto::BrowserCall{proto::BrowserCall::Login{std::string(" work ")}});
  EXPECT_TRUE(signed_in.starts_with("the browser signed in as \u201CWork\u201D")) << signed_in;
  // The user opens the page in B's live view (the agent's own open of an
  // outside site would ask the user first); the page sees the cookie.
  ASSERT_TRUE(browser::page_command(*state_, other, proto::LiveInput{proto::LiveInput::Navigate{outside("shop.test", "/cookie")}}));
  Json seen;
  EXPECT_TRUE(test_support::wait_until([&] {
    const std::optional<browser::AgentPage> page = browser::active_page_locked(other);
    if (!page) return false;
    // The expression gives false until the title is "Cookie" and the cookie text from then on, so
    // a string means that the right page has loaded. A missing cookie would be an empty string: it
    // ends the wait and fails the comparison below.
    Result<Json> got = cdp::cdp_request(page->connection, page->session, "Runtime.evaluate",
                                        Json{{"expression", "document.title === 'Cookie' && document.cookie"},
                                             {"returnByValue", true}},
                                        std::chrono::seconds(30));
    if (!got) return false;
    seen = got->value("result", Json::object()).value("value", Json());
    return seen.is_string();
  }, test_support::kPatience));
  EXPECT_EQ(seen, Json("shop_session=s3cret-value"));
}

// Sends input the way a live view does and stands in for its client: sender_ goes along with each
// command, and what the daemon answers to it collects in replies_.
class browser_shared_commands : public browser_shared_live {
 protected:
  // Waits until the agent's active tab passes `check`.
  bool active_tab_until(const std::function<bool(const browser::TabRecord&)>& check) {
    return test_support::wait_until([&] {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(agent_);
      if (it == reg.agents.end()) return false;
      const browser::TabRecord* tab = browser::find_tab(it->second, it->second.active);
      // The check runs with the registry's mutex held, so it must not take that lock itself. It
      // should look at the record and return.
      return tab && check(*tab);
    }, test_support::kPatience);
  }
  // Waits until the agent's active tab shows `url` with the title `title`.
  bool active_shows(const std::string& url, const std::string& title) {
    return active_tab_until([&](const browser::TabRecord& tab) {
      // Address and title can already match while the page is still loading, so the end of the
      // load is part of the condition.
      return tab.url == url && tab.title == title && !tab.loading;
    });
  }
  // The command's outcome, with the daemon's error text when it failed.
  testing::AssertionResult command(proto::LiveInput input) {
    Status done = browser::page_command(*state_, agent_, input, sender_);
    if (done) return testing::AssertionSuccess();
    return testing::AssertionFailure() << done.error().text();
  }
  // The texts of the Clipboard messages queued for the client so far.
  std::vector<std::string> clipboard() {
    std::vector<std::string> texts;
    // Empties the queue, so each call returns what was sent since the call before. Messages of
    // other kinds are taken out and dropped.
    while (std::optional<vorod::SharedFrame> frame = replies_->try_recv()) {
      // The message starts after the frame's first four bytes.
      auto msg = wire::decode<proto::ServerMsg>(std::span<const std::uint8_t>(**frame).subspan(4));
      if (!msg) continue;
      if (const auto* copied = msg->get_if<proto::ServerMsg::Clipboard>()) texts.push_back(copied->text);
    }
    return texts;
  }
  std::shared_ptr<vorod::FrameQueue> replies_ = std::make_shared<vorod::FrameQueue>();
  vorod::FrameSender sender_{replies_};  // the queue closes when the last sender goes
};

TEST_F(browser_shared_commands, AnAddressBackAndTheSelectionCopiedOrCut) {
  ASSERT_TRUE(open_page(local("/text"), "Text"));
  ASSERT_TRUE(command(proto::LiveInput{proto::LiveInput::Navigate{local("/form")}}));
  ASSERT_TRUE(active_shows(local("/form"), "Form"));
  ASSERT_TRUE(command(proto::LiveInput{proto::LiveInput::Back{}}));
  ASSERT_TRUE(active_shows(local("/text"), "Text"));

  // An empty list in sent means that no Clipboard message may come at all; a message with an empty
  // text would give a list of one and fail.
  struct Case {
    const char* name;
    const char* select;  // a script that leaves a selection, or none
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"a part of the focused field", "f.value = 'hello world'; f.focus(); f.setSelectionRange(6, 11)", {"world"}},
      {"a caret in the field selects nothing", "f.focus(); f.setSelectionRange(3, 3)", {}},
      {"the page's selection", "f.blur(); getSelection().selectAllChildren(document.getElementById('t'))",
       {"Some words to copy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)page_value(std::string("(() => { const f = document.getElementById('f'); ") + c.select + "; return 1; })()");
    ASSERT_TRUE(command(proto::LiveInput{proto::LiveInput::Copy{}}));
    // Read without waiting, so the message has to be in the queue by the time the command returns.
    EXPECT_EQ(clipboard(), c.sent);
  }
  // Cut sends the selection and takes it out of the field.
  (void)page_value("(() => { const f = document.getElementById('f'); f.value = 'hello world'; f.focus(); "
                   "f.setSelectionRange(0, 6); return 1; })()");
  ASSERT_TRUE(command(proto::LiveInput{proto::LiveInput::Cut{}}));
  // Characters 0 to 6 of "hello world" include the space, so the cut text is "hello " and "world"
  // stays behind.
  EXPECT_EQ(clipboard(), std::vector<std::string>{"hello "});
  // Unlike the clipboard message, the change in the field is waited for, as the page may still be
  // handling the cut when the command returns.
  EXPECT_TRUE(test_support::wait_until([&] { return page_value("document.getElementById('f').value") == "world"; },
                                       test_support::kPatience));
}

// The tab's history is read once a navigation's document is there (or at
// once for a page of the same document); reads asked for while one runs
// are folded into one more, which must still see the last of them.
TEST_F(browser_shared_commands, TheHistoryFlagsFollowEachKindOfNavigation) {
  // Polls, because the flags are filled in by a history read whose answer comes after the address
  // has changed.
  const auto flags_are = [&](const std::string& url, bool back, bool forward) {
    return active_tab_until([&](const browser::TabRecord& tab) {
      return tab.url == url && tab.can_back == back && tab.can_forward == forward;
    });
  };
  ASSERT_TRUE(open_page(local("/text"), "Text"));
  // The blank page the tab began with is entry 0 and this page is entry 1, so there is something
  // behind it already.
  EXPECT_TRUE(flags_are(local("/text"), true, false)) << "the first page after the blank one";
  ASSERT_TRUE(command(proto::LiveInput{proto::LiveInput::Navigate{local("/form")}}));
  EXPECT_TRUE(flags_are(local("/form"), true, false)) << "a new document";
  ASSERT_TRUE(command(proto::LiveInput{proto::LiveInput::Back{}}));
  // The entries are the blank page, /text and /form. Going back lands on index 1 of 3, with one
  // entry on either side.
  EXPECT_TRUE(flags_are(local("/text"), true, true)) << "back to the first page";
  // A burst within the document: ten entries pushed, then nine gone back
  // over at once. Every step but the last has nothing ahead of it.
  (void)page_value("(() => { for (let i = 0; i < 10; i++) history.pushState({}, '', '?n=' + i); history.go(-9); "
                   "return 1; })()");
  // The first push drops /form, and the ten pushes leave 12 entries with the current one at index
  // 11. Nine steps back give index 2, which is "?n=0", with nine entries ahead. The forward flag
  // is true only if the last move was read.
  EXPECT_TRUE(flags_are(local("/text?n=0"), true, true)) << "after the burst";
}

TEST_F(browser_shared_commands, ABarePortOpensThatPortOfThisComputerInANewTab) {
  // An optional lets the server be built inside the try block and still live until the end of the
  // test.
  std::optional<HttpServer> dev;
  try {
    dev.emplace([](const HttpServer::Request&) {
      HttpServer::Response r;
      r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
      r.body = "<!doctype html><link rel=icon href='data:,'><title>Dev server</title>";
      return r;
    }, 5173);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 5173 of 127.0.0.1 is taken";
  }
  ASSERT_TRUE(open_page(local("/text"), "Text"));
  ASSERT_TRUE(command(proto::LiveInput{proto::LiveInput::Open{std::string(" 5173 ")}}));
  ASSERT_TRUE(active_shows("http://localhost:5173/", "Dev server"));
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  EXPECT_EQ(reg.agents.at(agent_).tabs.size(), 2u);
}

// The session's live status gets frames of the page at the size of its
// device, while its browser context is open and the session runs.
TEST_F(browser_shared_commands, FramesOfThePageReachTheSessionsLiveRecord) {
  ASSERT_TRUE(open_page(local("/text"), "Text"));
  const std::optional<browser::AgentPage> page = browser::active_page_locked(agent_);
  ASSERT_TRUE(page);
  const vorod::SessionHandle record = vorod::session(*state_, agent_);
  ASSERT_TRUE(record);
  // Copies the frame while the record's lock is held and lets the lock go with the end of the
  // expression, so polling does not keep the worker out.
  const auto frame = [&] { return record->lock()->browser_frame; };

  // A round of the browser tick on its beat hands the frame to a worker.
  browser::start_tick_work(*state_, browser::kFrameRounds);
  ASSERT_TRUE(test_support::wait_until([&] { return frame().has_value(); }, test_support::kPatience));
  // Emptied so that the frame checked next can come only from the request made by hand below.
  record->lock()->browser_frame.reset();

  // Runs the request on this thread, so the frame is there when the call returns and no wait is
  // needed.
  browser::tick_work({}, {browser::FrameRequest{page->session, page->connection, agent_, tools::FrameBox{640, 400}}});
  std::optional<vorod::BrowserFrame> got = frame();
  ASSERT_TRUE(got && got->jpeg);
  // The box asked for was 640 by 400, yet the record says 1280 by 800: it keeps the size of the
  // device, not that of the box.
  EXPECT_EQ(std::make_pair(got->width, got->height), std::make_pair(1280u, 800u));
  ASSERT_GT(got->jpeg->size(), 2u);
  // A JPEG begins with the bytes FF D8. The cast is needed because a signed char holding FF would
  // compare as -1.
  EXPECT_EQ(static_cast<unsigned char>((*got->jpeg)[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>((*got->jpeg)[1]), 0xD8);

  // An ended session keeps the frame it had.
  record->lock()->info.status = proto::Status::Exited;
  tools::capture_live_frame(agent_, page->connection, page->session, std::nullopt);
  EXPECT_EQ(frame()->jpeg, got->jpeg);
  // Put back to a running status, so that the next check shows the effect of parking alone.
  record->lock()->info.status = proto::Status::Idle;

  // A parked browser gives no frame, and opens again for its viewer.
  ASSERT_TRUE(browser::park_agent(agent_));
  // The connection and session were taken before the browser was parked, so this asks for a frame
  // of a page that is no longer open.
  tools::capture_live_frame(agent_, page->connection, page->session, std::nullopt);
  EXPECT_EQ(frame()->jpeg, got->jpeg);
  browser::reopen_parked(state_, agent_, home_.path());
  EXPECT_TRUE(active_shows(local("/text"), "Text"));
}

// A page left alone costs its browser no frames after its first: it is due
// again once it changes (an agent action, a new document), and at every
// beat while a live view follows it.
TEST_F(browser_shared_commands, AnIdlePageIsDueForAFrameOnlyWhenItChangesOrIsWatched) {
  ASSERT_TRUE(open_page(local("/text"), "Text"));
  // Asking has an effect: the call hands out the frame that is due, so a second call on an
  // unchanged page finds none. Each call here therefore stands for one beat.
  const auto due = [&] {
    std::size_t frames = 0;
    for (const browser::FrameRequest& f : browser::due_tick_work(*state_).frames) frames += f.agent == agent_;
    return frames;
  };
  const auto network_idle = [&] {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    const browser::AgentEntry& agent = browser::registry().agents.at(agent_);
    const browser::TabRecord* tab = browser::find_tab(agent, agent.active);
    return tab && !tab->loading && tab->progress == 0;
  };
  // Waits for the load and its progress to finish, since a change arriving later would make the
  // page due again and upset the counts.
  ASSERT_TRUE(test_support::wait_until(network_idle, test_support::kPatience));
  EXPECT_EQ(due(), 1u);  // its first frame
  EXPECT_EQ(due(), 0u);
  EXPECT_EQ(due(), 0u);

  // A snapshot only reads the page but is still an agent action, so it makes one frame due. The
  // check says that the answer does not begin with "error".
  ASSERT_NE(act(proto::BrowserCall{proto::BrowserCall::Snapshot{}}).rfind("error", 0), 0u);
  EXPECT_EQ(due(), 1u);
  EXPECT_EQ(due(), 0u);

  ASSERT_TRUE(open_page(local("/form"), "Form", false));
  ASSERT_TRUE(test_support::wait_until(network_idle, test_support::kPatience));
  EXPECT_EQ(due(), 1u);
  EXPECT_EQ(due(), 0u);

  // Both calls pass the same number and sender, so the second ends the follow that the first
  // began. The lock is released when the lambda returns, before due() asks for work.
  const auto follow = [&](bool on) {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    browser::live::follow(browser::registry(), agent_, 7, sender_, on, 800, 600);
  };
  follow(true);
  EXPECT_EQ(due(), 1u);
  // Nothing on the page has changed since the line before; being followed is reason enough for
  // another frame.
  EXPECT_EQ(due(), 1u);
  follow(false);
  // Once nobody follows it, the unchanged page is idle again at once, with no frame left over from
  // the follow.
  EXPECT_EQ(due(), 0u);
}

}  // namespace browser_shared_live_test
