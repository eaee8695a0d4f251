// The requests the companion answers itself, on a phone's link of a test
// socket pair: the cards, the tiles, the machines and a card's picture.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/companion/answers.h"
#include "cli/daemon/companion/session.h"
#include "core/companion/frames.h"
#include "core/companion/logos.h"
#include "core/json.h"
#include "core/show/store.h"
#include "tests/support/temp_home.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Checks how companion::answer_own treats a phone's JSON message. It returns true for a request
// that is the companion's, even when it sends nothing back, and false for any other. The
// CompanionAnswers fixture gives the session one end of a socket pair and reads the other end as
// the phone, with ask for expected frames and quiet for silence. The plain tests call the card
// reader, the picture types and PhoneLink directly.
constexpr const char* kId = "2b7e1c94-5d3a-4f8b-9e61-0a4c7d2f8e13";

class CompanionAnswers : public ::testing::Test {
 protected:
  // Uses EXPECT because GoogleTest's ASSERT macros return from the function and cannot be used in
  // a constructor. The phone keeps pair[0] and the session's link owns pair[1].
  CompanionAnswers() {
    int pair[2];
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    phone_.reset(pair[0]);
    session_.phone = std::make_shared<companion::PhoneLink>(UniqueFd(pair[1]));
    shows_ = show::shows_dir(kId);
    fs::create_directories(shows_);
  }

  // Whether `message` was answered by the companion, and what came.
  std::vector<companion::Frame> ask(const Json& message, std::size_t expected, bool own = true) {
    // The caller says how many frames to expect, and reading stops there; further frames would
    // stay in the socket for the next read.
    EXPECT_EQ(own, companion::answer_own(session_, message)) << message.dump();
    std::vector<companion::Frame> got;
    for (std::size_t i = 0; i < expected; ++i) {
      Result<std::optional<companion::Frame>> f = companion::read_frame(phone_.get());
      // An error or a closed link ends the loop early, so the caller's check of the size reports
      // the missing frame.
      if (!f || !*f) break;
      got.push_back(std::move(**f));
    }
    return got;
  }
  // Nothing waits to be read on the phone's side.
  bool quiet() {
    // Frames come out in the order they went in, so if the marker is the first one read, nothing
    // was sent before it. Reading it also leaves the link empty for the next check.
    session_.phone->send_text("{\"t\":\"marker\"}");
    Result<std::optional<companion::Frame>> f = companion::read_frame(phone_.get());
    return f && *f && std::string((*f)->payload.begin(), (*f)->payload.end()) == "{\"t\":\"marker\"}";
  }
  static Json json_of(const companion::Frame& f) {
    return Json::parse(std::string(f.payload.begin(), f.payload.end()));
  }

  test_support::TempHome home_;
  UniqueFd phone_;
  companion::PhoneSession session_;
  fs::path shows_;
};

// An unknown name, a different case or a missing name gets silence, yet the message still counts
// as the companion's own.
TEST_F(CompanionAnswers, BrandGivesTheDarkTileOfAKnownNameOnly) {
  struct Case {
    Json message;
    bool answered;
  };
  const Case cases[] = {
      {Json{{"t", "brand"}, {"name", "claude"}}, true},
      {Json{{"t", "brand"}, {"name", "Claude"}}, false},
      {Json{{"t", "brand"}, {"name", "gemini"}}, false},
      {Json{{"t", "brand"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.dump());
    if (!c.answered) {
      EXPECT_TRUE(companion::answer_own(session_, c.message));
      EXPECT_TRUE(quiet());
      continue;
    }
    std::vector<companion::Frame> got = ask(c.message, 1);
    ASSERT_EQ(1u, got.size());
    // Objects of ordered_json compare their keys in order, so this fixes the order of the fields
    // as well as their values.
    EXPECT_EQ((Json{{"t", "brand"}, {"name", "claude"}, {"svg", agents::logo_svg("claude")->dark}}), json_of(got[0]));
  }
  // Shows that the two tiles differ, without which the comparison above could not tell dark from
  // light.
  EXPECT_NE(agents::logo_svg("claude")->dark, agents::logo_svg("claude")->light);
  EXPECT_NE(std::string::npos, agents::logo_svg("claude")->dark.find(">C</text>"));
}

TEST_F(CompanionAnswers, ShowImageSendsAPlainCardFileOnly) {
  // TempHome::write is given paths relative to the home, so the card's full path is turned into
  // one first.
  home_.write(fs::relative(shows_ / "chart.png", home_.path()), "PNGDATA");
  home_.write(fs::relative(shows_ / "png", home_.path()), "NODOT");
  home_.write("x.png", "OUTSIDE");
  // The link leads to a file that exists, so its refusal below is about the link and not a missing
  // target. In the same way folder.png has an accepted ending but is a directory.
  fs::create_symlink(home_.path() / "x.png", shows_ / "link.png");
  fs::create_directories(shows_ / "folder.png");

  std::vector<companion::Frame> got = ask(Json{{"t", "show-image"}, {"id", kId}, {"file", "chart.png"}}, 1);
  ASSERT_EQ(1u, got.size());
  ASSERT_EQ(1, got[0].kind);
  // The expected header is built as text and compared byte for byte inside the packed payload, so
  // key order and compact layout matter here.
  const std::string header = json::dump(Json{{"k", "image"}, {"id", kId}, {"file", "chart.png"}, {"type", "image/png"}},
                                        json::Layout::Compact);
  const std::string body = "PNGDATA";
  EXPECT_EQ(companion::pack_with_header(header, std::span<const std::uint8_t>(
                                                    reinterpret_cast<const std::uint8_t*>(body.data()), body.size())),
            got[0].payload);

  // A name without a dot counts as its own ending, so a file called just "png" is sent as a
  // picture.
  got = ask(Json{{"t", "show-image"}, {"id", kId}, {"file", "png"}}, 1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(1, got[0].kind);

  const Json refused[] = {
      {{"t", "show-image"}, {"id", kId}, {"file", "../x.png"}},
      {{"t", "show-image"}, {"id", kId}, {"file", "link.png"}},
      {{"t", "show-image"}, {"id", kId}, {"file", "folder.png"}},
      {{"t", "show-image"}, {"id", kId}, {"file", ".hidden.png"}},
      {{"t", "show-image"}, {"id", kId}, {"file", "chart.PNG"}},
      {{"t", "show-image"}, {"id", kId}, {"file", "chart.jpeg"}},
      {{"t", "show-image"}, {"id", "not-an-id"}, {"file", "chart.png"}},
      {{"t", "show-image"}, {"id", kId}},
  };
  // Each message is the companion's to handle, so answer_own returns true while no frame reaches
  // the phone.
  for (const Json& message : refused) {
    SCOPED_TRACE(message.dump());
    EXPECT_TRUE(companion::answer_own(session_, message));
    EXPECT_TRUE(quiet());
  }
}

// The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999.
TEST(CardFile, AFileOverTheLimitIsNotRead) {
  test_support::TempDir dir;
  const fs::path file = dir.write("big.png", std::string(1000, 'x'));
  EXPECT_TRUE(companion::read_card_file(file, 1000));
  EXPECT_FALSE(companion::read_card_file(file, 999));
}

// An existing but empty directory still gets an answer, with an empty list, while an id of the
// wrong form gets none.
TEST_F(CompanionAnswers, ShowsListsTheCardsOfAValidId) {
  std::vector<companion::Frame> got = ask(Json{{"t", "shows"}, {"id", kId}}, 1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((Json{{"t", "shows"}, {"id", kId}, {"list", Json::array()}}), json_of(got[0]));
  EXPECT_TRUE(companion::answer_own(session_, Json{{"t", "shows"}, {"id", "x"}}));
  EXPECT_TRUE(quiet());
}

// Both requests go out before either answer is read, so two frames show that the second request
// was not merged into the first.
TEST_F(CompanionAnswers, EachMachinesRequestGetsItsOwnAnswer) {
  EXPECT_TRUE(companion::answer_own(session_, Json{{"t", "machines"}}));
  std::vector<companion::Frame> got = ask(Json{{"t", "machines"}}, 2);
  ASSERT_EQ(2u, got.size());
  for (const companion::Frame& f : got) EXPECT_EQ("machines", json_of(f)["t"]);
}

TEST_F(CompanionAnswers, OtherRequestsAreNotTheCompanions) {
  // Covers a "t" of another kind, one that is no string, one that is absent, and a message that is
  // not an object; all must give false and not throw.
  for (const Json& message : {Json{{"t", "list"}}, Json{{"t", 5}}, Json::object(), Json::array()}) {
    EXPECT_FALSE(companion::answer_own(session_, message)) << message.dump();
  }
}

// The type comes from what follows the last dot, or from the whole name without one. "a.b.jpg"
// gives jpg, while "a.png." ends in nothing and has no type.
TEST(PictureType, ByTheExactEnding) {
  EXPECT_EQ("image/png", companion::picture_type("a.png"));
  EXPECT_EQ("image/jpeg", companion::picture_type("a.b.jpg"));
  EXPECT_EQ("image/gif", companion::picture_type("gif"));
  EXPECT_EQ("image/webp", companion::picture_type("x.webp"));
  EXPECT_FALSE(companion::picture_type("a.jpeg"));
  EXPECT_FALSE(companion::picture_type("a.PNG"));
  EXPECT_FALSE(companion::picture_type("a.png."));
}

TEST(PhoneLinkSend, RefusesAFrameOverSixteenMebibytes) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  UniqueFd reader(pair[0]);
  companion::PhoneLink link{UniqueFd(pair[1])};
  // One byte over the limit for the plain send. The binary send takes all but five bytes of the
  // limit from it: with the two bytes of "{}" three are left, so it is the header's framing that
  // crosses the limit.
  const std::vector<std::uint8_t> over(companion::kMaxPayload + 1, 'x');
  EXPECT_FALSE(link.send(0, over));
  // A header that brings a binary payload over the limit is refused too.
  EXPECT_FALSE(link.send_binary("{}", std::span<const std::uint8_t>(over.data(), companion::kMaxPayload - 5)));
  // Sent last on the same link, so any byte of a refused frame would be read ahead of it.
  EXPECT_TRUE(link.send_text("{}"));
  Result<std::optional<companion::Frame>> got = companion::read_frame(reader.get());
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(2u, (*got)->payload.size()) << "nothing of the refused frames went out";
}

}  // namespace
