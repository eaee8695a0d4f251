// `voro-ai render` with the real headless Chromium, the Mermaid library
// served from a loopback server in place of its public host.
#include "desktop-helper/render.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/browser_binary.h"
#include "desktop-helper/tests/helper_run.h"
#include "tests/support/http_server.h"

namespace {

using helper_test::Home;
using helper_test::Ran;
using nlohmann::json;
namespace fs = std::filesystem;

// The width and height of a PNG file, from its header; 0 × 0 when it is none.
std::pair<int, int> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // 24 bytes reach the end of the height: an 8-byte signature, the 8-byte length and type of the
  // first chunk, then two 4-byte numbers. A shorter file fails the read and gives 0 × 0. The
  // letters PNG start at byte 1 of the signature.
  std::string head(24, '\0');
  if (!in.read(head.data(), 24) || head.compare(1, 3, "PNG") != 0) return {0, 0};
  // PNG numbers have their high byte first. The casts matter where char is signed, since a byte
  // above 127 would otherwise fill the upper bits. Bytes 0, 0, 2, 88 give 2 × 256 + 88 = 600.
  auto be = [&](int at) {
    return (static_cast<unsigned char>(head[at]) << 24) | (static_cast<unsigned char>(head[at + 1]) << 16) |
           (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
  };
  return {be(16), be(20)};
}

// One request as a single JSON line. An empty language leaves the key out, which is how a test
// reaches the default language.
std::string request(const std::string& language, const std::string& source, const fs::path& out) {
  json line = {{"source", source}, {"out", out.string()}};
  if (!language.empty()) line["language"] = language;
  return line.dump() + "\n";
}

TEST(RenderRequest, ReadsItsKeysAndChecksTheColour) {
  struct Case {
    const char* line;
    bool usable;
    const char* language;
    const char* theme;
    const char* background;
  };
  // A wrong theme, colour or language falls back to its default and the request stays usable,
  // while a missing or non-text source or out refuses it. Names are matched by case, so "Dark"
  // becomes "default". A colour needs six hex digits, so "#FFF" and "#12345g" both become white,
  // but the case of a good one is kept.
  const Case cases[] = {
      {R"({"source":"a","out":"/x.png"})", true, "mermaid", "default", "#ffffff"},
      {R"({"source":"a","out":"/x.png","theme":"Dark"})", true, "mermaid", "default", "#ffffff"},
      {R"({"source":"a","out":"/x.png","theme":"dark","background":"#aBc09F"})", true, "mermaid", "dark", "#aBc09F"},
      {R"({"source":"a","out":"/x.png","background":"#FFF"})", true, "mermaid", "default", "#ffffff"},
      {R"({"source":"a","out":"/x.png","background":"#12345g"})", true, "mermaid", "default", "#ffffff"},
      {R"({"source":"a","out":"/x.png","background":"red","language":"svg"})", true, "svg", "default", "#ffffff"},
      {R"({"source":"a","out":"/x.png","language":7})", true, "mermaid", "default", "#ffffff"},
      {R"({"source":1,"out":"/x.png"})", false, "", "", ""},
      {R"({"source":"a"})", false, "", "", ""},
      {R"([1])", false, "", "", ""},
  };
  for (const Case& c : cases) {
    std::optional<render::Request> got = render::parse(json::parse(c.line));
    ASSERT_EQ(c.usable, got.has_value()) << c.line;
    // The refused rows stop here, so their empty expected texts are never compared.
    if (!got) continue;
    EXPECT_EQ(c.language, got->language) << c.line;
    EXPECT_EQ(c.theme, got->theme) << c.line;
    EXPECT_EQ(c.background, got->background) << c.line;
  }
}

TEST(RenderRequest, TakesUpToThreeMorePicturesEachWithAnOut) {
  const auto parsed = [](const char* line) { return render::parse(json::parse(line)); };
  std::optional<render::Request> two =
      parsed(R"({"source":"a","out":"/l.png","also":[{"out":"/d.png","theme":"dark","background":"#1c1c1f"}]})");
  ASSERT_TRUE(two);
  ASSERT_EQ(1u, two->also.size());
  EXPECT_EQ("/d.png", two->also[0].out);
  EXPECT_EQ("dark", two->also[0].theme);
  EXPECT_EQ("#1c1c1f", two->also[0].background);
  // An "also" that is no list is ignored and the main picture remains. A list with a bad entry is
  // treated more strictly: one without an out, or a fourth entry, refuses the whole request.
  EXPECT_TRUE(parsed(R"({"source":"a","out":"/l.png","also":"x"})")->also.empty());
  EXPECT_FALSE(parsed(R"({"source":"a","out":"/l.png","also":[{"theme":"dark"}]})"));
  EXPECT_FALSE(parsed(R"({"source":"a","out":"/l.png","also":[{"out":"1"},{"out":"2"},{"out":"3"},{"out":"4"}]})"));
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!browser::find_browser_binary()) GTEST_SKIP() << "no chromium: scripts/setup installs it";
  }
  Home home;
};

TEST_F(Render, AnSvgIsDrawnAtTwiceItsSizeAndRunsNothingOfItsOwn) {
  // Answers 404 to whatever is asked. Its use is the record it keeps, which must still be empty at
  // the end.
  test_support::HttpServer server([](const test_support::HttpServer::Request&) {
    return test_support::HttpServer::Response{404, {}, "no"};
  });
  const fs::path out = home.root() / "chart.png";
  // Its onload handler and its picture would both reach the server.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"200\" onload=\"fetch('" +
                          server.url("/leak") + "')\"><image href=\"" + server.url("/picture.png") +
                          "\"/><rect width=\"300\" height=\"200\" fill=\"#ff0000\"/></svg>";
  Ran ran = home.run({"render"}, request("svg", svg, out), {{"VORO_AI_MERMAID_BASE", server.url("")}});
  EXPECT_EQ(0, ran.code) << ran.out << ran.err;
  // The answer gives the drawing's own size, and the file has twice as many pixels each way: 300 ×
  // 200 becomes 600 × 400.
  EXPECT_EQ("{\"t\":\"rendered\",\"width\":300,\"height\":200}\n", ran.out);
  EXPECT_EQ(std::make_pair(600, 400), png_size(out));
  // The text after the check is evaluated only on failure, when there is a first request to show.
  EXPECT_TRUE(server.requests().empty()) << server.requests().front().target;
}

TEST_F(Render, MorePicturesOfOneDrawingComeFromTheSameRunEachInItsColour) {
  const fs::path light = home.root() / "light.png";
  const fs::path dark = home.root() / "dark.png";
  const fs::path lost = home.root() / "no-folder" / "x" / "lost.png";
  // A plain file takes the name of a parent folder, so the folders for the third picture cannot be
  // made and its write has to fail.
  std::ofstream(home.root() / "no-folder") << "a file, not a folder";
  json line = {{"language", "svg"},
               {"source", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" height=\"20\"></svg>"},
               {"out", light.string()},
               {"also", json::array({json{{"out", dark.string()}, {"background", "#000000"}},
                                     json{{"out", lost.string()}}})}};
  Ran ran = home.run({"render"}, line.dump() + "\n");
  // The failed extra picture does not change the exit code. Its error stands in its own place in
  // the list, so the answers keep the order of the request.
  EXPECT_EQ(0, ran.code) << ran.out << ran.err;
  json answer = json::parse(ran.out);
  EXPECT_EQ(30, answer["width"]);
  ASSERT_EQ(2u, answer["also"].size()) << ran.out;
  EXPECT_EQ((json{{"width", 30}, {"height", 20}}), answer["also"][0]);
  EXPECT_EQ("render", answer["also"][1]["code"]);
  EXPECT_EQ(std::make_pair(60, 40), png_size(light));
  EXPECT_EQ(std::make_pair(60, 40), png_size(dark));
  // The page's colour is all a blank drawing shows: the two files differ.
  std::ifstream a(light, std::ios::binary), b(dark, std::ios::binary);
  std::stringstream la, lb;
  la << a.rdbuf();
  lb << b.rdbuf();
  EXPECT_NE(la.str(), lb.str());
}

TEST_F(Render, AWideDrawingIsCutAndAnEmptyOneRefused) {
  const fs::path out = home.root() / "wide.png";
  Ran wide = home.run({"render"},
                      request("svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 7000 10\"></svg>", out));
  // The size comes from the viewBox when width and height are absent. 7000 is cut to 6000 while
  // the height stays 10, and doubling gives 12000 × 20 pixels.
  EXPECT_EQ("{\"t\":\"rendered\",\"width\":6000,\"height\":10}\n", wide.out) << wide.err;
  EXPECT_EQ(std::make_pair(12000, 20), png_size(out));

  // Text with no svg element counts as an empty drawing: exit code 1, and no file is left behind.
  Ran none = home.run({"render"}, request("svg", "just words", home.root() / "none.png"));
  EXPECT_EQ(1, none.code);
  EXPECT_EQ("{\"t\":\"error\",\"code\":\"render\",\"message\":\"o SVG veio vazio\"}\n", none.out);
  EXPECT_FALSE(fs::exists(home.root() / "none.png"));

  // A folder where the file's folder should be.
  std::ofstream(home.root() / "file") << "x";
  Ran unwritable = home.run({"render"}, request("svg", "<svg width=\"5\" height=\"5\"></svg>", home.root() / "file/a.png"));
  EXPECT_EQ(1, unwritable.code);
  // Just the start of the message is compared, because the reason after it comes from the failed
  // write.
  EXPECT_NE(std::string::npos, unwritable.out.find("\"message\":\"não gravou o PNG: ")) << unwritable.out;

  Ran bad = home.run({"render"}, "{\"source\":\"a\"}\n");
  // A request that cannot be used exits with 64, unlike the 1 of a drawing or write that failed.
  EXPECT_EQ(64, bad.code);
  EXPECT_EQ("{\"t\":\"error\",\"code\":\"render\",\"message\":\"Entrada inválida: esperava {language, source, out}.\"}\n",
            bad.out);
}

TEST_F(Render, MermaidComesFromItsHostAndIsMissedWhenTheHostIsNot) {
  std::ifstream file(VORO_MERMAID_JS, std::ios::binary);
  if (!file) GTEST_SKIP() << "Mermaid is not installed (scripts/setup installs it into the build folder)";
  std::stringstream bytes;
  bytes << file.rdbuf();
  const std::string library = bytes.str();
  // The handler holds the library by reference, so the string must be declared before the server
  // and outlive it. Paths other than the library's get 404, so a wrong address would show up as a
  // failed load.
  test_support::HttpServer server([&library](const test_support::HttpServer::Request& r) {
    if (r.target == render::kMermaidPath) {
      return test_support::HttpServer::Response{200, {{"Content-Type", "text/javascript"}}, library};
    }
    return test_support::HttpServer::Response{404, {}, "no"};
  });
  const fs::path out = home.root() / "graph.png";
  const fs::path dark = home.root() / "graph-dark.png";
  // The dark picture too, as the daemon asks for a card's pair.
  json line = json::parse(request("", "graph TD; A-->B", out));
  line["also"] = json::array({json{{"out", dark.string()}, {"theme", "dark"}, {"background", "#1c1c1f"}}});
  Ran drawn = home.run({"render"}, line.dump() + "\n", {{"VORO_AI_MERMAID_BASE", server.url("")}});
  EXPECT_EQ(0, drawn.code) << drawn.out << drawn.err;
  json answer = json::parse(drawn.out);
  EXPECT_EQ("rendered", answer["t"]);
  // The layout's size depends on fonts and the library, so no fixed numbers are expected, just
  // that the file is twice the size in the answer.
  const std::pair<int, int> size = png_size(out);
  EXPECT_EQ(answer["width"].get<int>() * 2, size.first);
  EXPECT_EQ(answer["height"].get<int>() * 2, size.second);
  ASSERT_TRUE(answer["also"].is_array()) << drawn.out;
  EXPECT_EQ(answer["also"][0]["width"].get<int>() * 2, png_size(dark).first) << drawn.out;

  // A port nothing listens on: the library is missing.
  std::string gone = server.url("");
  {
    test_support::HttpServer closed;
    gone = closed.url("");
  }
  Ran missed = home.run({"render"}, request("mermaid", "graph TD; A-->B", home.root() / "x.png"),
                        {{"VORO_AI_MERMAID_BASE", gone}});
  // A library that does not load has the code "load", so a caller can tell it from a drawing that
  // failed, which has "render".
  EXPECT_EQ(1, missed.code);
  EXPECT_EQ("{\"t\":\"error\",\"code\":\"load\",\"message\":\"sem internet para carregar o Mermaid\"}\n", missed.out);
}

}  // namespace
