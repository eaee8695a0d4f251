/*
 * Runs a rendezvous server on loopback and drives it with the library's client or with a bare
 * socket. A test builds a Lab, joins clients under random keys, sends frames through one and
 * checks what another receives. Faulty behaviour goes through raw_client, which stops after the
 * upgrade and the first frame so that a test can write what it likes. The log lines the server
 * hands to Lab show why a connection was closed. Helpers for frames, credentials and addresses are
 * tested without a server.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/unique_fd.h"
#include "net/identity.h"
#include "net/rendezvous/address.h"
#include "net/rendezvous/client.h"
#include "net/rendezvous/frames.h"
#include "net/rendezvous/server.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using net::rendezvous::Client;
using net::rendezvous::Server;
using testing::HasSubstr;

net::MachineKey random_key() {
  net::MachineKey key;
  RAND_bytes(key.secret.data(), static_cast<int>(key.secret.size()));
  return key;
}

std::string id_of(const net::MachineKey& key) { return *net::public_id(key); }

// A running server with its captured log. The mutex and the lines are declared before the server,
// so they are destroyed after it, and the log callback, which uses them through this, finds them
// alive while the server shuts down.
struct Lab {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::unique_ptr<Server> server;

  explicit Lab(net::rendezvous::ServerConfig config = {}) {
    config.stun = {"10.9.0.1:3478"};
    config.turn = {"10.9.0.1:3478"};
    config.secret = "north";
    // Port 0 lets the system choose a free port, which url() asks the server for, so tests can run
    // side by side.
    Result<std::unique_ptr<Server>> started = Server::start("127.0.0.1:0", std::move(config), [this](const std::string& l) {
      std::lock_guard lock(mutex);
      lines.push_back(l);
    });
    EXPECT_TRUE(started) << started.error().text();
    server = std::move(*started);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::unique_ptr<Client> join(const net::MachineKey& key) {
    Result<std::unique_ptr<Client>> client = Client::connect(url(), key, 10s);
    EXPECT_TRUE(client) << client.error().text();
    return client ? std::move(*client) : nullptr;
  }
};

// A client that speaks the upgrade and then whatever a test sends.
UniqueFd raw_client(std::uint16_t port, json* hello) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string request = net::rendezvous::upgrade_request("127.0.0.1");
  ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  // The answer to the upgrade has to be read off the socket before framing starts, or its text
  // would be taken for a frame's length.
  EXPECT_TRUE(net::rendezvous::read_http_head(fd.get(), 10s));
  // The server speaks first. Its frame carries the nonce that a registration has to sign.
  Result<json> first = net::rendezvous::read_frame(fd.get(), 10s);
  EXPECT_TRUE(first);
  if (first) *hello = *first;
  return fd;
}

// True just for a close by the peer. A timeout, or one more frame from the server, gives false, so
// a test has to read the expected replies before it calls this.
bool closed_by_server(int fd) {
  Result<json> next = net::rendezvous::read_frame(fd, 15s);
  return !next && next.error().root_cause() == "connection closed";
}

bool closed_by_server_client(Client& client) {
  Result<json> next = client.receive(15s);
  return !next && next.error().root_cause() == "connection closed";
}

TEST(RendezvousFrames, TurnCredentialsAreCoturnsRestForm) {
  std::string key;
  for (int i = 0; i < 32; ++i) key += "ab";
  const auto credentials = net::rendezvous::turn_credentials("north", key, 1700000000);
  EXPECT_EQ(credentials.username, "1700000000:" + key);
  // base64(HMAC-SHA1("north", username)), as coturn's use-auth-secret checks it.
  EXPECT_EQ(credentials.password, "VkothWf6X54oXJbjQKcxBLdizan=");
}

TEST(RendezvousFrames, SignaturesVerifyOnlyForTheirKeyAndText) {
  const net::MachineKey key = random_key();
  const std::string text = net::rendezvous::sign_text("00ff");
  const std::string signature = *net::rendezvous::sign(key.secret.data(), text);
  EXPECT_TRUE(net::rendezvous::verify(id_of(key), text, signature));
  EXPECT_FALSE(net::rendezvous::verify(id_of(random_key()), text, signature));
  EXPECT_FALSE(net::rendezvous::verify(id_of(key), net::rendezvous::sign_text("00fe"), signature));
  // Verification answers false for a shortened signature and, below, for a key that is not hex.
  EXPECT_FALSE(net::rendezvous::verify(id_of(key), text, signature.substr(2)));
  EXPECT_FALSE(net::rendezvous::verify("zz", text, signature));
}

TEST(RendezvousAddress, ReadsNumericAddressesOnly) {
  struct Case {
    const char* text;
    const char* back;  // nullptr: refused
  };
  // Each refusal breaks one thing: a name in place of a number, no port, a port one above 65535,
  // an empty port, a missing bracket, trailing text after the digits.
  const Case cases[] = {
      {"10.0.0.1:3478", "10.0.0.1:3478"}, {"[::1]:80", "[::1]:80"},     {"127.0.0.1:0", "127.0.0.1:0"},
      {"relay.example:80", nullptr},      {"10.0.0.1", nullptr},        {"10.0.0.1:65536", nullptr},
      {"10.0.0.1:", nullptr},             {"[::1:80", nullptr},         {"10.0.0.1:8x", nullptr},
  };
  for (const Case& c : cases) {
    Result<sockaddr_storage> parsed = net::rendezvous::parse_address(c.text);
    if (c.back == nullptr) {
      EXPECT_FALSE(parsed) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(net::rendezvous::address_text(*parsed), c.back);
    }
  }
}

TEST(Rendezvous, RegistersAndAnswersWithCredentialsForTheKey) {
  Lab lab;
  const net::MachineKey key = random_key();
  std::unique_ptr<Client> client = lab.join(key);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->registration().stun, std::vector<std::string>{"10.9.0.1:3478"});
  EXPECT_EQ(client->registration().turn, std::vector<std::string>{"10.9.0.1:3478"});
  const std::string& user = client->registration().username;
  ASSERT_THAT(user, HasSubstr(":" + id_of(key)));
  const std::uint64_t expires = std::stoull(user.substr(0, user.find(':')));
  // The expiry is chosen by the server, so it is taken from the username and the password is
  // recomputed from it with the Lab's secret.
  EXPECT_EQ(client->registration().password, net::rendezvous::turn_credentials("north", id_of(key), expires).password);
  EXPECT_TRUE(test_support::wait_until([&] { return lab.server->registered() == 1; }));
}

TEST(Rendezvous, OffersAndAnswersCarryTheSendersRegisteredKey) {
  Lab lab;
  const net::MachineKey a = random_key(), b = random_key();
  std::unique_ptr<Client> ca = lab.join(a), cb = lab.join(b);
  ASSERT_TRUE(ca && cb);
  // A forged "from" is replaced by the key that registered.
  ASSERT_TRUE(ca->send(json{{"type", "offer"}, {"to", id_of(b)}, {"from", id_of(b)}, {"id", "c1"}, {"sdp", "v=0"}}));
  Result<json> offer = cb->receive(10s);
  ASSERT_TRUE(offer) << offer.error().text();
  EXPECT_EQ(*offer, (json{{"type", "offer"}, {"from", id_of(a)}, {"id", "c1"}, {"sdp", "v=0"}}));
  ASSERT_TRUE(cb->send(json{{"type", "answer"}, {"to", id_of(a)}, {"id", "c1"}, {"sdp", "v=1"}}));
  Result<json> answer = ca->receive(10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["from"], id_of(b));
  EXPECT_EQ((*answer)["sdp"], "v=1");
  // ping is answered and pong never reaches the caller of receive.
  ASSERT_TRUE(ca->send(json{{"type", "ping"}}));
  // The offer goes to a key that nobody registered in this test. A pong handed to the caller would
  // arrive ahead of the server's answer and fail the comparison below.
  ASSERT_TRUE(ca->send(json{{"type", "offer"}, {"to", std::string(64, '0')}, {"id", "c2"}, {"sdp", "x"}}));
  Result<json> unknown = ca->receive(10s);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, (json{{"type", "unknown"}, {"to", std::string(64, '0')}, {"id", "c2"}}));
  EXPECT_TRUE(lab.log().empty());
}

TEST(Rendezvous, MisroutingSendsOffersToTheOtherKey) {
  const net::MachineKey a = random_key(), b = random_key(), c = random_key();
  net::rendezvous::ServerConfig config;
  // Offers addressed to b go to c instead, while from still names a.
  config.misroute[id_of(b)] = id_of(c);
  Lab lab(config);
  std::unique_ptr<Client> ca = lab.join(a), cb = lab.join(b), cc = lab.join(c);
  ASSERT_TRUE(ca->send(json{{"type", "offer"}, {"to", id_of(b)}, {"id", "x"}, {"sdp", "s"}}));
  Result<json> got = cc->receive(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["from"], id_of(a));
}

TEST(Rendezvous, ClosesFaultyClientsWithOneLineEach) {
  struct Case {
    const char* name;
    std::function<void(int fd, const json& hello)> act;
    const char* logged;
  };
  const net::MachineKey key = random_key();
  // Signs the nonce it is given. With the server's own nonce the registration is good; the first
  // case passes 00 instead, which yields a well-formed signature over the wrong text.
  const auto register_frame = [&](const json& hello) {
    const std::string sig = *net::rendezvous::sign(key.secret.data(), net::rendezvous::sign_text(hello["nonce"].get<std::string>()));
    return json{{"type", "register"}, {"key", id_of(key)}, {"signature", sig}};
  };
  const Case cases[] = {
      {"bad signature",
       [&](int fd, const json&) {
         json frame = register_frame(json{{"nonce", "00"}});
         ASSERT_TRUE(net::rendezvous::write_frame(fd, frame));
       },
       "bad signature"},
      {"oversized frame",
       [&](int fd, const json& hello) {
         ASSERT_TRUE(net::rendezvous::write_frame(fd, register_frame(hello)));
         // Reading the reply to the registration first leaves the close as the next thing on the
         // socket for closed_by_server.
         ASSERT_TRUE(net::rendezvous::read_frame(fd, 10s));
         // Big-endian 0x4001 is 16384 + 1. No body follows, so the length alone must bring the
         // refusal.
         const unsigned char head[4] = {0, 0, 0x40, 0x01};  // 16385 bytes
         ::send(fd, head, 4, MSG_NOSIGNAL);
       },
       "frame too large"},
      {"unknown type",
       [&](int fd, const json& hello) {
         ASSERT_TRUE(net::rendezvous::write_frame(fd, register_frame(hello)));
         ASSERT_TRUE(net::rendezvous::read_frame(fd, 10s));
         ASSERT_TRUE(net::rendezvous::write_frame(fd, json{{"type", "datagram"}}));
       },
       "unknown frame type \"datagram\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per case keeps the log to the lines of that one client, so its size can be
    // checked.
    Lab lab;
    json hello;
    UniqueFd fd = raw_client(lab.server->port(), &hello);
    c.act(fd.get(), hello);
    EXPECT_TRUE(closed_by_server(fd.get()));
    // The close can reach the client before the log line is stored, hence the wait.
    ASSERT_TRUE(test_support::wait_until([&] { return !lab.log().empty(); }));
    const std::vector<std::string> log = lab.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0], HasSubstr(c.logged));
    EXPECT_THAT(log[0], testing::StartsWith("[rendezvous] 127.0.0.1:"));
  }
}

TEST(Rendezvous, AFrameOfExactly16KiBPassesAndOneMoreByteDoesNot) {
  Lab lab;
  const net::MachineKey a = random_key(), b = random_key();
  std::unique_ptr<Client> ca = lab.join(a), cb = lab.join(b);
  // The forwarded form, with "from" for "to", is two bytes longer.
  json offer{{"type", "offer"}, {"to", id_of(b)}, {"sdp", ""}};
  const std::size_t base = offer.dump().size();
  // With base the size of the frame around an empty sdp, this offer is kMaxFrame - 2 bytes long.
  // Both ids have the same length and from is two letters longer than to, so the forwarded frame
  // is exactly kMaxFrame.
  offer["sdp"] = std::string(net::rendezvous::kMaxFrame - 2 - base, 'x');
  ASSERT_TRUE(ca->send(offer));
  Result<json> got = cb->receive(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump().size(), net::rendezvous::kMaxFrame);
  offer["sdp"] = std::string(net::rendezvous::kMaxFrame - base + 1, 'x');
  EXPECT_FALSE(ca->send(offer));  // refused before it is sent
  // This one is exactly kMaxFrame, so the client sends it, but forwarding would make it kMaxFrame
  // + 2. The server then closes the sender's connection.
  offer["sdp"] = std::string(net::rendezvous::kMaxFrame - base, 'x');
  ASSERT_TRUE(ca->send(offer));
  EXPECT_TRUE(closed_by_server_client(*ca));
  ASSERT_TRUE(test_support::wait_until([&] { return lab.log().size() == 1; }));
  EXPECT_THAT(lab.log()[0], HasSubstr("frame too large"));
}

TEST(Rendezvous, RefusesAnHttpsOrBadUrlAtOnce) {
  const net::MachineKey key = random_key();
  EXPECT_THAT(Client::connect("ftp://1.2.3.4", key, 1s).error().text(), HasSubstr("invalid relay URL"));
  EXPECT_THAT(Client::connect("nonsense", key, 1s).error().text(), HasSubstr("invalid relay URL"));
}

}  // namespace
