/*
 * Runs rendezvous clients against a rendezvous and a TURN server inside a lab of network
 * namespaces, checking message relay, the TURN credentials handed out and the refusal once the
 * rendezvous is stopped. Each test starts its own lab, registers fresh random keys from inside a
 * machine's namespace, then uses the returned clients from outside it. The lab is declared first
 * in each test, so it is destroyed after its clients.
 */
#include <openssl/rand.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/identity.h"
#include "net/rendezvous/client.h"
#include "tests/support/net_lab.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using net::rendezvous::Client;
using test_support::NetLab;

net::MachineKey random_key() {
  net::MachineKey key;
  RAND_bytes(key.secret.data(), static_cast<int>(key.secret.size()));
  return key;
}

// A failed start is recorded with EXPECT and returned as null, because ASSERT cannot be used in a
// function that returns a value. Callers must check the pointer before using it.
std::unique_ptr<NetLab> start_lab(test_support::NetLabOptions options = {}) {
  options.rendezvous = VORO_RENDEZVOUS_PATH;
  Result<std::unique_ptr<NetLab>> lab = NetLab::start(std::move(options));
  EXPECT_TRUE(lab) << lab.error().text();
  return lab ? std::move(*lab) : nullptr;
}

// Registers `key` from inside the namespace `ns`.
Result<std::unique_ptr<Client>> register_in(const std::string& ns, const std::string& url, const net::MachineKey& key) {
  // Holds an error until the lambda replaces it with the outcome of connect. A socket keeps the
  // network namespace it was created in, so the client goes on working behind that machine's NAT
  // after this function has returned.
  Result<std::unique_ptr<Client>> client = Error("not run");
  Result<void> entered = test_support::in_namespace(ns, [&] { client = Client::connect(url, key, 15s); });
  if (!entered) return std::move(entered).error();
  return client;
}

class NetLabTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = test_support::net_lab_unavailable()) GTEST_SKIP() << *why;
  }
};

TEST_F(NetLabTest, MachinesBehindNatsFindEachOtherThroughTheRendezvous) {
  std::unique_ptr<NetLab> lab = start_lab();
  ASSERT_TRUE(lab);
  const net::MachineKey a = random_key(), b = random_key();
  Result<std::unique_ptr<Client>> ca = register_in(lab->a(), lab->relay_url(), a);
  Result<std::unique_ptr<Client>> cb = register_in(lab->b(), lab->relay_url(), b);
  ASSERT_TRUE(ca) << ca.error().text();
  ASSERT_TRUE(cb) << cb.error().text();
  EXPECT_EQ((*ca)->registration().turn, std::vector<std::string>{"198.51.100.1:3478"});
  // The offer names only its receiver; the sender's key in "from" is added on the way.
  ASSERT_TRUE((*ca)->send(json{{"type", "offer"}, {"to", (*cb)->key()}, {"id", "1"}, {"sdp", "a"}}));
  Result<json> offer = (*cb)->receive(15s);
  ASSERT_TRUE(offer) << offer.error().text();
  EXPECT_EQ((*offer)["from"], (*ca)->key());
}

TEST_F(NetLabTest, CoturnTakesTheCredentialsTheRendezvousHandsOut) {
  std::unique_ptr<NetLab> lab = start_lab();
  ASSERT_TRUE(lab);
  Result<std::unique_ptr<Client>> ca = register_in(lab->a(), lab->relay_url(), random_key());
  ASSERT_TRUE(ca) << ca.error().text();
  const net::rendezvous::Registration& r = (*ca)->registration();
  // A TURN allocation from behind A's NAT, with the handed-out credentials
  // and then with a wrong password.
  const auto allocate = [&](const std::string& password) {
    // With -y the tool pairs its client with a second one, so one message each gives the
    // tot_send_msgs=2 expected below. The exit code is not looked at: both outcomes are judged by
    // the printed text.
    runner::Command command{"turnutils_uclient",
                            {"-y", "-n", "1", "-m", "1", "-c", "-u", r.username, "-w", password, "-p", "3478",
                             NetLab::kRelayAddress}};
    command.timeout = 60s;
    Result<runner::Finished> done = lab->run(lab->a(), command);
    EXPECT_TRUE(done) << done.error().text();
    return done ? done->out + done->err : std::string();
  };
  // The allocations are made ("Total connect time") and a message is sent
  // through each. Whether each echo comes back within the client's own
  // timer is up to the machine's load, so only what was sent is asserted.
  const std::string good = allocate(r.password);
  EXPECT_THAT(good, testing::Not(testing::HasSubstr("Cannot complete Allocation")));
  EXPECT_THAT(good, testing::HasSubstr("Total connect time"));
  EXPECT_THAT(good, testing::HasSubstr("tot_send_msgs=2"));
  const std::string bad = allocate("wrong");
  EXPECT_THAT(bad, testing::HasSubstr("Cannot complete Allocation"));
}

TEST_F(NetLabTest, AStoppedRendezvousRefusesRegistration) {
  std::unique_ptr<NetLab> lab = start_lab();
  ASSERT_TRUE(lab);
  lab->stop_rendezvous();
  Result<std::unique_ptr<Client>> ca = register_in(lab->a(), lab->relay_url(), random_key());
  ASSERT_FALSE(ca);
  // A failure to enter the namespace would also leave no client, so the text is checked to show
  // that the connection itself was refused.
  EXPECT_THAT(ca.error().text(), testing::HasSubstr("could not connect to the relay"));
}

}  // namespace
