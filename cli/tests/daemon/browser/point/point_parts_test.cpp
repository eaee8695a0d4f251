// The parts of pointing that need no page: the area box, the store's ring,
// the routing between agents, the block an agent receives, control
// characters, the picture folder and its pruning by the time in the names.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/point/point.h"
#include "tests/support/temp_home.h"

namespace browser_point_parts_test {

namespace fs = std::filesystem;
using point::Area;

TEST(browser_point_parts, area_boxes) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Case {
    Area area;
    const char* want;
  } cases[] = {
      {Area{Area::Point{3, 4}}, R"({"h":0.0,"w":0.0,"x":3.0,"y":4.0})"},
      {Area{Area::Point{inf, 4}}, R"({"h":0.0,"w":0.0,"x":null,"y":4.0})"},
      {Area{Area::Rect{1, 2, -5, nan}}, R"({"h":0.0,"w":0.0,"x":1.0,"y":2.0})"},
      {Area{Area::Stroke{{{10, 50}, {nan, 20}, {30, 40}}}}, R"({"h":30.0,"w":20.0,"x":10.0,"y":20.0})"},
      {Area{Area::Stroke{}}, R"({"h":0.0,"w":0.0,"x":0.0,"y":0.0})"},
  };
  for (const Case& c : cases) EXPECT_EQ(point::area_box(c.area).dump(), c.want);
}

TEST(browser_point_parts, the_ring_holds_64_and_ids_keep_counting) {
  const proto::SessionId mine = proto::SessionId::random(), theirs = proto::SessionId::random();
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 65; ++i) ids.push_back(point::remember({"http://127.0.0.1/", {"l" + std::to_string(i)}, 0, mine}));
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
  EXPECT_TRUE(point::recall({ids.front()}, mine).empty());  // pushed out by the 65th
  const std::vector<point::PointedEntry> got = point::recall({ids.back(), 987654321, ids[1]}, mine);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].note.label, "l64");
  EXPECT_EQ(got[1].note.label, "l1");
  EXPECT_TRUE(point::recall({ids.back()}, theirs).empty());  // matched by id and owner together
}

TEST(browser_point_parts, routes_to_the_agent_whose_work_touches_the_pointed_files) {
  const proto::SessionId owner = proto::SessionId::random(), a = proto::SessionId::random(),
                         b = proto::SessionId::random();
  using Candidates = std::vector<std::pair<proto::SessionId, std::vector<std::string>>>;
  struct Case {
    std::vector<std::string> pointed;
    Candidates candidates;
    std::optional<std::pair<proto::SessionId, std::string>> want;
  } cases[] = {
      // Both touch two pointed files; b also touches the first one.
      {{"src/A.tsx", "src/B.tsx", "src/C.tsx"},
       {{a, {"src/B.tsx", "./src/C.tsx"}}, {b, {" src/A.tsx ", "src/C.tsx"}}},
       std::pair{b, std::string("src/A.tsx")}},
      // A full tie: the owner wins over the other agent.
      {{"src/A.tsx"}, {{a, {"src/A.tsx"}}, {owner, {"./././src/A.tsx"}}}, std::pair{owner, std::string("src/A.tsx")}},
      // A full tie between others: the earlier one stays.
      {{"src/A.tsx"}, {{a, {"src/A.tsx"}}, {b, {"src/A.tsx"}}}, std::pair{a, std::string("src/A.tsx")}},
      // More matches beat the first file.
      {{"x", "y", "z"}, {{a, {"x"}}, {b, {"y", "z"}}}, std::pair{b, std::string("y")}},
      {{"src/A.tsx"}, {{a, {"src/B.tsx"}}}, std::nullopt},
      {{"src/A.tsx"}, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(point::pick_route(c.pointed, c.candidates, owner), c.want);
}

TEST(browser_point_parts, the_block_an_agent_receives) {
  point::ElementNote save{"button \u201CSave\u201D", "role=button[name=\"Save\"]", "80\u00d730 \u00b7 color #fff on #123456",
                          "#save", "Counter", "src/Counter.tsx:7", "/tmp/shots/point-1-0.jpg"};
  point::ElementNote plain{"<div>", "div.card", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  point::ElementNote placed{"link \u201CHome\u201D", "role=link[name=\"Home\"]", "s", std::nullopt, std::nullopt,
                            "src/Nav.tsx:3", std::nullopt};
  point::ElementNote named{"<p>", "p", "s", std::nullopt, "Intro", std::nullopt, std::nullopt};
  EXPECT_EQ(point::request_text("  make it red ", "http://127.0.0.1:5173/cart", {save, plain, placed, named}),
            "make it red\n\nElements pointed at on http://127.0.0.1:5173/cart:"
            "\n1. button \u201CSave\u201D \u00b7 <Counter> src/Counter.tsx:7"
            "\n   selector: role=button[name=\"Save\"] \u00b7 css: #save"
            "\n   style: 80\u00d730 \u00b7 color #fff on #123456"
            "\n   crop: /tmp/shots/point-1-0.jpg"
            "\n2. <div>\n   selector: div.card"
            "\n3. link \u201CHome\u201D \u00b7 src/Nav.tsx:3\n   selector: role=link[name=\"Home\"]\n   style: s"
            "\n4. <p> \u00b7 <Intro>\n   selector: p\n   style: s");
  // C0 and C1 controls go; other characters, also multi-byte ones, stay.
  EXPECT_EQ(point::strip_controls("a\x1b[31mb\r\n\tc\x7f\u0085d\u00e9\u201C"), "a[31mbcd\u00e9\u201C");
}

TEST(browser_point_parts, the_picture_folder_is_private_and_keeps_the_newest_50) {
  test_support::TempDir home{"voro-shots"};
  const fs::path folder = home.path() / "a" / "b" / "c";
  const mode_t old = ::umask(0);
  const Status made = point::private_dir(folder);
  ::umask(old);
  ASSERT_TRUE(made) << made.error().text();
  for (const fs::path& p : {home.path() / "a", home.path() / "a" / "b", folder}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  // Times of different lengths: path order would keep the wrong ones.
  std::set<std::string> names;
  for (int i = 0; i < 30; ++i) names.insert("point-" + std::to_string(900 + i) + "-0.jpg");  // oldest: 900..929
  for (int i = 0; i < 15; ++i) names.insert("point-" + std::to_string(10000 + i) + "-" + std::to_string(i) + ".jpg");
  for (int i = 0; i < 10; ++i) names.insert(std::to_string(5000 + i) + ".jpg");
  names.insert("notes.txt");
  for (const std::string& name : names) std::ofstream(folder / name) << "x";
  point::prune_shots(folder);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left.size(), 51u);  // 50 pictures and the other file
  EXPECT_TRUE(left.count("notes.txt"));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(left.count("point-" + std::to_string(900 + i) + "-0.jpg")) << i;
  EXPECT_TRUE(left.count("point-905-0.jpg"));
  EXPECT_TRUE(left.count("5000.jpg"));
  EXPECT_TRUE(left.count("point-10000-0.jpg"));
  // A file in the folder's place is no folder.
  std::ofstream(home.path() / "file") << "x";
  EXPECT_FALSE(point::private_dir(home.path() / "file" / "x"));
}

}  // namespace browser_point_parts_test
