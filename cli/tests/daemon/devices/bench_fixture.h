// cli/tests/daemon/devices/bench_fixture.h: an in-process daemon state whose
// captured login environment is a fakedev Mac's, with one main desktop app
// connected whose Bench broadcasts the tests read in order.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/devices/bench.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/fakedev_root.h"
#include "tests/support/temp_home.h"

namespace devices_test {

class BenchFixture : public ::testing::Test {
 protected:
  BenchFixture() : mac_(VORO_FAKEDEV), state_(std::make_shared<vorod::DaemonState>()) {
    state_->login_env = mac_.env();
    app_ = std::make_shared<vorod::FrameQueue>();
    state_->clients[1] = vorod::ClientEntry{vorod::FrameSender(app_), true, 0};
  }

  // The next Bench the app receives, waiting at most `patience`.
  std::optional<device::BenchInfo> next_bench(std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
      std::optional<vorod::SharedFrame> frame = app_->recv_for(left);
      if (!frame) return std::nullopt;
      Result<proto::ServerMsg> msg = wire::decode<proto::ServerMsg>(
          std::span<const std::uint8_t>((*frame)->data() + 4, (*frame)->size() - 4));
      if (msg && msg->is<proto::ServerMsg::Bench>()) return msg->get_if<proto::ServerMsg::Bench>()->bench;
    }
  }
  // How many frames wait for the app.
  std::size_t waiting() const { return app_->size(); }

  test_support::TempHome home_;
  test_support::FakeMac mac_;
  vorod::StateHandle state_;
  std::shared_ptr<vorod::FrameQueue> app_;
};

}  // namespace devices_test
