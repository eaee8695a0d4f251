// The board through the companion socket of a daemon hosted in this
// process: a hello that asks for the board gets the spec, then boards, and
// leaving ends the stream; any other hello still gets the phone session.
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/companion/hosted.h"
#include "tests/support/phone_client.h"
#include "tests/support/wait.h"
#include "tests/support/zone.h"

namespace {

using Json = nlohmann::ordered_json;
using companion_test::kPixel;

class BoardLink : public ::testing::Test {
 protected:
  test_support::Zone zone_{"America/Sao_Paulo"};
};

TEST_F(BoardLink, ABoardHelloGetsTheSpecThenABoard) {
  test_support::PhoneClient p = companion_test::phone();
  ASSERT_TRUE(p.identify(kPixel, "Pixel"));
  ASSERT_TRUE(p.hello("board"));
  std::optional<test_support::PhoneFrame> first = p.next();
  ASSERT_TRUE(first && first->json);
  EXPECT_EQ("spec", (*first->json)["t"]);
  EXPECT_EQ(75u, (*first->json)["spec"]["letters"].get<std::string>().size());
  std::optional<Json> board = p.wait_for("board");
  ASSERT_TRUE(board);
  EXPECT_EQ("en", (*board)["lang"]);
  EXPECT_EQ(-10'800'000, (*board)["offset"]);
  EXPECT_TRUE((*board)["board"]["rows"].is_array());
  // The phone leaving ends the stream, which closes its side too.
  ::shutdown(p.fd(), SHUT_WR);
  EXPECT_TRUE(p.ends());
}

TEST_F(BoardLink, AnyOtherHelloStillGetsThePhoneSession) {
  test_support::PhoneClient p = companion_test::phone();
  ASSERT_TRUE(p.identify(kPixel, "Pixel"));
  ASSERT_TRUE(p.hello("phone"));
  ASSERT_TRUE(p.send_json(Json{{"t", "brand"}, {"name", "amp"}}));
  EXPECT_TRUE(p.wait_for("brand"));
}

}  // namespace
