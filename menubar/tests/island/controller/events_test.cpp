/*
 * Checks how pointer input turns into the island's queue of UiEvents, by two routes. Global screen
 * events go through on_global, which converts them to window points and weighs them against the
 * island's area in ZONE; control lines go through a socket into the headless platform. Both end in
 * EVENTS, which take_events hands over and empties. ZONE, EVENTS, NEARBY and DRAG are shared by
 * the whole process, so a test has to set them up before it sends anything and must not leave a
 * ZONE behind.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "menubar/island/controller/events.h"
#include "menubar/platform/headless.h"
#include "tests/support/temp_home.h"

namespace island {
namespace {

// The panel's frame on screen and the island inside it: area (40, 0, 200, 37)
// in a 584 × 440 window whose top edge is at screen y 1000.
struct Watching : ::testing::Test {
  // The panel's origin is its bottom left corner, so its top edge is at 560 + 440 = 1000. NEARBY
  // and DRAG remember earlier events and would otherwise leak from one test into the next.
  Watching() {
    EVENTS.clear();
    NEARBY = false;
    DRAG = {};
    ZONE.panel = {100, 560, 584, 440};
    ZONE.area = {40, 0, 200, 37};
  }
  ~Watching() override { ZONE = {}; }

  // Global events are in screen points: the window point (x, y) is at
  // (100 + x, 1000 − y).
  bool global(Global kind, double x, double y, std::int64_t drag = 0, bool files = false) {
    // `drag` numbers the data on offer, and the callback answers whether that data holds files.
    return on_global(kind, 100 + x, 1000 - y, drag, [&](std::int64_t) { return files; });
  }
};

TEST_F(Watching, AMoveCountsNearWithinSixteenPointsOfTheIsland) {
  struct Case {
    double x, y;
    bool near;
  };
  // The area spans x 40 to 240 and y 0 to 37, so with the margin of 16 the last near points are x
  // 24, x 256, y 53 and, above the top edge, y -16. The margin itself still counts as near.
  for (const Case c : {Case{24, 30, true}, Case{23.9, 30, false}, Case{150, 53, true}, Case{150, 53.1, false},
                       Case{256, -16, true}, Case{256.1, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    // Left true by a near case, this would make the next far move record a last Move.
    NEARBY = false;
    EVENTS.clear();
    EXPECT_EQ(global(Global::Moved, c.x, c.y), c.near);
    if (c.near) {
      ASSERT_EQ(EVENTS.size(), 1u);
      const auto* move = EVENTS[0].get_if<UiEvent::Move>();
      ASSERT_TRUE(move);
      EXPECT_NEAR(move->x, c.x, 1e-9);
      EXPECT_NEAR(move->y, c.y, 1e-9);
    } else {
      EXPECT_TRUE(EVENTS.empty());
    }
  }
}

TEST_F(Watching, LeavingTheMarginRecordsOneLastMoveThenNothing) {
  global(Global::Moved, 100, 10);
  // The first move outside is still recorded, which tells the island that the pointer has left;
  // the one after it is not.
  global(Global::Moved, 400, 300);
  global(Global::Moved, 410, 300);
  EXPECT_EQ(take_events(), (std::vector<UiEvent>{{UiEvent::Move{100, 10}}, {UiEvent::Move{400, 300}}}));
  EXPECT_TRUE(EVENTS.empty());
  EXPECT_FALSE(NEARBY);
}

TEST_F(Watching, AFileDragIsAnnouncedOnceWithinSeventyPointsAndGoneOnRelease) {
  global(Global::Down, 500, 300, 7);
  EXPECT_EQ(take_events(), (std::vector<UiEvent>{{UiEvent::Outside{}}}));
  // 70 points right of the island's edge: near for files, not for hover.
  global(Global::Dragged, 310, 10, 8, true);
  // Still near, but the drag has already been announced, so no second FilesNear follows.
  global(Global::Dragged, 305, 10, 8, true);
  global(Global::Up, 305, 10, 8);
  EXPECT_EQ(take_events(), (std::vector<UiEvent>{{UiEvent::FilesNear{}}, {UiEvent::FilesGone{}}}));
}

TEST_F(Watching, ADragWithoutFilesOrFromBeforeThePressIsNoFileDrag) {
  global(Global::Down, 500, 300, 7);
  global(Global::Dragged, 300, 10, 8, false);
  global(Global::Up, 300, 10, 8);
  // The press notes number 9 and the drag below carries 9 as well, so the files are not new to
  // this drag. In the test above the number went from 7 to 8.
  global(Global::Down, 500, 300, 9);
  // The data on offer is still the one from before this press.
  global(Global::Dragged, 300, 10, 9, true);
  global(Global::Up, 300, 10, 9);
  EXPECT_EQ(take_events(), (std::vector<UiEvent>{{UiEvent::Outside{}}, {UiEvent::Outside{}}}));
}

TEST_F(Watching, WithNoIslandDrawnOnlyButtonsAreRecorded) {
  ZONE = {};
  global(Global::Down, 0, 0, 1);
  // The number rises and files are on offer, yet without an island there is nothing for them to be
  // near.
  global(Global::Dragged, 0, 0, 2, true);
  global(Global::Moved, 0, 0);
  EXPECT_EQ(take_events(), (std::vector<UiEvent>{{UiEvent::Outside{}}}));
}

// The headless platform's control lines become the island's events.
TEST(IslandLines, ControlLinesFeedTheIslandsEvents) {
  test_support::TempDir dir("island-lines");
  const std::string fixture = dir.write("fixture.json", R"({"clock": "manual"})").string();
  const std::string socket_path = (dir.path() / "ctl").string();
  test_support::ScopedEnv ctl("VORO_MENUBAR_CTL", socket_path);
  test_support::ScopedEnv dump("VORO_MENUBAR_DUMP", std::nullopt);
  Result<std::unique_ptr<platform::Platform>> opened = platform::open_headless(fixture);
  ASSERT_TRUE(opened) << opened.error().text();
  platform::Platform& headless = **opened;
  EVENTS.clear();
  // The drag and drop lines carry no position, and their events are placed at the middle of this
  // area: 192 + 200 / 2 = 292 and 80 / 2 = 40.
  ZONE.area = {192, 0, 200, 80};

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
  ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  const std::string sent =
      "move 10 20.5\npress 300 40\nrelease 301 41\nmenu 5 6\ndrag /tmp/a.txt /tmp/b.png\n"
      "drop /tmp/a.txt\nmove 1\nmove x 2\n";
  ASSERT_EQ(::write(fd.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));

  // Each line is answered once the loop pass that handled it is over.
  std::string answers;
  platform::Events events;
  // Eight lines were sent, so eight answers end the loop. The second wait runs a further pass so
  // that the answers of the first can go out, and the read does not block if none has come yet.
  while (std::count(answers.begin(), answers.end(), '\n') < 8) {
    headless.wait(headless.now() + std::chrono::hours(1), events);
    headless.wait(headless.now(), events);
    char buffer[512];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) answers.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(answers,
            "ok\nok\nok\nok\nok\nok\nerror: unknown line: move 1\nerror: unknown line: move x 2\n");
  // Six accepted lines give eight events: a drag yields FilesNear and then DragOver with its two
  // files, and a drop yields Dropped and then FilesGone. The two refused lines leave nothing.
  const std::vector<UiEvent> expected = {
      {UiEvent::Move{10, 20.5}},
      {UiEvent::Press{300, 40}},
      {UiEvent::Release{301, 41}},
      {UiEvent::Menu{5, 6}},
      {UiEvent::FilesNear{}},
      {UiEvent::DragOver{292, 40, 2}},
      {UiEvent::Dropped{{"/tmp/a.txt"}, 292, 40}},
      {UiEvent::FilesGone{}},
  };
  EXPECT_EQ(take_events(), expected);
  // This test has no fixture to reset the shared zone.
  ZONE = {};
}

}  // namespace
}  // namespace island
