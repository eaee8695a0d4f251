// The device buttons' task in-process: who may still be answered, the 3 s
// busy rule on an injected clock, and the presses that need no lock.
#include "cli/daemon/devices/manager.h"

#include <gtest/gtest.h>

#include "cli/daemon/session/session.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/temp_home.h"

namespace {

using device::DeviceAction;

struct FakeClock {
  FakeClock() {
    saved = devices::wait_clock();
    devices::wait_clock() = {[this] { return now; }, [this](std::chrono::milliseconds d) {
                               now += d;
                               ++sleeps;
                             }};
  }
  ~FakeClock() { devices::wait_clock() = saved; }
  std::chrono::steady_clock::time_point now{};
  int sleeps = 0;
  devices::WaitClock saved;
};

class DeviceManager : public ::testing::Test {
 protected:
  DeviceManager()
      : state_(std::make_shared<vorod::DaemonState>()), out_(std::make_shared<vorod::FrameQueue>()), sender_(out_) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = "phone";
    agent_ = info.id;
    vorod::insert_session(*state_, std::make_shared<vorod::Session>(info, "", std::vector<proto::ActivityEntry>{}));
  }

  // The one answer to `action`, as its text (errors as "error: …").
  std::string press(const proto::SessionId& agent, DeviceAction action) {
    devices::device_manager_task({sender_, 41, agent, std::move(action), state_});
    std::optional<vorod::SharedFrame> frame = out_->recv_for(std::chrono::seconds(5));
    if (!frame) return "no answer";
    Result<proto::ServerMsg> msg =
        wire::decode<proto::ServerMsg>(std::span<const std::uint8_t>((*frame)->data() + 4, (*frame)->size() - 4));
    const auto* result = msg ? msg->get_if<proto::ServerMsg::DeviceResult>() : nullptr;
    if (!result) return "not a DeviceResult";
    EXPECT_EQ(41u, result->req);
    if (!result->result.ok()) return "error: " + result->result.error();
    const auto* text = result->result.value().get_if<proto::BrowserOutput::Text>();
    return text ? text->text : "a picture";
  }

  test_support::TempHome home_;
  vorod::StateHandle state_;
  std::shared_ptr<vorod::FrameQueue> out_;
  vorod::FrameSender sender_;  // one for the test: the queue closes with the last
  proto::SessionId agent_;
};

TEST_F(DeviceManager, AnEndedAgentIsAnsweredAndGetsNoRecord) {
  const proto::SessionId gone = proto::SessionId::random();
  EXPECT_EQ("error: The agent no longer exists.", press(gone, DeviceAction{DeviceAction::TurnOff{}}));
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  EXPECT_EQ(nullptr, devices::find(t, gone));
}

TEST_F(DeviceManager, WhileTheDeviceIsHeldAPressWaitsThreeSecondsThenSaysBusy) {
  FakeClock clock;
  std::shared_ptr<std::mutex> op = devices::op_lock_of(agent_);
  {
    std::lock_guard<std::mutex> held(*op);
    EXPECT_EQ("error: The agent is using the device; try again in a moment.",
              press(agent_, DeviceAction{DeviceAction::Appearance{true}}));
    EXPECT_EQ(60, clock.sleeps);  // 3 s of 50 ms polls
    {
      devices::DeviceTable& t = devices::table();
      std::lock_guard<std::mutex> lock(t.mu);
      devices::entry(t, agent_).build = device::BuildState{1, std::nullopt};
    }
    EXPECT_EQ("error: The agent is building the app; try again when it finishes.",
              press(agent_, DeviceAction{DeviceAction::TurnOff{}}));
    // Those that change nothing in the record run at once.
    clock.sleeps = 0;
    EXPECT_EQ("error: The device is off", press(agent_, DeviceAction{DeviceAction::Screenshot{}}));
    EXPECT_EQ(0, clock.sleeps);
  }
  // Free again: turning off a device that was never on is answered "off".
  EXPECT_EQ("off", press(agent_, DeviceAction{DeviceAction::TurnOff{}}));
  EXPECT_EQ("error: The device is off", press(agent_, DeviceAction{DeviceAction::Appearance{true}}));
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  EXPECT_FALSE(devices::entry(t, agent_).dark);
}

}  // namespace
