// A fleet machine's usage rows in the fleet lab: B (the lab's vtest)
// counts the transcripts in its own home; A's daemon, signed in to a fake
// Voro Cloud that listens in A's namespace alone, asks B's daemon for them
// over the network nodes and posts them under B's network identity. The
// upload job runs every second here (a test home's shorter period), so the
// test waits for B's link, not for the hour. Needs root; skipped otherwise.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/usage/scan.h"
#include "cli/tests/voro_run.h"
#include "core/machines/list.h"
#include "core/paths.h"
#include "net/identity.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/fleet_lab.h"
#include "tests/support/net_lab.h"
#include "tests/support/sshd_lab.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::FakeCloud;
using test_support::FleetLab;
using test_support::HttpServer;
using test_support::wait_until;
using Json = nlohmann::json;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Writes `text` at `file` below `home`, every folder made on the way and
// the file given to vtest, whose daemon reads it.
void give_vtest(const fs::path& home, const fs::path& file, const std::string& text) {
  fs::path at = home;
  for (const fs::path& part : file.parent_path()) {
    at /= part;
    fs::create_directories(at);
    ASSERT_EQ(::chown(at.c_str(), test_support::SshdLab::kUid, test_support::SshdLab::kUid), 0) << at;
  }
  const fs::path target = home / file;
  std::ofstream(target, std::ios::binary) << text;
  ASSERT_EQ(::chown(target.c_str(), test_support::SshdLab::kUid, test_support::SshdLab::kUid), 0) << target;
}

class UsageFleetLab : public testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    if (std::optional<std::string> why = test_support::fleet_lab_unavailable()) GTEST_SKIP() << *why;
    test_support::FleetLabOptions options{VORO_BINARY, VORO_RENDEZVOUS_PATH};
    options.daemon_env = {{"VORO_TEST_USAGE_PERIOD_S", "1"}};
    Result<std::unique_ptr<FleetLab>> started = FleetLab::start(std::move(options));
    ASSERT_TRUE(started) << started.error().text();
    lab = std::move(*started);
    // The cloud is where A's daemon reaches it, and B cannot: on A's loopback.
    Result<void> made = test_support::in_namespace(lab->net().a(), [&] { fake.emplace(); });
    ASSERT_TRUE(made) << made.error().text();
    fake->sign_in_home();
  }
  void TearDown() override {
    if (lab) lab->stop_daemon();
    lab.reset();
    fake.reset();
  }

  // The bodies of the POSTs to /v1/stats so far.
  std::vector<Json> posted() const {
    std::vector<Json> out;
    for (const HttpServer::Request& r : fake->requests()) {
      if (r.method == "POST" && r.target == "/v1/stats") out.push_back(Json::parse(r.body, nullptr, false));
    }
    return out;
  }

  std::unique_ptr<FleetLab> lab;
  std::optional<FakeCloud> fake;
};

TEST_F(UsageFleetLab, BsRowsReachTheCloudThroughA) {
  // B's transcript, two days back at noon UTC, so that no time zone moves
  // it to another day: a prompt, then one reply written twice (the last
  // usage counts).
  const std::string day = usage::format_day(usage::today() - 2);
  const std::string cwd = "/nonexistent-voro/shop";
  const std::string transcript =
      R"({"type":"user","timestamp":")" + day + R"(T12:00:00.000Z","cwd":")" + cwd +
      R"(","uuid":"u-1","message":{"role":"user","content":"fix the bug"}})" + "\n" +
      R"({"type":"assistant","timestamp":")" + day + R"(T12:01:00.000Z","cwd":")" + cwd +
      R"(","message":{"id":"msg-1","model":"claude-opus-4","usage":{"input_tokens":7,"output_tokens":3,"cache_read_input_tokens":13,"cache_creation_input_tokens":17}}})" +
      "\n" + R"({"type":"assistant","timestamp":")" + day + R"(T12:01:30.000Z","cwd":")" + cwd +
      R"(","message":{"id":"msg-1","model":"claude-opus-4","usage":{"input_tokens":7,"output_tokens":19,"cache_read_input_tokens":13,"cache_creation_input_tokens":17}}})" +
      "\n";
  ASSERT_NO_FATAL_FAILURE(give_vtest(lab->home_b(), ".claude/projects/-shop/a.jsonl", transcript));

  Result<void> daemon = lab->start_daemon();
  ASSERT_TRUE(daemon) << daemon.error().text();
  voro_run::Ran added = voro_run::run({"machines", "add", FleetLab::kB, "--name", "vm-b"});
  ASSERT_EQ(added.code, 0) << added.err;
  voro_run::Ran install = voro_run::run({"machines", "install", "vm-b"});
  ASSERT_EQ(install.code, 0) << install.out << install.err << lab->daemon_log();
  const std::vector<machines::Machine> saved = machines::load_machines();
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_TRUE(saved[0].endpoint);
  const std::string endpoint = *saved[0].endpoint;

  // B's rows, under B's identity, once A's keeper holds B's link online.
  std::optional<Json> body;
  const bool arrived = wait_until([&] {
    for (const Json& b : posted()) {
      if (b.is_object() && b.value("machine", "") == endpoint) body = b;
    }
    return body.has_value();
  }, test_support::kPatience);
  ASSERT_TRUE(arrived) << "no rows of B reached the cloud\nA's daemon:\n" << lab->daemon_log() << "\nB's service:\n"
                       << lab->b_daemon_log();
  const Json row = {{"day", day},
                    {"cli", "claude"},
                    {"model", "claude-opus-4"},
                    {"project", "shop"},
                    {"sessions", 1},
                    {"turns", 1},
                    {"active_minutes", 2},
                    {"input_tokens", 7},
                    {"output_tokens", 19},
                    {"cache_read_tokens", 13},
                    {"cache_write_tokens", 17}};
  EXPECT_EQ((*body)["days"], Json::array({row})) << body->dump();
  // B counted them itself, in its own cache; A has no transcript, so no
  // row of A's went, and A's home holds no cache of B's lines.
  EXPECT_TRUE(fs::exists(lab->voro_b() / "usage-cache.bin"));
  Result<std::string> own = net::machine_id();
  ASSERT_TRUE(own);
  for (const Json& b : posted()) EXPECT_EQ(b.value("machine", ""), endpoint) << b.dump();

  // Both pairs are marked once their rows went: the next runs ask B from
  // yesterday on, so its two-day-old row is not sent again.
  const fs::path sent = paths::voro_home() / "usage-sent.json";
  const std::string account = "0b5e2a8c-1f3d-4b6a-9c7e-2d4f6a8b0c1e:";
  EXPECT_TRUE(wait_until([&] {
    const std::string text = read_file(sent);
    return text.find(account + endpoint) != std::string::npos && text.find(account + *own) != std::string::npos;
  }, test_support::kPatience)) << read_file(sent);
  const std::size_t before = posted().size(), runs = fake->count("/v1/me");
  EXPECT_TRUE(wait_until([&] { return fake->count("/v1/me") >= runs + 2; }, test_support::kPatience));
  EXPECT_EQ(posted().size(), before) << "a row older than yesterday went again";
}

}  // namespace
