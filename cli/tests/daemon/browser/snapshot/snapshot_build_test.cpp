// snapshot::build against a scripted browser on the other end of a socket
// pair: which layout calls it makes, how it reads the viewport band, what
// it stores on the tab, the title, the scope, and the masking of fields the
// browser cannot describe.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "core/cdp/connection.h"
#include "core/unique_fd.h"

namespace {

using Json = nlohmann::ordered_json;

// A browser that answers each command with the script's result (or error).
class ScriptedBrowser {
 public:
  using Script = std::function<Json(const std::string& method, const Json& params)>;

  // Builds both ends of the link: fds[0] becomes the client connection that snapshot::build uses,
  // and fds[1] stays here for serve. The event callback is empty because serve writes nothing but
  // replies.
  explicit ScriptedBrowser(Script script) : script_(std::move(script)) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    far_ = UniqueFd(fds[1]);
    Result<std::shared_ptr<cdp::Connection>> c = cdp::cdp_wrap_socket(UniqueFd(fds[0]));
    EXPECT_TRUE(c);
    connection_ = *c;
    EXPECT_TRUE(cdp::cdp_start_reader(connection_, "test-cdp", [](std::string_view, std::string_view, const Json&) {}));
    // The thread starts in the constructor body because serve uses mu_ and methods_, which are
    // declared after thread_ and would not exist yet in the initialiser list.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the far end makes the blocked read in serve return, so the join can finish. The
  // join is required, since destroying a joinable std::thread ends the process. far_ is not closed
  // here, which keeps its descriptor valid until serve has returned.
  ~ScriptedBrowser() {
    cdp::cdp_shutdown(*connection_);
    ::shutdown(far_.get(), SHUT_RDWR);
    thread_.join();
  }

  std::shared_ptr<cdp::Connection> connection() const { return connection_; }
  // Returns a copy taken under the lock, because serve appends from its own thread. A name is
  // recorded before its reply is written, so once a call has been answered its method is in the
  // list.
  std::vector<std::string> methods() {
    std::lock_guard<std::mutex> lock(mu_);
    return methods_;
  }

 private:
  // Reads JSON messages that each end in a zero byte. One read may bring half a message or
  // several, so pending keeps the unfinished rest for the next round.
  void serve() {
    std::string pending;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(far_.get(), buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, static_cast<std::size_t>(n));
      // The loop's last clause erases the message and its zero byte, so it also runs on continue
      // and a skipped message is not parsed again.
      for (std::size_t end; (end = pending.find('\0')) != std::string::npos; pending.erase(0, end + 1)) {
        // With exceptions turned off, malformed text gives a discarded value, which the is_object
        // check below then skips.
        const Json message = Json::parse(pending.substr(0, end), nullptr, false);
        if (!message.is_object() || !message.contains("id")) continue;
        const std::string method = message.value("method", "");
        {
          std::lock_guard<std::mutex> lock(mu_);
          methods_.push_back(method);
        }
        Json reply = script_(method, message.value("params", Json::object()));
        // The reply carries the command's id, and its sessionId if it had one, so that the
        // connection can match it to the waiting call.
        reply["id"] = message["id"];
        if (message.contains("sessionId")) reply["sessionId"] = message["sessionId"];
        // The zero byte is appended as a character and so counts in framed.size(); without it the
        // reader would not see the end of the reply.
        const std::string framed = reply.dump() + '\0';
        if (::write(far_.get(), framed.data(), framed.size()) != static_cast<ssize_t>(framed.size())) return;
      }
    }
  }

  Script script_;
  UniqueFd far_;
  std::shared_ptr<cdp::Connection> connection_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> methods_;
};

// A script returns either this wrapper or an object with an error key, and serve adds the id to
// whichever it gets.
Json result(Json r) { return Json{{"result", std::move(r)}}; }

// Makes one accessibility node. The kids are the nodeId strings of other nodes in the same flat
// list, and without a backend id the key is left out rather than set to null.
Json ax(const std::string& id, const std::string& role, const std::string& name, std::vector<std::string> kids = {},
        std::optional<std::int64_t> backend = std::nullopt) {
  Json n = Json{{"nodeId", id}, {"role", {{"value", role}}}, {"name", {{"value", name}}}, {"childIds", kids}};
  if (backend) n["backendDOMNodeId"] = *backend;
  return n;
}

// The page: a root, a link near the top and one far down, and a filled
// search box that the browser will not describe.
Json page_tree(const std::string& title) {
  // The typed text appears twice, as the box's value and as its StaticText child, so masking has
  // to hide both. The backend ids 10, 20 and 30 given here are the ones that the layout boxes and
  // the scopes refer to.
  Json search = ax("s", "searchbox", "Find", {"st"}, 30);
  search["value"] = Json{{"value", "shoes"}};
  return Json{{"nodes", Json::array({ax("r", "RootWebArea", title, {"a", "b", "s"}, 1), ax("a", "link", "Top", {}, 10),
                                     ax("b", "link", "Bottom", {}, 20), search, ax("st", "StaticText", "shoes")})}};
}

struct Layout {
  // The defaults describe a page only 200 pixels taller than its viewport. The ratio of width to
  // css_width is the scale of the boxes: 2000 over 1000 means box positions are halved to get CSS
  // pixels.
  double page_y = 0, client_height = 800, content_height = 1000, css_width = 1000, width = 1000;
  Json boxes = Json::array();  // [backend id, top, height] of each box
};

ScriptedBrowser::Script script_of(const Layout& layout, const std::string& title = "Shop") {
  // Captures by value, because the script runs later on the serve thread, when the layout and
  // title references may be gone.
  return [=](const std::string& method, const Json&) -> Json {
    if (method == "Accessibility.getFullAXTree") return result(page_tree(title));
    // The refusal makes the search box show as (hidden): a field that cannot be described must not
    // reveal its value.
    if (method == "DOM.describeNode") return Json{{"error", {{"code", -32000}, {"message", "no node"}}}};
    if (method == "Page.getLayoutMetrics") {
      return result(Json{{"cssVisualViewport", {{"pageY", layout.page_y}, {"clientHeight", layout.client_height}}},
                         {"cssContentSize", {{"height", layout.content_height}, {"width", layout.css_width}}},
                         {"contentSize", {{"width", layout.width}}}});
    }
    if (method == "DOMSnapshot.captureSnapshot") {
      Json ids = Json::array(), index = Json::array(), bounds = Json::array();
      for (const Json& b : layout.boxes) {
        // Reading the size before the id is pushed gives that id's own position, so nodeIndex,
        // backendNodeId and bounds stay in step: boxes for 10 and 20 get the indexes 0 and 1.
        index.push_back(ids.size());
        ids.push_back(b[0]);
        bounds.push_back(Json::array({0, b[1], 100, b[2]}));
      }
      return result(Json{{"documents", Json::array({Json{{"nodes", {{"backendNodeId", ids}}},
                                                         {"layout", {{"nodeIndex", index}, {"bounds", bounds}}}}})}});
    }
    return result(Json::object());
  };
}

class SnapshotBuildTest : public ::testing::Test {
 protected:
  // A page handle on the scripted browser, its tab in the registry.
  browser::AgentPage page_on(const ScriptedBrowser& fake, const std::string& stored_title = "Stored") {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::AgentEntry& agent = browser::agent_entry(reg, agent_, "/tmp");
    // A test may call this several times for the same agent, so the old tab is dropped and element
    // numbers start again at @e1.
    agent.tabs.clear();
    browser::TabRecord tab;
    tab.id = 1;
    tab.url = "https://shop.example/cart";
    tab.title = stored_title;
    agent.tabs.push_back(tab);
    return browser::AgentPage{fake.connection(), "S1", agent_, 1};
  }
  // The registry is shared by the whole process, so the agent is removed to keep its tab from
  // outliving the test.
  void TearDown() override {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.agents.erase(agent_);
  }
  // Hands out a copy made under the lock, so a test can inspect the record without holding it.
  browser::TabRecord tab() {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    return reg.agents.at(agent_).tabs.at(0);
  }

  proto::SessionId agent_ = proto::SessionId::random();
  const snapshot::SnapshotLimits limits_{25, 1500, 16000};
};

std::size_t count(const std::vector<std::string>& methods, const std::string& method) {
  return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
}

// With a viewport of 800, a box at 3000 is left out, but one at 2000 on a page of double scale
// lies at 1000 and stays. Once scrolled to 900, the box at 50 drops out even though the page is
// short. Elements with no box are kept, as the search box shows, and those left out use up no
// number.
TEST_F(SnapshotBuildTest, TakesTheLayoutOnlyForPagesBeyondTheBand) {
  struct Case {
    const char* what;
    Layout layout;
    bool layout_taken;
    std::vector<std::string> lines;
    std::uint32_t offscreen;
  } cases[] = {
      {"short page at the top", {0, 800, 1000}, false,
       {"link \"Top\" @e1", "link \"Bottom\" @e2", "searchbox \"Find\" @e3 = (hidden)"}, 0},
      {"long page at the top", {0, 800, 5000, 1000, 1000, Json::parse("[[10, 50, 20], [20, 3000, 20]]")}, true,
       {"link \"Top\" @e1", "searchbox \"Find\" @e2 = (hidden)"}, 1},
      {"boxes at twice the scale", {0, 800, 5000, 1000, 2000, Json::parse("[[10, 50, 20], [20, 2000, 20]]")}, true,
       {"link \"Top\" @e1", "link \"Bottom\" @e2", "searchbox \"Find\" @e3 = (hidden)"}, 0},
      {"scrolled down on a short page", {900, 800, 1000, 1000, 1000, Json::parse("[[10, 50, 20]]")}, true,
       {"link \"Bottom\" @e1", "searchbox \"Find\" @e2 = (hidden)"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedBrowser fake(script_of(c.layout));
    // The last argument turns the band on. The next test passes false and expects no layout
    // metrics call at all.
    Result<snapshot::PageSnapshot> snap = snapshot::build(page_on(fake), limits_, std::nullopt, true);
    ASSERT_TRUE(snap) << snap.error().text();
    EXPECT_EQ(snap->lines, c.lines);
    EXPECT_EQ(snap->offscreen_elements, c.offscreen);
    const std::vector<std::string> methods = fake.methods();
    EXPECT_EQ(count(methods, "Page.getLayoutMetrics"), 1u);
    EXPECT_EQ(count(methods, "DOMSnapshot.captureSnapshot"), c.layout_taken ? 1u : 0u);
  }
}

TEST_F(SnapshotBuildTest, StoresTheNumbersTitleAndIndexOnTheTab) {
  ScriptedBrowser fake(script_of({}));
  const browser::AgentPage page = page_on(fake);
  Result<snapshot::PageSnapshot> snap = snapshot::build(page, limits_, std::nullopt, false);
  ASSERT_TRUE(snap) << snap.error().text();
  EXPECT_EQ(snap->header, "Shop \u2014 shop.example/cart");
  EXPECT_EQ(count(fake.methods(), "Page.getLayoutMetrics"), 0u);
  browser::TabRecord stored = tab();
  EXPECT_EQ(stored.title, "Shop");
  // Three elements take the numbers 1 to 3, so the next is 4. Numbers map to backend ids, and
  // elements are keyed by backend id: 3 leads to 30, the search box.
  EXPECT_EQ(stored.refs.next, 4u);
  EXPECT_EQ(stored.refs.by_number.at(3).first, 30);
  EXPECT_EQ(stored.elements.at(20).name, "Bottom");
  // The snapshot is stamped with the tab's current generation, which ties the stored numbers to
  // the page they were taken from.
  EXPECT_EQ(stored.snapshot_generation, std::optional<std::uint32_t>(stored.generation));

  // A scope on the masked search box shows its one line; a scope that names
  // no node shows the whole page.
  Result<snapshot::PageSnapshot> scoped = snapshot::build(page, limits_, 30, false);
  ASSERT_TRUE(scoped);
  EXPECT_EQ(scoped->lines, std::vector<std::string>{"searchbox \"Find\" @e3 = (hidden)"});
  Result<snapshot::PageSnapshot> unknown = snapshot::build(page, limits_, 12345, false);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->lines.size(), 3u);
}

TEST_F(SnapshotBuildTest, AnEmptyRootNameMeansNoTitle) {
  ScriptedBrowser fake(script_of({}, ""));
  Result<snapshot::PageSnapshot> snap = snapshot::build(page_on(fake, "Stored"), limits_, std::nullopt, false);
  ASSERT_TRUE(snap);
  // The stored title is no fallback here: an empty name from the page wins over it.
  EXPECT_EQ(snap->header, "(no title) \u2014 shop.example/cart");
}

TEST_F(SnapshotBuildTest, AGoneTabAndAFailedTreeCallAreErrors) {
  ScriptedBrowser failing([](const std::string& method, const Json&) -> Json {
    if (method == "Accessibility.getFullAXTree") return Json{{"error", {{"code", -32000}, {"message", "boom"}}}};
    return result(Json::object());
  });
  Result<snapshot::PageSnapshot> failed = snapshot::build(page_on(failing), limits_, std::nullopt, false);
  ASSERT_FALSE(failed);
  // The error text puts the protocol method before the browser's own message.
  EXPECT_EQ(failed.error().text(), "Accessibility.getFullAXTree: boom");

  ScriptedBrowser fake(script_of({}));
  browser::AgentPage page = page_on(fake);
  // Only tab 1 was registered, so the lookup of 9 must fail even though the connection still
  // answers.
  page.tab = 9;
  Result<snapshot::PageSnapshot> gone = snapshot::build(page, limits_, std::nullopt, false);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "the tab closed");
}

}  // namespace
