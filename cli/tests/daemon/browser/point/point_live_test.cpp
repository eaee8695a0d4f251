// Pointing at an agent's page on a real headless Chromium, in this process:
// the chip of a button with its component and source line and its picture,
// which elements a click, a rectangle and a stroke pick, a page that
// throws; then sending what was pointed at to an agent that is busy, with a
// stored secret masked and control characters taken out.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/point/point.h"
#include "cli/daemon/session/session.h"
#include "cli/tests/daemon/browser/in_process.h"
#include "cli/tests/daemon/browser/inspect/react_fixture.h"
#include "core/cdp/connection.h"
#include "core/paths.h"
#include "core/vault/index.h"
#include "tests/support/http_server.h"

namespace browser_point_live_test {

using test_support::HttpServer;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

const char* const kCards =
    "<!doctype html><title>Cards</title><style>body{margin:0}.card{position:absolute;left:20px;top:20px;width:300px;"
    "height:120px;border:1px solid #ccc}button{margin:10px}#far{position:absolute;left:600px;top:400px;"
    "width:40px;height:40px;background:#eee}</style>"
    "<div class=card data-testid='plan \"pro\"'><button id=buy><span>Buy now</span></button><button>Later</button></div>"
    "<div id=far></div>";

class browser_point_live : public browser_test::InProcessBrowser {
 protected:
  void SetUp() override {
    InProcessBrowser::SetUp();
    if (IsSkipped()) return;
    react_fixture::write_sources(home_.path());
  }
  void TearDown() override {
    vault::set_extra_values("point-test", {});
    InProcessBrowser::TearDown();
  }

  static HttpServer::Response serve(const HttpServer::Request& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (std::optional<HttpServer::Response> react = react_fixture::serve(path)) return *react;
    HttpServer::Response r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    if (path == "/cards") {
      r.body = kCards;
    } else if (path == "/throws") {
      r.body = "<!doctype html><title>Throws</title><button>Go</button>"
               "<script>window.getComputedStyle = () => { throw new Error('no'); };</script>";
    } else {
      r.status = 404;
    }
    return r;
  }

  Result<std::vector<point::Chip>> at(const point::Area& area) { return point::point_at(*state_, agent_, area); }
  std::string labels(const point::Area& area) {
    Result<std::vector<point::Chip>> chips = at(area);
    if (!chips) return "error: " + chips.error().text();
    std::string out;
    for (const point::Chip& c : *chips) out += (out.empty() ? "" : " | ") + c.label;
    return out;
  }
  Json page_value(const std::string& expression) {
    std::optional<browser::AgentPage> page = browser::active_page_locked(agent_);
    if (!page) return Json();
    Result<Json> got = cdp::cdp_request(page->connection, page->session, "Runtime.evaluate",
                                        Json{{"expression", expression}, {"returnByValue", true}}, std::chrono::seconds(30));
    return got ? got->value("result", Json::object()).value("value", Json()) : Json();
  }
  fs::path shots() const { return paths::project_browser_dir(home_.path()) / "shots" / agent_.short_id(); }

  // A session of the project in `status`, without a program.
  proto::SessionId agent(proto::Status status, fs::path project) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = "B";
    info.cwd = project;
    info.project = project;
    info.status = status;
    vorod::insert_session(*state_, std::make_shared<vorod::Session>(info));
    return info.id;
  }

  HttpServer server_{[](const HttpServer::Request& r) { return serve(r); }};
};

TEST_F(browser_point_live, a_button_gives_its_chip_with_component_place_and_picture) {
  ASSERT_TRUE(open_page(server_.url("/react"), "React"));
  Result<std::vector<point::Chip>> chips = at(point::Area{point::Area::Point{80, 75}});
  ASSERT_TRUE(chips) << chips.error().text();
  ASSERT_EQ(chips->size(), 1u);
  const point::Chip& save = chips->front();
  EXPECT_EQ(save.label, "button \u201CSave\u201D");
  EXPECT_EQ(save.component, "Counter");
  EXPECT_EQ(save.place, "src/Counter.tsx:7");
  ASSERT_GT(save.jpeg.size(), 2u);
  EXPECT_EQ(save.jpeg[0], 0xFF);
  EXPECT_EQ(save.jpeg[1], 0xD8);
  // 96×46 CSS pixels (the box and 8 on each side) at scale 1, in device pixels.
  EXPECT_GE(save.width, 96);
  EXPECT_EQ(save.width * 46, save.height * 96) << save.width << "x" << save.height;
  // The picture folder is private, every part of it made 0700.
  EXPECT_EQ(mode_of(shots()), 0700u);
  EXPECT_EQ(mode_of(shots().parent_path()), 0700u);
  std::size_t pictures = 0;
  for (const auto& entry : fs::directory_iterator(shots())) {
    ++pictures;
    EXPECT_EQ(mode_of(entry.path()), 0600u);
    EXPECT_TRUE(entry.path().filename().string().starts_with("point-"));
  }
  EXPECT_EQ(pictures, 1u);
}

TEST_F(browser_point_live, which_elements_an_area_picks) {
  ASSERT_TRUE(open_page(server_.url("/cards"), "Cards"));
  using A = point::Area;
  struct Case {
    A area;
    const char* want;
  } cases[] = {
      {A{A::Point{40, 45}}, "button \u201CBuy now\u201D"},   // the text's span: its button
      {A{A::Point{500, 300}}, "error: No element there."},     // the body
      {A{A::Rect{10, 10, 320, 140}}, "<div> \u201CBuy nowLater\u201D"},  // the card, not its buttons
      {A{A::Rect{40, 45, -10, -10}}, "button \u201CBuy now\u201D"},       // a negative size is a point
      {A{A::Rect{605, 405, 10, 10}}, "<div>"},  // encloses nothing fully: the element at its centre
      {A{A::Stroke{{{15, 15}, {330, 15}, {330, 150}, {15, 150}}}}, "<div> \u201CBuy nowLater\u201D"},
      {A{A::Stroke{}}, "error: No element there."},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(c.area), c.want);
  // The stroke was drawn for the pictures and is gone afterwards.
  EXPECT_EQ(page_value("document.getElementById('__voro_scribble') === null"), Json(true));

  // Ids keep counting up; the card's selector is its test id.
  Result<std::vector<point::Chip>> card = at(A{A::Rect{10, 10, 320, 140}});
  ASSERT_TRUE(card && !card->empty());
  const std::vector<point::PointedEntry> stored = point::recall({card->front().id}, agent_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.front().note.css, "[data-testid=\"plan \\\"pro\\\"\"]");
  EXPECT_EQ(stored.front().url, server_.url("/cards"));
}

TEST_F(browser_point_live, a_page_that_throws_and_a_missing_page) {
  EXPECT_EQ(labels(point::Area{point::Area::Point{5, 5}}), "error: Nothing is open in this agent's browser.");
  ASSERT_TRUE(open_page(server_.url("/throws"), "Throws"));
  EXPECT_EQ(labels(point::Area{point::Area::Point{10, 10}}), "error: Could not read this part of the page.");
}

TEST_F(browser_point_live, a_busy_agent_gets_the_block_queued_with_secrets_masked) {
  ASSERT_TRUE(open_page(server_.url("/cards"), "Cards"));
  // The button's name holds a stored secret and a control character.
  ASSERT_EQ(page_value("document.getElementById('buy').setAttribute('aria-label', 'Pay sk-live-42abcdef\\u0007 now'), 1"),
            Json(1));
  vault::set_extra_values("point-test", {"sk-live-42abcdef"});
  Result<std::vector<point::Chip>> chips = at(point::Area{point::Area::Point{40, 45}});
  ASSERT_TRUE(chips) << chips.error().text();
  // The user's own chip shows what the page shows.
  EXPECT_NE(chips->front().label.find("sk-live-42abcdef"), std::string::npos);

  const proto::SessionId busy = agent(proto::Status::Working, home_.path().string() + "/");
  Result<point::Route> route = point::send_point(*state_, agent_, {chips->front().id}, "  make it red ", busy);
  ASSERT_TRUE(route) << route.error().text();
  EXPECT_EQ(route->agent, busy);
  EXPECT_FALSE(route->file);
  const proto::SessionInfo info = vorod::session(*state_, busy)->info();
  ASSERT_EQ(info.queue.size(), 1u);
  const std::string& block = info.queue.front();
  EXPECT_TRUE(block.starts_with("make it red\n\nElements pointed at on " + server_.url("/cards") + ":\n1. button \u201CPay "))
      << block;
  EXPECT_EQ(block.find("sk-live-42abcdef"), std::string::npos) << block;
  EXPECT_NE(block.find("\u2022\u2022\u2022\u2022\u2022\u2022"), std::string::npos) << block;
  EXPECT_EQ(block.find('\a'), std::string::npos);
  EXPECT_NE(block.find("\n   selector: role=button[name="), std::string::npos) << block;

  // Refusals, each before anything is sent.
  const proto::SessionId gone = agent(proto::Status::Exited, home_.path());
  const proto::SessionId elsewhere = agent(proto::Status::Idle, home_.path() / "other");
  struct Case {
    std::vector<std::uint64_t> ids;
    std::string text;
    std::optional<proto::SessionId> to;
    const char* want;
  } cases[] = {
      {{chips->front().id}, "   ", busy, "Write what to do with what you pointed at."},
      {{999999}, "x", busy, "The pointed elements are no longer here: point again."},
      {{chips->front().id}, "x", gone, "That agent is not running."},
      {{chips->front().id}, "x", proto::SessionId::random(), "That agent is not running."},
      {{chips->front().id}, "x", elsewhere, "That agent belongs to another project."},
  };
  for (const Case& c : cases) {
    Result<point::Route> refused = point::send_point(*state_, agent_, c.ids, c.text, c.to);
    EXPECT_EQ(refused ? "sent" : refused.error().text(), c.want);
  }
  // Another agent's chips are not found under this owner.
  EXPECT_FALSE(point::send_point(*state_, busy, {chips->front().id}, "x", busy));
  EXPECT_EQ(vorod::session(*state_, busy)->info().queue.size(), 1u);
}

}  // namespace browser_point_live_test
