// The focused field of an agent's page, asked of a real headless Chromium
// through the daemon's own browser code (in this process): the field's
// name, whether it holds text, and its protection, through open and closed
// shadow roots and frames.
#include "cli/daemon/browser/tools/focused_field.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/input.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/session/session.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "core/browser_guard/fields.h"
#include "core/cdp/connection.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using test_support::HttpServer;
using Json = nlohmann::ordered_json;

// Each page focuses one element once it loaded, then says so in its title.
const std::map<std::string, std::string>& pages() {
  // Built once, on the first call; C++ makes that first construction safe even if the server's
  // handler and a test arrive together. Callers get a reference, so the map must stay constant.
  static const std::map<std::string, std::string> all = {
      {"/none", ""},
      {"/shadow-password",
       "<div id=h></div><script>const r = h.attachShadow({mode:'open'});"
       "r.innerHTML = '<input type=password aria-label=Password value=x>'; r.querySelector('input').focus();</script>"},
      {"/card", "<input autocomplete='cc-number' placeholder='Card number'><script>"
                "document.querySelector('input').focus()</script>"},
      {"/code", "<label for=c>Code</label><input id=c autocomplete=one-time-code><script>c.focus()</script>"},
      {"/button", "<button>Send</button><script>document.querySelector('button').focus()</script>"},
      {"/submit", "<input type=submit value=Go><script>document.querySelector('input').focus()</script>"},
      // The frame is made by the script, its handler set before it loads:
      // a frame in the markup can load before a later script runs.
      {"/frame", "<script>const f = document.createElement('iframe');"
                 "f.onload = () => { f.focus(); f.contentDocument.querySelector('input').focus(); "
                 "document.title = 'ready'; }; f.src = '/inner'; document.currentScript.after(f);</script>"},
      {"/inner", "<input aria-label='Search' value='shoes'>"},
      {"/closed",
       "<x-field id=x></x-field><script>customElements.define('x-field', class extends HTMLElement {"
       "constructor() { super(); const r = this.attachShadow({mode:'closed'});"
       "r.innerHTML = '<input type=password aria-label=Secret>'; this.inner = r.querySelector('input'); } });"
       "x.inner.focus();</script>"},
  };
  return all;
}

// The query is cut off before the lookup, so "/card?3" serves "/card". A path that is not in the
// map is answered with 404 and no body.
HttpServer::Response serve(const HttpServer::Request& request) {
  HttpServer::Response r;
  std::string path = request.target;
  const std::size_t query = path.find('?');
  if (query != std::string::npos) path.resize(query);
  auto it = pages().find(path);
  if (it == pages().end()) {
    r.status = 404;
    return r;
  }
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  // "/frame" starts with the title "-" and becomes "ready" in its frame's load handler, after the
  // inner field has the focus. Were it ready from the start, the test could ask for the field too
  // early. The other pages set their focus while they are being parsed.
  const bool titled = path == "/frame";
  r.body = "<html><head><title>" + std::string(titled ? "-" : "ready") + "</title></head><body>" + it->second +
           "</body></html>";
  return r;
}

class FocusedFieldTest : public browser_test::InProcessBrowser {
 protected:
  // The agent's page once `url` loaded and its title says it is ready.
  std::optional<browser::AgentPage> open(const std::string& url) { return open_page(url, "ready"); }

  HttpServer server_{serve};
};

// The names are expected in curly quotes. The second value says whether the field holds text: the
// open shadow root's password has value=x, so true, while the one in the closed root is empty, so
// false. The submit button's "Go" is its value and counts as text; the text of a plain button does
// not.
TEST_F(FocusedFieldTest, NamesTheFieldAndItsProtection) {
  struct Case {
    const char* path;
    std::optional<browser::FocusedField> want;
  } cases[] = {
      {"/none", std::nullopt},
      {"/shadow-password", browser::FocusedField{"\u201CPassword\u201D", true, guard::kPassword, true}},
      {"/card", browser::FocusedField{"\u201CCard number\u201D", false, guard::kPaymentCard, true}},
      {"/code", browser::FocusedField{"\u201CCode\u201D", false, guard::kOneTimeCode, true}},
      {"/button", browser::FocusedField{"\u201CSend\u201D", false, guard::kNotProtected}},
      {"/submit", browser::FocusedField{"\u201CGo\u201D", true, guard::kNotProtected, true}},
      {"/frame", browser::FocusedField{"\u201CSearch\u201D", true, guard::kNotProtected, true}},
      {"/closed", browser::FocusedField{"\u201CSecret\u201D", false, guard::kPassword, true}},
  };
  // Becomes the query of each address: "/none?1", then "/shadow-password?2". The server drops it
  // again.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh address each time, so that each case loads its own page.
    std::optional<browser::AgentPage> page = open(server_.url(std::string(c.path) + "?" + std::to_string(++n)));
    ASSERT_TRUE(page);
    // Two levels of answer: a failed Result means the page could not be asked, an empty optional
    // inside a good one means that no field has the focus, as on "/none".
    Result<std::optional<browser::FocusedField>> got = browser::focused_field(*page);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(FocusedFieldTest, AFocusInAFrameOfAnotherSiteCannotBeRead) {
  const std::string other = server_.url("/inner");
  const std::string foreign = "http://localhost:" + other.substr(other.rfind(':') + 1);
  // Guards the cutting above: the path must still be there, or the frame would load something
  // else.
  ASSERT_NE(foreign.find("/inner"), std::string::npos);
  // The button takes the focus first; the frame added below then takes it away.
  std::optional<browser::AgentPage> page = open(server_.url("/button?frame"));
  ASSERT_TRUE(page);
  Json params = Json::object();
  // Dumping the address as JSON yields a quoted string that is also valid in JavaScript.
  params["expression"] =
      "new Promise((done) => { const f = document.createElement('iframe'); f.src = " + Json(foreign).dump() +
      "; f.onload = () => { f.focus(); done(true); }; document.body.appendChild(f); })";
  // The reply then waits for the promise, which is resolved after the frame has loaded and taken
  // the focus. Without it focused_field could still find the button.
  params["awaitPromise"] = true;
  ASSERT_TRUE(cdp::cdp_request(page->connection, page->session, "Runtime.evaluate", params, std::chrono::seconds(10)));
  Result<std::optional<browser::FocusedField>> got = browser::focused_field(*page);
  ASSERT_TRUE(got) << got.error().text();
  // What cannot be read is not reported as harmless: there is no name, the field is said to hold
  // text, and the protection is kUnreadable instead of kNotProtected.
  EXPECT_EQ(*got, (browser::FocusedField{std::nullopt, true, guard::kUnreadable}));
}

// Needs no browser, just nodes as JSON. The value must be the boolean true: the string "true" does
// not count, nor does another property that is true, and a node without properties is simply not
// focused.
TEST(FocusedAxNode, OnlyANodeMarkedFocused) {
  struct Case {
    const char* node;
    bool focused;
  } cases[] = {
      {R"({"properties":[{"name":"focused","value":{"type":"boolean","value":true}}]})", true},
      {R"({"properties":[{"name":"focused","value":{"type":"boolean","value":false}}]})", false},
      {R"({"properties":[{"name":"focused","value":{"value":"true"}}]})", false},
      {R"({"properties":[{"name":"editable","value":{"value":true}}]})", false},
      {R"({})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(browser::focused_ax_node(Json::parse(c.node)).has_value(), c.focused) << c.node;
}

}  // namespace
