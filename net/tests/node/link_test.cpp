#include "net/node/link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/proto/codec.h"
#include "net/identity.h"
#include "net/node/status.h"
#include "net/peers.h"
#include "tests/support/temp_home.h"

namespace {

using test_support::TempHome;
using testing::HasSubstr;

std::string secret_of(const std::string& link) { return link.substr(link.find("&s=") + 3); }

std::string request(const std::string& secret, const std::string& kind, const std::string& endpoint) {
  return R"({"secret":")" + secret + R"(","name":"tab","kind":")" + kind + R"(","endpoint":")" + endpoint + R"("})";
}

TEST(NetStatus, TheFileFormByteForByte) {
  net::Status status{std::string(64, 'a'), std::nullopt, 4242, {}};
  EXPECT_EQ(net::status_json(status), "{\n  \"endpoint\": \"" + std::string(64, 'a') +
                                          "\",\n  \"relay\": null,\n  \"pid\": 4242,\n  \"machines\": {}\n}");
  status.relay = "http://10.9.0.1:8080";
  status.machines["m1"] = net::DialState{false, false, std::string("the machine did not answer in time"), 7};
  status.machines["m2"] = net::DialState{true, true, std::nullopt, 8};
  EXPECT_EQ(net::status_json(status),
            "{\n  \"endpoint\": \"" + std::string(64, 'a') +
                "\",\n  \"relay\": \"http://10.9.0.1:8080\",\n  \"pid\": 4242,\n  \"machines\": {\n"
                "    \"m1\": {\n      \"connected\": false,\n      \"direct\": false,\n"
                "      \"error\": \"the machine did not answer in time\",\n      \"at\": 7\n    },\n"
                "    \"m2\": {\n      \"connected\": true,\n      \"direct\": true,\n      \"error\": null,\n"
                "      \"at\": 8\n    }\n  }\n}");
  TempHome home;
  net::write_status(status);
  EXPECT_EQ(home.read("net/status.json"), net::status_json(status));
}

TEST(NetLink, ThePeerCheckIsByteForByteOnTheFileReadNow) {
  TempHome home;
  const std::string key(64, 'b');
  EXPECT_FALSE(net::find_peer(key));
  ASSERT_TRUE(net::add_peer(key, "lab", net::PeerKind::machine, false));
  ASSERT_TRUE(net::find_peer(key));
  EXPECT_EQ(net::find_peer(key)->name, "lab");
  EXPECT_FALSE(net::find_peer(std::string(64, 'B')));
  EXPECT_FALSE(net::find_peer(" " + key));
  home.write("net/peers.json", "not json");
  EXPECT_FALSE(net::find_peer(key));
}

TEST(NetLink, PairingAnswers) {
  TempHome home;
  const std::string joiner(64, 'c');
  struct Case {
    const char* name;
    std::function<std::string(const std::string& secret)> bytes;
    bool answered;
    bool ok;
    const char* logged;  // a part of the line, "" for none
    bool invite_used;
  };
  const Case cases[] = {
      {"valid", [&](const std::string& s) { return request(s, "device", joiner); }, true, true,
       "[net] paired: tab (cccc", true},
      {"wrong secret", [&](const std::string&) { return request("nope", "device", joiner); }, true, false, "", false},
      {"unknown kind", [&](const std::string& s) { return request(s, "tablet", joiner); }, false, false, "tablet",
       false},
      {"missing field", [&](const std::string& s) { return R"({"secret":")" + s + R"("})"; }, false, false,
       "missing field", false},
      {"bad endpoint", [&](const std::string& s) { return request(s, "device", "xyz"); }, false, false,
       "[net] invalid key: xyz", true},
      {"4097 bytes", [&](const std::string& s) { return request(s, "device", joiner) + std::string(4097, ' '); },
       false, false, "longer than 4096 bytes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.write("net/peers.json", "[]");
    const std::string secret = secret_of(*net::create_invite(std::chrono::minutes(15)));
    const net::PairingOutcome outcome = net::answer_pairing(c.bytes(secret));
    ASSERT_EQ(outcome.reply.has_value(), c.answered);
    if (c.answered) {
      EXPECT_EQ(outcome.reply->ok, c.ok);
      EXPECT_EQ(outcome.reply->error, c.ok ? "" : "invalid or expired invite");
      EXPECT_EQ(outcome.reply->name, c.ok ? net::machine_name() : "");
    }
    if (*c.logged == '\0') {
      EXPECT_EQ(outcome.log, "");
    } else {
      EXPECT_THAT(outcome.log, HasSubstr(c.logged));
      EXPECT_TRUE(outcome.log.ends_with("\n"));
    }
    // Whether the invite is still there: a second try with it tells.
    EXPECT_EQ(net::consume_invite(secret), !c.invite_used);
  }
}

TEST(NetLink, PairingAddsAFullPeerUnderTheCanonicalKeyAndTheLinkWorksOnce) {
  TempHome home;
  ASSERT_TRUE(net::add_peer(std::string(64, 'd'), "old", net::PeerKind::machine, false));
  const std::string secret = secret_of(*net::create_invite(std::chrono::minutes(15)));
  const std::string sent(64, 'D');
  const net::PairingOutcome first = net::answer_pairing(request(secret, "device", sent));
  ASSERT_TRUE(first.reply && first.reply->ok);
  EXPECT_EQ(first.log, "[net] paired: tab (" + sent + ")\n");  // as sent
  const std::vector<net::Peer> peers = net::read_peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].endpoint, std::string(64, 'd'));
  EXPECT_EQ(peers[0].name, "tab");
  EXPECT_EQ(peers[0].kind, net::PeerKind::device);
  EXPECT_TRUE(peers[0].full);
  const std::string before = home.read("net/peers.json");
  const net::PairingOutcome again = net::answer_pairing(request(secret, "device", std::string(64, 'e')));
  ASSERT_TRUE(again.reply);
  EXPECT_FALSE(again.reply->ok);
  EXPECT_EQ(again.log, "");
  EXPECT_EQ(home.read("net/peers.json"), before);
}

TEST(NetLink, TheJoinerReadsTheReply) {
  EXPECT_EQ(*net::read_pair_reply(R"({"ok":true,"name":"north"})"), "north");
  EXPECT_EQ(net::read_pair_reply(R"({"ok":false,"error":"invalid or expired invite"})").error().text(),
            "invalid or expired invite");
  EXPECT_FALSE(net::read_pair_reply(R"({"name":"north"})"));
  EXPECT_FALSE(net::read_pair_reply(std::string(4097, ' ')));
  const net::PairRequest req{"s", "me", net::PeerKind::machine, std::string(64, 'f')};
  EXPECT_EQ(*net::pair_request_text(req),
            R"({"secret":"s","name":"me","kind":"machine","endpoint":")" + std::string(64, 'f') + R"("})");
}

}  // namespace
