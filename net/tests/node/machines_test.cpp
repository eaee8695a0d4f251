// The node's connections to machines: one per machine, one dial at a time
// per machine, and a machine that is off holding up no other. Also the
// control socket's answers that need no machine.
#include "net/node/machines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "net/node/control_server.h"
#include "net/node/node.h"
#include "net/quic/connection.h"
#include "net/tests/quic_link.h"
#include "tests/support/temp_home.h"

namespace machines_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

const std::string kOff(64, 'a');
const std::string kOn(64, 'b');

// Dials that link at once to kOn (a connection that is never used) and
// hang for kOff until released; every dial counted. The dials' threads may
// outlive the test's objects, so what they use is shared.
class Dialer {
 public:
  Dialer() : state_(std::make_shared<State>()) {}
  ~Dialer() { release(); }

  net::ConnectionCache::Dial dial() {
    return [state = state_](const net::MachineAddr& addr) -> Result<std::shared_ptr<net::quic::Connection>> {
      ++state->dials;
      if (addr.key == kOff) {
        std::unique_lock lock(state->mu);
        state->released.wait(lock, [&] { return state->free; });
        return Error("no path to the machine");
      }
      struct Nowhere : net::quic::Datagrams {
        void send(std::span<const std::uint8_t>) override {}
      };
      return net::quic::Connection::dial(state->io, net_test::random_key(), addr.key, "voro/1",
                                         std::make_shared<Nowhere>());
    };
  }
  void release() {
    {
      std::lock_guard lock(state_->mu);
      state_->free = true;
    }
    state_->released.notify_all();
  }
  int dials() const { return state_->dials.load(); }

 private:
  struct State {
    asio::io_context io;  // never run: the connections stay as they were made
    std::mutex mu;
    std::condition_variable released;
    bool free = false;
    std::atomic<int> dials{0};
  };
  std::shared_ptr<State> state_;
};

std::string outcome(const Result<std::shared_ptr<net::quic::Connection>>& r) { return r ? "linked" : r.error().text(); }

TEST(ConnectionCache, AMachineThatIsOffHoldsUpOnlyItsOwnCallers) {
  Dialer dialer;
  net::ConnectionCache cache(dialer.dial(), 2s);
  auto off_one = std::async(std::launch::async, [&] { return outcome(cache.connect(kOff, std::nullopt)); });
  auto off_two = std::async(std::launch::async, [&] { return outcome(cache.connect(kOff, std::nullopt)); });
  ASSERT_TRUE(test_support::wait_until([&] { return dialer.dials() == 1; }));
  // While kOff's dial hangs, kOn links at once, and again from the cache.
  const auto before = std::chrono::steady_clock::now();
  Result<std::shared_ptr<net::quic::Connection>> on = cache.connect(kOn, std::nullopt);
  ASSERT_TRUE(on) << on.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  Result<std::shared_ptr<net::quic::Connection>> again = cache.connect(kOn, "http://198.51.100.1:8080");
  ASSERT_TRUE(again);
  EXPECT_EQ(on->get(), again->get());
  EXPECT_EQ(off_one.get(), "the machine did not answer in time");
  EXPECT_EQ(off_two.get(), "the machine did not answer in time");
  // One dial for kOff's two callers, one for kOn's.
  EXPECT_EQ(dialer.dials(), 2);
  dialer.release();
  EXPECT_TRUE(test_support::wait_until([&] { return outcome(cache.connect(kOff, std::nullopt)) != "the machine did not answer in time"; }));
}

TEST(ConnectionCache, ABadKeyFailsWithoutADial) {
  Dialer dialer;
  net::ConnectionCache cache(dialer.dial(), 2s);
  EXPECT_EQ(outcome(cache.connect("xyz", std::nullopt)), "invalid key: xyz");
  EXPECT_EQ(dialer.dials(), 0);
}

TEST(MachineAddr, TakesTheRelayOnlyWhenItReadsAsOne) {
  const std::string upper(64, 'A');
  struct Row {
    std::optional<std::string> relay;
    std::optional<std::string> kept;
  };
  for (const Row& row : {Row{std::nullopt, std::nullopt}, Row{"http://r.example:8080", "http://r.example:8080"},
                         Row{"not a url", std::nullopt}, Row{"ftp://r.example", std::nullopt}}) {
    Result<net::MachineAddr> addr = net::machine_addr(upper, row.relay);
    ASSERT_TRUE(addr);
    EXPECT_EQ(addr->key, std::string(64, 'a'));
    EXPECT_EQ(addr->relay, row.kept);
  }
  EXPECT_EQ(net::machine_addr("abc", std::nullopt).error().text(), "invalid key: abc");
}

// A node whose dials are only counted: control requests that fail before
// reaching a machine.
class Control : public testing::Test {
 protected:
  Control() {
    node.connections = std::make_unique<net::ConnectionCache>(dialer.dial(), 2s);
  }
  test_support::TempHome home;
  Dialer dialer;
  net::Node node;
};

TEST_F(Control, ARequestThatDoesNotReadGetsTheReadersMessage) {
  for (const char* request : {"", "{\"op\":\"upload\",\"endpoint\":\"e\"}", "{\"op\":\"nope\",\"endpoint\":\"e\"}",
                              "{\"op\":\"info\",\"endpoint\":\"e\"} x"}) {
    const auto reply = nlohmann::ordered_json::parse(net::control_reply(node, request));
    ASSERT_EQ(reply.size(), 1u) << request;
    EXPECT_THAT(reply["error"].get<std::string>(), testing::HasSubstr("line")) << request;
  }
  const auto no_path =
      nlohmann::ordered_json::parse(net::control_reply(node, "{\"op\":\"upload\",\"endpoint\":\"e\"}"));
  EXPECT_THAT(no_path["error"].get<std::string>(), testing::HasSubstr("path"));
  EXPECT_EQ(dialer.dials(), 0);
}

TEST_F(Control, KeysInAnyOrderAndOneOfItsOwnAreTaken) {
  EXPECT_EQ(net::control_reply(node, " {\"endpoint\":\"xyz\",\"x\":1,\"op\":\"info\"} "),
            "{\"error\":\"invalid key: xyz\"}");
}

TEST_F(Control, AnUploadOfAMissingFileReachesNoMachine) {
  const std::string path = (home.path() / "missing").string();
  EXPECT_EQ(net::control_reply(node, "{\"op\":\"upload\",\"endpoint\":\"" + kOn + "\",\"path\":\"" + path + "\"}"),
            "{\"error\":\"read " + path + ": No such file or directory\"}");
  EXPECT_EQ(dialer.dials(), 0);
}

TEST_F(Control, AMachineThatDoesNotAnswerIsSaidInTime) {
  EXPECT_EQ(net::control_reply(node, "{\"op\":\"info\",\"endpoint\":\"" + kOff + "\"}"),
            "{\"error\":\"the machine did not answer in time\"}");
}

}  // namespace
}  // namespace machines_test
