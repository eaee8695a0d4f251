// `voro phone` against a real daemon in a fresh home: the QR code and the
// pairing link with its invite kept as a hash only, removal by name or key
// listing the phones left, the usage refusals, and the removal's answer
// reaching a following connection once.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/voro_run.h"
#include "core/digest.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;

const std::string kPixel(64, '1');
const std::string kTablet(64, '2');

// Turns "%3A" into ":": the two digits after the sign are read as hexadecimal, and i moves past
// them. A sign with fewer than two characters after it is copied as it is, and non-hexadecimal
// digits make stoi throw.
std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

class PhoneCommand : public ::testing::Test {
 protected:
  // Kept apart from the constructor so that a test can write the peers file before the daemon
  // runs. The user is switched first, because the daemon and the commands must both see a terminal
  // user.
  void start() {
    test_support::become_terminal_user();  // only the user pairs and removes phones
    // The address ends in two slashes on purpose; the link is expected to carry just one before
    // its fragment.
    daemon.emplace(VORO_BINARY, 20s, 5s, std::vector<std::pair<std::string, std::string>>{{"VORO_PWA_URL", "https://phone.test//"}});
  }
  // Writes the peers file directly, so the phones are paired without going through an invite. Call
  // it before start().
  void pair_two() {
    home.write("net/peers.json",
               R"([{"endpoint":")" + kPixel + R"(","name":"pixel","kind":"phone","full":true,"added_at":10},)"
               R"({"endpoint":")" + kTablet + R"(","name":"tablet","kind":"phone","full":true,"added_at":20}])");
  }

  // Declared before the daemon, so it is destroyed after it and the folder is still there while
  // the daemon stops.
  test_support::TempHome home;
  std::optional<test_support::LiveDaemon> daemon;
};

TEST_F(PhoneCommand, PairingPrintsTheCodeTheLinkAndNoPhones) {
  start();
  const voro_run::Ran ran = voro_run::run({"phone"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_NE(ran.out.find("\u2588"), std::string::npos) << ran.out;  // the QR code's blocks
  const std::string lead = "Point your phone camera at the QR code, or open this on your phone: ";
  const std::size_t at = ran.out.find(lead);
  ASSERT_NE(at, std::string::npos) << ran.out;
  // The link runs from the end of the lead text to the line break. With the lead at 100, its 68
  // characters and a line break at 300, it starts at 168 and is 132 long.
  const std::string link = ran.out.substr(at + lead.size(), ran.out.find('\n', at) - at - lead.size());
  // The invite is percent-encoded inside the fragment, so its own separators are not taken for the
  // page's. Browsers do not send a fragment to the web server.
  const std::string prefix = "https://phone.test/#par=voro%3A%2F%2Fpar%3Fm%3D";
  ASSERT_EQ(link.substr(0, prefix.size()), prefix) << link;
  EXPECT_NE(ran.out.find("\nValid for 15 minutes, single use. Once paired, the phone controls the agents on this "
                         "computer and on the fleet machines.\nNo phone paired.\n"),
            std::string::npos)
      << ran.out;

  // The invite is kept as the hash of its secret, never the secret itself.
  const std::string invite = percent_decode(link.substr(link.find("#par=") + 5));
  const std::string secret = invite.substr(invite.find("&s=") + 3);
  // An empty secret would be found at position 0 of any text, and the checks below would say
  // nothing useful.
  ASSERT_FALSE(secret.empty());
  const std::string invites = home.read("net/invites.json");
  EXPECT_EQ(invites.find(secret), std::string::npos) << invites;
  EXPECT_NE(invites.find(digest::sha256_hex(secret)), std::string::npos) << invites;
}

TEST_F(PhoneCommand, RemovingByNameOrKeyListsThePhonesLeft) {
  pair_two();
  start();
  const voro_run::Ran listed = voro_run::run({"phone"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("pixel  " + kPixel + "\ntablet  " + kTablet + "\n"), std::string::npos) << listed.out;

  const voro_run::Ran by_name = voro_run::run({"phone", "remove", "pixel"});
  ASSERT_EQ(by_name.code, 0) << by_name.err;
  // The whole output is compared: a removal prints just the phones left, without a code or a link.
  EXPECT_EQ(by_name.out, "tablet  " + kTablet + "\n");

  const voro_run::Ran by_key = voro_run::run({"phone", "remove", kTablet});
  ASSERT_EQ(by_key.code, 0) << by_key.err;
  EXPECT_EQ(by_key.out, "No phone paired.\n");
  EXPECT_EQ(home.read("net/peers.json").find("tablet"), std::string::npos);
}

TEST_F(PhoneCommand, RefusesAnythingButRemoveWithAName) {
  pair_two();
  start();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The first two never name a phone to remove and get the usage line. The third is well formed
  // and fails because no paired phone has that name.
  const Case cases[] = {
      {{"phone", "rm", "pixel"}, "usage: voro phone, or voro phone remove <name or key>"},
      {{"phone", "remove"}, "usage: voro phone, or voro phone remove <name or key>"},
      {{"phone", "remove", "nobody"}, "no paired phone is named nobody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const voro_run::Ran ran = voro_run::run(c.args);
    EXPECT_NE(ran.code, 0);
    // A refusal goes to the error stream alone, so a script reading the output gets nothing.
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find(c.error), std::string::npos) << ran.err;
  }
  EXPECT_NE(home.read("net/peers.json").find("pixel"), std::string::npos);
}

TEST_F(PhoneCommand, ARemovalReachesAFollowingRequesterOnce) {
  pair_two();
  start();
  client::Connection& c = daemon->connection();
  ASSERT_TRUE(c.send(ClientMsg::RemovePhone{kPixel}));
  ASSERT_TRUE(c.send(ClientMsg::RemovePhone{"nobody"}));
  // The Ping marks the end: its Pong comes after the answers to both removals, so the loop can
  // stop there and still catch a duplicate.
  ASSERT_TRUE(c.send(ClientMsg::Ping{}));
  std::vector<ServerMsg::Phones> answers;
  for (;;) {
    Result<std::optional<ServerMsg>> got = c.read();
    ASSERT_TRUE(got && *got);
    if ((*got)->is<ServerMsg::Pong>()) break;
    if (auto* phones = (*got)->get_if<ServerMsg::Phones>()) answers.push_back(*phones);
  }
  // One answer for each removal. A connection that also follows the daemon's news must not get the
  // same list a second time.
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_EQ(answers[0].phones.size(), 1u);
  EXPECT_EQ(answers[0].phones[0].name, "tablet");
  EXPECT_EQ(answers[0].link, std::nullopt);
  EXPECT_EQ(answers[0].error, std::nullopt);
  // A refused removal still carries the current list, where the tablet remains.
  EXPECT_EQ(answers[1].error, "no paired phone is named nobody");
  EXPECT_EQ(answers[1].phones.size(), 1u);

  // Without a new pairing: the list alone.
  ASSERT_TRUE(c.send(ClientMsg::PairPhone{false}));
  for (;;) {
    Result<std::optional<ServerMsg>> got = c.read();
    ASSERT_TRUE(got && *got);
    if (auto* phones = (*got)->get_if<ServerMsg::Phones>()) {
      EXPECT_EQ(phones->link, std::nullopt);
      EXPECT_EQ(phones->error, std::nullopt);
      EXPECT_EQ(phones->phones.size(), 1u);
      break;
    }
  }
}

}  // namespace
