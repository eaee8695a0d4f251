// The page snapshot of a real headless Chromium, driven through the daemon's
// own browser code in this process: headers, references that stay across
// snapshots and count on across navigations, masked passwords, the child
// limit, sealed sites, and a deep page walked on a small stack (a thousand
// levels: the browser's own tree call gives up on far deeper pages; the walk
// of ten thousand levels is tested on a made capture).
#include <pthread.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/input.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/element_box.h"
#include "cli/daemon/browser/tools/node_description.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/session/session.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "core/cdp/connection.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using test_support::HttpServer;
using Json = nlohmann::ordered_json;

// Maps each path to its title and body. The title does double duty: serve() puts it in the page,
// and open() hands it to open_page as the title to expect.
const std::map<std::string, std::pair<std::string, std::string>>& fixtures() {
  static const std::map<std::string, std::pair<std::string, std::string>> all = [] {
    std::map<std::string, std::pair<std::string, std::string>> m;
    m["/login.html"] = {"Sign in",
                        "<form><label>Email <input id=email></label>"
                        "<label>Password <input id=pw type=password></label><button>Sign in</button></form>"};
    std::string items;
    // 40 items against a limit of 25 children, so Item 26 and later stay hidden until the list is
    // used as a scope.
    for (int i = 1; i <= 40; ++i) items += "<li>Item " + std::to_string(i) + "</li>";
    m["/list.html"] = {"List", "<ul style='list-style:none'>" + items + "</ul>"};
    std::string links;
    // 30 sections of 10 links, numbered straight through: part 0 makes Link 1 to Link 10 and part
    // 29 ends with Link 300.
    for (int part = 0; part < 30; ++part) {
      links += "<section aria-label='Part " + std::to_string(part + 1) + "'>";
      for (int i = part * 10 + 1; i <= part * 10 + 10; ++i) {
        links += "<p><a href='#" + std::to_string(i) + "'>Link " + std::to_string(i) + "</a></p>";
      }
      links += "</section>";
    }
    m["/long.html"] = {"Long", links};
    std::string sections;
    // 30 sections of 100 links make 3,000 in all, enough to push even a full snapshot past 16,000
    // bytes.
    for (int part = 0; part < 30; ++part) {
      sections += "<nav aria-label='Part " + std::to_string(part + 1) + "'>";
      for (int i = 0; i < 100; ++i) sections += "<a href='#" + std::to_string(i) + "'>Link " + std::to_string(i) + "</a> ";
      sections += "</nav>";
    }
    m["/sections.html"] = {"Sections", sections};
    // The button has runs of white space to collapse, the first div has nothing but a title to
    // name it, and the second has 50 letters to be shortened.
    m["/describe.html"] = {"Describe",
                           "<button id=b>  Save \n  now </button><div id=d title=Word></div>"
                           "<div id=s role=group>" + std::string(50, 'z') + "</div>"};
    // The script puts each new element inside the previous one, section and div in turn, and the
    // button in the innermost, a thousand levels down.
    m["/deep.html"] = {"Deep",
                       "<div id=root></div><script>let at = document.getElementById('root');"
                       "for (let i = 0; i < 1000; ++i) { const d = document.createElement(i % 2 ? 'div' : 'section');"
                       "at.appendChild(d); at = d; }"
                       "const b = document.createElement('button'); b.textContent = 'Bottom'; at.appendChild(b);"
                       "</script>"};
    return m;
  }();
  return all;
}

HttpServer::Response serve(const HttpServer::Request& request) {
  HttpServer::Response r;
  auto it = fixtures().find(request.target);
  // A path without a fixture gets an empty 404, so its request cannot pass for a loaded page.
  if (it == fixtures().end()) {
    r.status = 404;
    return r;
  }
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = "<html><head><title>" + it->second.first + "</title></head><body>" + it->second.second + "</body></html>";
  return r;
}

class SnapshotLiveTest : public browser_test::InProcessBrowser {
 protected:
  // The agent's page once `path` loaded with its title: in a new tab, or
  // in the tab it has.
  std::optional<browser::AgentPage> open(const std::string& path, bool new_tab = true) {
    // at() throws for a path that has no fixture, so a mistyped path fails the test at once.
    return open_page(server_.url(path), fixtures().at(path).first, new_tab);
  }

  std::string snapshot(const browser::AgentPage& page, bool full = false,
                       const std::optional<std::string>& scope = std::nullopt) {
    Result<std::string> text = snapshot::render_text(page, full, scope);
    // A non-fatal check, since gtest's fatal ones return without a value and cannot be used in a
    // function that returns a string. After a failure the caller gets an empty text.
    EXPECT_TRUE(text) << (text ? "" : text.error().text());
    return text ? *text : std::string();
  }

  std::string port() const {
    const std::string url = server_.url("/");
    return url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2);
  }

  HttpServer server_{serve};
};

// Every reference number in a text, in order.
std::vector<unsigned> refs_in(const std::string& text) {
  std::vector<unsigned> out;
  // Needs digits after @e, so the literal @eN in the notes does not match, while the number in a
  // scope=@e4 hint does.
  static const std::regex ref("@e([0-9]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), ref); it != std::sregex_iterator(); ++it) {
    out.push_back(static_cast<unsigned>(std::stoul((*it)[1])));
  }
  return out;
}

TEST_F(SnapshotLiveTest, ReferencesStayMaskAndCountOn) {
  std::optional<browser::AgentPage> page = open("/login.html");
  ASSERT_TRUE(page);
  const std::string first = snapshot(*page);
  EXPECT_EQ(first.substr(0, first.find('\n')), "Sign in \u2014 127.0.0.1:" + port() + "/login.html") << first;
  EXPECT_NE(first.find("textbox \"Email\" @e1 = \"\""), std::string::npos) << first;
  EXPECT_TRUE(std::regex_search(first, std::regex("button \"Sign in\" @e[0-9]+"))) << first;
  // The same page read twice must give the same text, numbers included.
  EXPECT_EQ(snapshot(*page), first);

  Json focus = Json::object();
  focus["expression"] = "document.getElementById('pw').focus()";
  // Focus comes first, because Input.insertText types into whatever element has the focus.
  ASSERT_TRUE(cdp::cdp_request(page->connection, page->session, "Runtime.evaluate", focus, std::chrono::seconds(10)));
  ASSERT_TRUE(cdp::cdp_request(page->connection, page->session, "Input.insertText", Json{{"text", "hunter2"}},
                               std::chrono::seconds(10)));
  const std::string typed = snapshot(*page);
  EXPECT_TRUE(std::regex_search(typed, std::regex("textbox \"Password\" @e[0-9]+ = \\(hidden\\)"))) << typed;
  EXPECT_EQ(typed.find("hunter2"), std::string::npos) << typed;
  // Typing changed the field's value but no element, so each keeps its number.
  EXPECT_EQ(refs_in(typed), refs_in(first));

  std::vector<unsigned> old = refs_in(first);
  ASSERT_FALSE(old.empty());
  // Loads in the same tab, because numbering counts on within a tab; a new tab would not show
  // that.
  page = open("/list.html", false);
  ASSERT_TRUE(page);
  const std::string list = snapshot(*page);
  // The list is the next element to be numbered after those of the login page. If the last of them
  // was @e3, the note must offer @e4.
  const std::string more = "\u2026 (+15; use scope=@e" + std::to_string(old.back() + 1) + ")";
  EXPECT_NE(list.find("\nItem 25\n" + more), std::string::npos) << list;
  EXPECT_EQ(list.find("Item 26"), std::string::npos) << list;
  // Used as a scope, the list shows its later items too, up to Item 40.
  const std::string all = snapshot(*page, false, "@e" + std::to_string(old.back() + 1));
  EXPECT_NE(all.find("\nItem 40"), std::string::npos) << all;

  // @e1 was an element of the login page. After the navigation it must be reported as gone and not
  // resolve to something on the new page.
  Result<std::string> gone = snapshot::render_text(*page, false, "@e1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "could not find @e1 on this page: take another snapshot");
}

TEST_F(SnapshotLiveTest, ALongPageListsTheBandAndCountsTheRest) {
  std::optional<browser::AgentPage> page = open("/long.html");
  ASSERT_TRUE(page);
  const std::string text = snapshot(*page);
  // Only the part near the viewport is listed, so the text stays short although the page has 300
  // links.
  EXPECT_LE(text.size(), 2400u) << text;
  EXPECT_NE(text.find("link \"Link 1\" @e1"), std::string::npos) << text;
  // The count depends on the layout, so just its form is checked, along with the note's place at
  // the end.
  EXPECT_TRUE(std::regex_search(text, std::regex("\n\\(\\+[0-9]+ elements off screen; use full=true or scope=@eN\\)$")))
      << text;
  const std::string full = snapshot(*page, true);
  EXPECT_NE(full.find("link \"Link 300\""), std::string::npos) << full;
}

TEST_F(SnapshotLiveTest, AFullSnapshotOfAHugePageIsCutToItsBudget) {
  std::optional<browser::AgentPage> page = open("/sections.html");
  ASSERT_TRUE(page);
  const std::string full = snapshot(*page, true);
  const std::string note = "\n(cut; use scope=@eN to see a part)";
  // Fatal, because the subtraction below is unsigned and would wrap on a shorter text.
  ASSERT_GE(full.size(), note.size());
  EXPECT_EQ(full.substr(full.size() - note.size()), note) << full;
  // The limit covers what follows the header line: the position of the first line break and the
  // break itself are taken off the total.
  EXPECT_LE(full.size() - full.find('\n') - 1, 16000u);
}

// The backend node id of the element that `selector` finds.
std::int64_t backend_of(const browser::AgentPage& page, const std::string& selector) {
  // Goes from the document root to the matching node and then to its backend id, the kind that
  // snapshots and references use. Any failed request gives 0, which the caller's ASSERT_TRUE
  // treats as not found.
  const auto limit = std::chrono::seconds(10);
  Result<Json> doc = cdp::cdp_request(page.connection, page.session, "DOM.getDocument", Json::object(), limit);
  if (!doc) return 0;
  Json query = Json::object();
  query["nodeId"] = (*doc)["root"]["nodeId"];
  query["selector"] = selector;
  Result<Json> found = cdp::cdp_request(page.connection, page.session, "DOM.querySelector", query, limit);
  if (!found) return 0;
  Result<Json> described = cdp::cdp_request(page.connection, page.session, "DOM.describeNode",
                                            Json{{"nodeId", (*found)["nodeId"]}}, limit);
  return described ? (*described)["node"]["backendNodeId"].get<std::int64_t>() : 0;
}

TEST_F(SnapshotLiveTest, DescribesNumbersAndBoxesSingleElements) {
  std::optional<browser::AgentPage> page = open("/describe.html");
  ASSERT_TRUE(page);
  const std::int64_t button = backend_of(*page, "#b");
  const std::int64_t div = backend_of(*page, "#d");
  const std::int64_t span = backend_of(*page, "#s");
  ASSERT_TRUE(button && div && span);
  // The label passed in is a fallback: the node's own role and name are used where they can be
  // read, with white space collapsed. Describing a node also numbers it, here as 1.
  tools::NodeDescription saved = tools::describe_node(*page, button, "button");
  EXPECT_EQ(saved.text, "button \"Save now\"");
  EXPECT_EQ(saved.ref, 1u);
  // Another label for the same node gives the same number, and the name is still known to ref_name
  // below.
  EXPECT_EQ(tools::describe_node(*page, button, "element").ref, 1u);
  EXPECT_EQ(tools::describe_node(*page, div, "div").text, "div \"Word\"");
  // A label that already has a quoted name is kept as it is, although the div's title is Word.
  EXPECT_EQ(tools::describe_node(*page, div, "div \"x\"").text, "div \"x\"");
  // The role attribute replaces the word span, and the 50 letters are cut to 40.
  EXPECT_EQ(tools::describe_node(*page, span, "span").text, "group \"" + std::string(40, 'z') + "\"");
  EXPECT_EQ(tools::describe_node(*page, 999999, "gone").text, "gone");
  EXPECT_EQ(tools::ref_name(*page, "@e1"), "\u201CSave now\u201D");
  // An unknown number, like a text that is no reference at all, comes back unchanged.
  EXPECT_EQ(tools::ref_name(*page, "@e99"), "@e99");
  EXPECT_EQ(tools::ref_name(*page, "Save"), "Save");

  std::optional<page::ElementBox> box = page::element_box(*page, button);
  ASSERT_TRUE(box);
  EXPECT_GT(box->width, 0);
  EXPECT_GE(box->point_x, box->x);
  EXPECT_LE(box->point_x, box->x + box->width);
  // A node id the page does not have gives no box rather than an empty one.
  EXPECT_FALSE(page::element_box(*page, 999999));
}

TEST_F(SnapshotLiveTest, ASealedSiteIsNotRead) {
  std::optional<browser::AgentPage> page = open("/login.html");
  ASSERT_TRUE(page);
  {
    // The lock ends with this block, before render_text is called; a std::mutex must not be locked
    // again by the thread that holds it.
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    // The site is sealed after the page has opened, so the refusal has to come when the page is
    // read. The entry is the origin, port included.
    reg.agents.at(agent_).sealed.push_back("http://127.0.0.1:" + port());
  }
  Result<std::string> got = snapshot::render_text(*page, false, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), snapshot::kSealedText);
}

TEST_F(SnapshotLiveTest, AVeryDeepPageWalksOnASmallStack) {
  std::optional<browser::AgentPage> page = open("/deep.html");
  ASSERT_TRUE(page);
  // Carries the page into the thread and the result out, as pthread passes a single pointer.
  // `text` stays empty until the thread has written it.
  struct Job {
    browser::AgentPage page;
    std::optional<Result<std::string>> text;
  } job{*page, std::nullopt};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 256 KiB over a thousand levels is about 262 bytes a level, which leaves little room for a
  // recursive walk.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    Job& j = *static_cast<Job*>(arg);
    j.text = snapshot::render_text(j.page, true, std::nullopt);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  // The thread writes into `job` on this stack, so it has to end before the result is read or this
  // function returns.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  // Two conditions: the thread stored a result, and that result is a text and not an error.
  ASSERT_TRUE(job.text && *job.text) << (job.text ? job.text->error().text() : "");
  EXPECT_NE((*job.text)->find("button \"Bottom\" @e"), std::string::npos) << **job.text;
}

}  // namespace
