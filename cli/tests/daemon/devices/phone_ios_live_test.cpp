// An agent's iPhone through a real daemon on a fakedev Mac: turned on from
// the app's button (one mold, then a clone), off, on again, kept across a
// daemon restart, and gone with the agent.
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/tests/daemon/devices/phone_fixture.h"

namespace {

namespace fs = std::filesystem;
using phone_test::count_of;

// The fake Mac's command log serves here as the evidence: the tests count and read the simctl
// calls the daemon made, beside what the app is shown and what devices.json holds.
class PhoneIosLive : public phone_test::PhoneDaemon {
 protected:
  PhoneIosLive() : PhoneDaemon(false) {}

  // Filters by the first three words and keeps the log's order. Index 3 of a result is thus the
  // first argument after the verb: the name for create, the udid for boot and delete. The log runs
  // from the start of the test, so a count is a total, and a single step is measured as a
  // difference.
  std::vector<std::vector<std::string>> simctl_calls(const std::string& verb) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& argv : mac_.argv_log()) {
      if (argv.size() >= 3 && argv[0] == "xcrun" && argv[1] == "simctl" && argv[2] == verb) out.push_back(argv);
    }
    return out;
  }
};

TEST_F(PhoneIosLive, TurnOnMakesOneMoldThenAClone_AndOffOnBootsTheSameUdid) {
  // Each simulator step spans ticks, so that the app sees every phase.
  mac_.set("sleep_ms", R"({"xcrun": 400})");
  start_daemon();
  const std::string agent = new_session("Phone");
  ASSERT_EQ(36u, agent.size());
  // Watching starts before the button is pressed, because the order checks below need the early
  // phases in the watched text.
  watch();
  voro_run::Ran on = press({agent, "turn-on", "ios"});
  ASSERT_EQ(0, on.code) << on.out << on.err;
  EXPECT_EQ("Text(\"on\")\n", on.out);
  ASSERT_TRUE(test_support::wait_until([&] { return watched().find("\"phase\":\"Live\"") != std::string::npos; }))
      << watched();
  const std::string seen = watched();
  const std::size_t preparing = seen.find("\"preparing\":true");
  // The search starts at the first "preparing":true, so an earlier false cannot be taken for the
  // end of the preparation. If true was never seen, this is npos as well, the largest value, and
  // the comparison with live fails as it should.
  const std::size_t prepared = seen.find("\"preparing\":false", preparing);
  const std::size_t live = seen.find("\"phase\":\"Live\"");
  EXPECT_NE(std::string::npos, seen.find("\"phase\":\"Starting\"")) << seen;
  EXPECT_NE(std::string::npos, preparing) << seen;
  EXPECT_LT(prepared, live) << seen;
  // Searching from live on ties the model name to the running phone, not to an earlier phase.
  EXPECT_NE(std::string::npos, seen.find("\"model\":\"iPhone 16 Pro\"", live)) << seen;

  // One mold created, booted and shut down; then its clone booted.
  const auto created = simctl_calls("create");
  ASSERT_EQ(1u, created.size());
  EXPECT_EQ("Voro \u00b7 molde \u00b7 iPhone 16 Pro", created[0][3]);
  const auto clones = simctl_calls("clone");
  ASSERT_EQ(1u, clones.size());
  // simctl clone takes the source device and then the new name, so the name is the last word.
  EXPECT_EQ("Voro \u00b7 Phone", clones[0].back());
  const std::string logged = log();
  EXPECT_NE(std::string::npos, logged.find("bench: mold of iPhone 16 Pro ready (")) << logged;
  EXPECT_NE(std::string::npos, logged.find("bench: iPhone 16 Pro of " + agent.substr(0, 8) + " cloned (")) << logged;
  EXPECT_NE(std::string::npos, logged.find("bench: device of " + agent.substr(0, 8) + " on in ")) << logged;

  // devices.json in its saved form.
  const std::string mold = "A0B1C2D3-0000-4000-8000-000000000001", clone = "A0B1C2D3-0000-4000-8000-000000000002";
  // The whole text is compared, so key order, indentation and the final newline all count. A
  // golden's key is the device type and the runtime joined by "@"; its value is the mold's udid,
  // while the agent's entry holds the clone's.
  EXPECT_EQ("{\n  \"v\": 1,\n  \"goldens\": {\n    \"com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro@"
            "com.apple.CoreSimulator.SimRuntime.iOS-18-2\": \"" + mold + "\"\n  },\n  \"agents\": {\n    \"" + agent +
                "\": {\n      \"platform\": \"ios\",\n      \"udid\": \"" + clone +
                "\",\n      \"model\": \"com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro\",\n      \"runtime\": "
                "\"com.apple.CoreSimulator.SimRuntime.iOS-18-2\",\n      \"os\": \"iOS 18.2\"\n    }\n  }\n}\n",
            devices_json());

  // A second agent on the same model gets a clone of the same mold.
  const std::string second = new_session("Second");
  voro_run::Ran other = press({second, "turn-on", "ios", "iPhone 16 Pro"});
  ASSERT_EQ(0, other.code) << other.out << other.err;
  // Both counts include the first agent's calls: create stays at 1 and clone goes from 1 to 2.
  EXPECT_EQ(1u, simctl_calls("create").size());
  EXPECT_EQ(2u, simctl_calls("clone").size());

  // Off, then on: the same simulator boots again.
  voro_run::Ran off = press({agent, "turn-off"});
  EXPECT_EQ("Text(\"off\")\n", off.out);
  ASSERT_TRUE(test_support::wait_until([&] { return watched().find("\"phase\":\"Closed\"") != std::string::npos; }));
  // Earlier boots are already in the log, so only the difference of one says anything about the
  // second turn-on.
  const std::size_t boots = simctl_calls("boot").size();
  voro_run::Ran again = press({agent, "turn-on", "ios"});
  EXPECT_EQ("Text(\"on\")\n", again.out);
  const auto all_boots = simctl_calls("boot");
  ASSERT_EQ(boots + 1, all_boots.size());
  EXPECT_EQ(clone, all_boots.back()[3]);
  EXPECT_EQ(1u, simctl_calls("create").size());
}

TEST_F(PhoneIosLive, ARestartAdoptsTheSameIphone_StopShutsItDown_AndRemovalDeletesIt) {
  start_daemon();
  const std::string agent = new_session("Phone");
  ASSERT_EQ(0, press({agent, "turn-on", "ios"}).code);
  const std::string clone = "A0B1C2D3-0000-4000-8000-000000000002";
  ASSERT_TRUE(daemon_->stop());
  daemon_.reset();
  // Taken while no daemon runs, so that entries from this index on belong to the restarted daemon.
  // Adopting the phone must add no create or clone among them.
  const std::size_t starts = mac_.argv_log().size();
  start_daemon();
  watch();
  ASSERT_TRUE(test_support::wait_until([&] { return watched().find("\"id\":\"" + clone + "\"") != std::string::npos; }))
      << watched() << log();
  EXPECT_NE(std::string::npos, watched().find("\"phase\":\"Live\"")) << watched();
  for (std::size_t i = starts; i < mac_.argv_log().size(); ++i) {
    const auto& argv = mac_.argv_log()[i];
    EXPECT_FALSE(argv.size() >= 3 && (argv[2] == "create" || argv[2] == "clone")) << argv[2];
  }
  // Removing the agent deletes its simulator and its device folder.
  // From a terminal of the user's: only the user removes an agent.
  voro_run::OnTerminal removed({"rm", agent});
  ASSERT_EQ(0, removed.exit_code()) << removed.screen();
  // The deletion is waited for, not expected to be complete when the rm command returns.
  ASSERT_TRUE(test_support::wait_until([&] { return simctl_calls("delete").size() == 1; })) << log();
  EXPECT_EQ(clone, simctl_calls("delete")[0][3]);
  EXPECT_TRUE(test_support::wait_until([&] { return devices_json().find(agent) == std::string::npos; }));
  // Checked once, without waiting: the test relies on the folder being gone by the time
  // devices.json no longer names the agent.
  EXPECT_FALSE(fs::exists(paths::voro_home() / "devices" / agent));
  voro_run::Ran late = press({agent, "turn-on", "ios"});
  EXPECT_NE(std::string::npos, late.out.find("The agent no longer exists.")) << late.out << late.err;
}

TEST_F(PhoneIosLive, StopShutsTheSimulatorsDownAndSavesTheTable) {
  start_daemon();
  const std::string agent = new_session("Phone");
  ASSERT_EQ(0, press({agent, "turn-on", "ios"}).code);
  // Making the mold has already shut a simulator down, so the stop is measured from here; the one
  // extra shutdown is the agent's running clone.
  const std::size_t downs = simctl_calls("shutdown").size();
  voro_run::OnTerminal stopped({"stop", "--force"});
  EXPECT_EQ(0, stopped.exit_code()) << stopped.screen();
  // The log and devices.json are read only after the process has ended, when it can add nothing
  // more to either.
  EXPECT_TRUE(daemon_->wait_exit());
  daemon_.reset();
  EXPECT_EQ(downs + 1, simctl_calls("shutdown").size());
  // Unlike a removal, a stop keeps the agent's entry, which the next daemon needs to find the same
  // simulator.
  EXPECT_NE(std::string::npos, devices_json().find(agent));
}

}  // namespace
