// The inspect action on a real headless Chromium: a React-like app (fake
// fibers in a minified one-line bundle with index.js.map beside it, two
// fiber trees of which the element still holds the stale one), Vue and
// Svelte pages, a plain page; and an exception thrown in the bundle, whose
// console line names the source file and line.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/browser/devtools/locations.h"
#include "cli/daemon/browser/issues.h"
#include "cli/daemon/browser/tools/actions.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "cli/tests/daemon/browser/inspect/react_fixture.h"
#include "tests/support/http_server.h"

namespace browser_inspect_live_test {

using test_support::HttpServer;

// Imitates the fields Vue leaves on elements: the app element leads to the root instance, and the
// button to its own component. The children start as null because counter needs root as its parent
// first; they are filled in afterwards. The function inc and the __v_skip flag sit beside count to
// show that neither is printed as state.
const char* const kVue =
    "<title>Vue</title><div id=app data-v-app><div class=shell><button id=save>Save</button></div></div><script>"
    "const app = document.getElementById('app'), shell = app.firstElementChild, btn = shell.firstElementChild;"
    "const root = {type: {__name: 'App', __file: 'src/App.vue'}, props: {}, setupState: {},"
    "  subTree: {el: shell, children: [null]}};"
    "const counter = {type: {name: 'Counter', __file: '/src/components/Counter.vue'}, parent: root,"
    "  props: {label: 'Save'}, setupState: {count: 2, inc() {}, __v_skip: true}, subTree: {el: btn}};"
    "root.subTree.children = [{component: counter}]; root.vnode = {component: root};"
    "app.__vue_app__ = {_instance: root}; btn.__vueParentComponent = counter;</script>";

const char* const kSvelte =
    "<title>Svelte</title><div id=shell><section id=card><button id=save>Save</button></section></div><script>"
    "document.getElementById('shell').__svelte_meta = {loc: {file: 'src/App.svelte', line: 4}};"
    "document.getElementById('card').__svelte_meta = {loc: {file: 'src/lib/Card.svelte', line: 2}};"
    "document.getElementById('save').__svelte_meta = {loc: {file: 'src/lib/Card.svelte', line: 9}};</script>";

// Adds a local web server and project files to the shared browser session, and turns each tool
// call into plain text that the tests can search.
class browser_inspect_live : public browser_test::InProcessBrowser {
 protected:
  void SetUp() override {
    InProcessBrowser::SetUp();
    // The skip in the base SetUp returns from that function alone, so without this check the setup
    // would go on with no browser.
    if (IsSkipped()) return;
    react_fixture::write_sources(home_.path());
    for (const char* file : {"src/App.vue", "src/components/Counter.vue",
                             "src/App.svelte", "src/lib/Card.svelte"}) {
      // The content is irrelevant; the files must exist because a source path is reported only
      // when it resolves to a file in the project.
      home_.write(file, "// source\n");
    }
    // The map cache is not part of the fixture, so entries from an earlier test would still be
    // there.
    devtools::clear_map_cache();
  }

  static HttpServer::Response serve(const HttpServer::Request& request) {
    HttpServer::Response r;
    // Without a "?" find returns npos, and substr then keeps the whole target.
    const std::string path = request.target.substr(0, request.target.find('?'));
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    // The React fixture is asked first, and its response replaces the one prepared here, headers
    // included.
    if (std::optional<HttpServer::Response> react = react_fixture::serve(path)) {
      return *react;
    } else if (path == "/vue") {
      r.body = std::string("<!doctype html>") + kVue;
    } else if (path == "/svelte") {
      r.body = std::string("<!doctype html>") + kSvelte;
    } else if (path == "/plain") {
      r.body = "<!doctype html><title>Plain</title><h1>Hello</h1><button id=save>Save</button>";
    } else {
      r.status = 404;
    }
    return r;
  }

  // Failures come back as text starting with "error: " and output that is not text as an empty
  // string, so a caller sees both as a failed search, not a crash.
  std::string act(proto::BrowserCall call) {
    Result<proto::BrowserOutput> out = browser::run_browser_actions(state_, agent_, call);
    if (!out) return "error: " + out.error().text();
    if (const auto* t = out->get_if<proto::BrowserOutput::Text>()) return t->text;
    return "";
  }
  // With no target the answer lists the components of the whole page; with a selector or an "@e"
  // reference it describes that one element.
  std::string inspect(std::optional<std::string> target = std::nullopt) {
    return act(proto::BrowserCall{proto::BrowserCall::Inspect{std::move(target)}});
  }
  // Takes a fresh snapshot and returns the first reference after the needle on the same line. The
  // needle goes into the pattern unescaped, so regex characters in it keep their special meaning.
  std::string ref_of(const std::string& needle) {
    const std::string snap = act(proto::BrowserCall{proto::BrowserCall::Snapshot{}});
    std::smatch m;
    if (!std::regex_search(snap, m, std::regex(needle + "[^\\n]*?(@e[0-9]+)"))) {
      ADD_FAILURE() << needle << " not in:\n" << snap;
      // ADD_FAILURE does not end the test, so a placeholder reference lets the caller carry on to
      // its own checks.
      return "@e0";
    }
    return m[1].str();
  }

  // TearDown ends the browser before the fixture's members are destroyed, so the server is still
  // up while pages are open.
  HttpServer server_{[](const HttpServer::Request& r) { return serve(r); }};
};

TEST_F(browser_inspect_live, a_react_app_names_its_components_files_and_lines) {
  ASSERT_TRUE(open_page(server_.url("/react"), "React"));
  const std::string overview = inspect();
  // The indent shows nesting: <Counter> is inside <App>. The lines are those of the source files,
  // although the page runs a one-line bundle.
  EXPECT_NE(overview.find("components on screen (React):\n<App> src/App.tsx:3\n  <Counter> src/Counter.tsx:7"),
            std::string::npos)
      << overview;

  const std::string save = ref_of("button \"Save\"");
  const std::string answer = inspect(save);
  // The element holds the fiber of the tree no longer shown: its props are the current tree's.
  EXPECT_NE(answer.find("button \u201CSave\u201D " + save + " \u2190 <Counter> src/Counter.tsx:7 \u2190 <App> App.tsx:3\n"
                        "props: { label: \"Save\", count: 2, onSave: \u0192 }\n"),
            std::string::npos)
      << answer;
  // Size and position depend on layout and fonts, so any digits match; colours and font are
  // compared exactly.
  EXPECT_TRUE(std::regex_search(answer, std::regex("\nbox [0-9]+\u00d7[0-9]+ at \\([0-9]+, [0-9]+\\) \u00b7 color #fff on "
                                                   "#123456 \u00b7 14px/600")))
      << answer;
  EXPECT_EQ(answer.find("state"), std::string::npos) << answer;

  // An exception thrown in the bundle: its console line names the source.
  EXPECT_NE(act(proto::BrowserCall{proto::BrowserCall::Click{"#boom"}}).find("clicked"), std::string::npos);
  std::string console;
  // The exception reaches the console some time after the click returns, so the console is read
  // again until it shows. The last reading is kept for the failure message and the check below.
  EXPECT_TRUE(test_support::wait_until([&] {
    console = act(proto::BrowserCall{proto::BrowserCall::Console{}});
    return console.find("count failed") != std::string::npos;
  }, test_support::kPatience)) << console;
  // The console counts lines and columns from 1, hence ":1:" and the + 1 on the offset found in
  // the bundle.
  EXPECT_NE(console.find("at boom.onclick (http://127.0.0.1:" + std::to_string(server_.port()) +
                         "/assets/index.js:1:" + std::to_string(react_fixture::kBundle.find("new Error(\"count") + 1) +
                         ") (src/Counter.tsx:12)"),
            std::string::npos)
      << console;

  // The same place as the culprit finder is given it: traced through the map.
  browser::PageErrors errors;
  errors.agent = agent_;
  errors.text = "Uncaught Error: count failed";
  errors.page = server_.url("/react");
  {
    // The lock covers just the lookup of the active tab and is released before the error is
    // traced.
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    errors.tab = browser::registry().agents.at(agent_).active;
  }
  const auto column = static_cast<std::uint32_t>(react_fixture::kBundle.find("new Error(\"count"));
  errors.items.push_back({server_.url("/assets/index.js"), "boom.onclick", 0, column});
  std::optional<vorod::culprit::CulpritEvent> event =
      browser::page_error_event(errors, home_.path(), 1, browser::source_mapper(errors, home_.path()));
  ASSERT_TRUE(event);
  // Exactly one frame is required before frames[0] is read.
  ASSERT_EQ(event->frames.size(), 1u);
  EXPECT_EQ(event->frames[0].file, "src/Counter.tsx");
  // The traced line counts from 1 again and agrees with the console's Counter.tsx:12.
  EXPECT_EQ(event->frames[0].line, 12u);
}

// Each page opens in a new tab that becomes the active one, so the same "#save" finds a different
// button every time.
TEST_F(browser_inspect_live, vue_svelte_and_plain_pages) {
  ASSERT_TRUE(open_page(server_.url("/vue"), "Vue"));
  const std::string vue = inspect();
  // The Vue records carry a file but no line, so none is printed. A leading slash, as in Counter's
  // path, is dropped.
  EXPECT_NE(vue.find("components on screen (Vue):\n<App> src/App.vue\n  <Counter> src/components/Counter.vue"),
            std::string::npos)
      << vue;
  const std::string vue_save = inspect("#save");
  // The nearest component is given with its full path and the outer one with its file name alone.
  // Of the setup state just count remains.
  EXPECT_NE(vue_save.find("\u2190 <Counter> src/components/Counter.vue \u2190 <App> App.vue\n"
                          "props: { label: \"Save\" }\nstate: count=2\nbox "),
            std::string::npos)
      << vue_save;

  ASSERT_TRUE(open_page(server_.url("/svelte"), "Svelte"));
  const std::string svelte = inspect();
  // The Svelte list is flat, without indent, and Card appears once, at the line of its outer
  // element.
  EXPECT_NE(svelte.find("components on screen (Svelte):\n<App> src/App.svelte:4\n<Card> src/lib/Card.svelte:2"),
            std::string::npos)
      << svelte;
  const std::string svelte_save = inspect("#save");
  EXPECT_NE(svelte_save.find(" \u2190 <Card> src/lib/Card.svelte:9 \u2190 <App> App.svelte:4\nbox "), std::string::npos)
      << svelte_save;

  ASSERT_TRUE(open_page(server_.url("/plain"), "Plain"));
  const std::string plain = inspect();
  EXPECT_NE(plain.find("no React, Vue or Svelte component on screen"), std::string::npos) << plain;
  const std::string plain_save = inspect("#save");
  // The element is given an "@e" reference even though it was asked for by selector.
  EXPECT_NE(plain_save.find("button \u201CSave\u201D @e"), std::string::npos) << plain_save;
  EXPECT_NE(plain_save.find(" \u00b7 no React, Vue or Svelte component in it\nbox "), std::string::npos) << plain_save;
  // A selector that matches nothing is answered with a message that repeats it.
  EXPECT_NE(inspect("#nothing").find("no element matches #nothing"), std::string::npos);
}

}  // namespace browser_inspect_live_test
