// This machine's figures for GetStats: /proc/meminfo and /proc/uptime read
// from given texts, the record measured with a home folder that does not
// exist yet (disk 0, still answered), and the JSON form's `load`.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/machines/stats.h"
#include "cli/daemon/session/session.h"
#include "core/json.h"
#include "core/proto/handshake.h"
#include "tests/support/temp_home.h"

namespace {

// Checks the figures at three levels: the text parsers on tables of input, the record measured on
// the running Linux system, and the JSON form of a record filled by hand. The parsers have no
// error result, so unusable text gives 0 and a value past the range gives the largest one. For the
// measured record, VORO_HOME decides which disk is looked at and the sessions put into the daemon
// state decide the count of running agents.
TEST(MachineStats, MeminfoValues) {
  struct Case {
    const char* name;
    std::string text;
    const char* label;
    std::uint64_t bytes;
  };
  // The number counts KiB whether or not a unit follows, so 3 gives 3072. A line that does not
  // parse is passed over and the search goes on: 12a4 is skipped and the later 10 gives 10240. Too
  // large for 64 bits is skipped in the same way, while 18446744073709551615 still fits and only
  // its product with 1024 overflows, which gives the maximum.
  const std::vector<Case> cases = {
      {"kibibytes with the unit word", "MemTotal:       16384 kB\nMemFree: 1 kB\n", "MemTotal:", 16384ull * 1024},
      {"a later label", "MemTotal: 8 kB\nMemAvailable:   4 kB\n", "MemAvailable:", 4096},
      {"no such line", "MemTotal: 8 kB\n", "MemAvailable:", 0},
      {"a letter in the number, a valid line later", "MemTotal: 12a4 kB\nMemTotal: 10 kB\n", "MemTotal:", 10240},
      {"no word, then a word", "MemTotal:\nMemTotal:   \t 3\n", "MemTotal:", 3072},
      {"one plus sign", "MemTotal: +7 kB\n", "MemTotal:", 7168},
      {"only a sign", "MemTotal: +\nMemTotal: -\n", "MemTotal:", 0},
      {"two plus signs", "MemTotal: ++7\n", "MemTotal:", 0},
      {"negative", "MemTotal: -7\n", "MemTotal:", 0},
      {"overflow is skipped", "MemTotal: 99999999999999999999\nMemTotal: 1\n", "MemTotal:", 1024},
      {"past the top once multiplied", "MemTotal: 18446744073709551615\n", "MemTotal:",
       std::numeric_limits<std::uint64_t>::max()},
      {"carriage return and no last line end", "MemFree: 2\r\nMemTotal: 5\r", "MemTotal:", 5120},
      {"label must begin the line", " MemTotal: 5\nXMemTotal: 6\n", "MemTotal:", 0},
      {"empty text", "", "MemTotal:", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(machines::meminfo_value(c.text, c.label), c.bytes);
  }
}

TEST(MachineStats, UptimeValues) {
  struct Case {
    std::string text;
    std::uint64_t seconds;
  };
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  // The whole first word has to be a number, so 12x gives 0. Fractions are cut, not rounded: 0.99
  // gives 0 and 12345.67 gives 12345. Negative values and nan give 0, and what is too large, inf
  // included, gives the top value.
  const std::vector<Case> cases = {
      {"12345.67 54321.00\n", 12345}, {"  0.99 1.00", 0},       {"42", 42},       {"", 0},
      {"   \n", 0},                   {"abc 1.0", 0},           {"12x 1.0", 0},   {"-5.0 1", 0},
      {"nan 1", 0},                   {"1e30 1", kTop},         {"inf", kTop},    {"1e999 1", kTop},
      {"1e-999", 0},                  {"+7.5 1", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(machines::uptime_value(c.text), c.seconds);
  }
}

TEST(MachineStats, AMissingHomeFolderGivesNoDiskAndTheRestStillAnswers) {
  test_support::TempDir dir("voro-stats");
  // The folder is named but never created, so there is nothing to measure the disk by.
  test_support::ScopedEnv home("VORO_HOME", (dir.path() / "not-yet").string());
  auto owned = std::make_shared<vorod::DaemonState>();  // no session at all
  vorod::DaemonState& state = *owned;
  const machines::MachineStats s = machines::stats(state);
  EXPECT_EQ(s.disk_total, 0u);
  EXPECT_EQ(s.disk_free, 0u);
  EXPECT_EQ(s.agents_running, 0u);
  EXPECT_GE(s.cpus, 1u);
  EXPECT_GT(s.mem_total, 0u);  // this is Linux: /proc/meminfo is there
  EXPECT_LE(s.mem_used, s.mem_total);
  EXPECT_GT(s.uptime_secs, 0u);
  EXPECT_EQ(s.os, "linux");
  EXPECT_EQ(s.build, "1000099");
  EXPECT_EQ(s.protocol, proto::kProtocolVersion);

  // Laid over the first setting with the same state: the disk figures now appear, so the home is
  // looked up at each call and not kept from the first.
  test_support::ScopedEnv there("VORO_HOME", dir.path().string());
  const machines::MachineStats measured = machines::stats(state);
  EXPECT_GT(measured.disk_total, 0u);
  EXPECT_LE(measured.disk_free, measured.disk_total);
}

TEST(MachineStats, EndedAndLostSessionsAreNotRunningAgents) {
  test_support::TempHome home;
  auto state = std::make_shared<vorod::DaemonState>();
  auto add = [&](proto::Status status) {
    proto::SessionInfo info;
    // A fresh id for each session keeps them apart in the state, so all of them can be counted.
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::Shell;
    info.status = status;
    info.cols = 40;
    info.rows = 10;
    vorod::insert_session(*state, std::make_shared<vorod::Session>(info));
  };
  add(proto::Status::Exited);
  add(proto::Status::Lost);
  EXPECT_EQ(machines::stats(*state).agents_running, 0u);
  for (proto::Status s : {proto::Status::Starting, proto::Status::Working, proto::Status::NeedsInput,
                          proto::Status::Idle}) {
    add(s);
  }
  // The state now holds six sessions; the Exited and Lost ones from above stay out of the count.
  EXPECT_EQ(machines::stats(*state).agents_running, 4u);
}

TEST(MachineStats, JsonLoadIsTheFloatsShortestTextOrNull) {
  machines::MachineStats s;
  // 0.1f widened to double would print as 0.10000000149011612, so the expected 0.1 shows that the
  // text is made for a float.
  s.load = 0.1f;
  EXPECT_EQ(json::dump(machines::stats_json(s), json::Layout::Compact),
            R"({"name":"","os":"","arch":"","cpus":1,"load":0.1,"mem_total":0,"mem_used":0,"disk_total":0,)"
            R"("disk_free":0,"uptime_secs":0,"agents_running":0,"approvals_open":0,"build":"","protocol":0})");
  // JSON has no form for NaN or infinity, so both become null.
  s.load = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(machines::stats_json(s)["load"], nullptr);
  s.load = std::numeric_limits<float>::infinity();
  EXPECT_EQ(machines::stats_json(s)["load"], nullptr);
}

}  // namespace
