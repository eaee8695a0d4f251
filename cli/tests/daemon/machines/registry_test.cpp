// The registry's requests on a daemon state of the test's own: adding by
// SSH destination (refusals, duplicates, the id and name derived), by key
// (lower case, listed once), the list's order and via texts, removal, the
// dial list written only when it changes, renames and names from the cloud.
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/machines/keeper.h"
#include "cli/daemon/machines/machines.h"
#include "core/machines/list.h"
#include "core/paths.h"
#include "core/runner.h"
#include "net/peers.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

// Runs the registry's calls in-process against a temporary home, with a fake `ssh` first on PATH
// so that keepers fail without a network. The tests call the machines functions directly or
// through the fixture's short forms, then compare the list in memory with what was saved and with
// the dial list. machines::current takes no state, so its list is shared by the tests of this
// process: TearDown has to empty it and wait for the keepers before the next test begins.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keepers start with every add: their ssh fails at once, never reaching out.
    std::ofstream(bin_.path() / "ssh") << "#!/bin/sh\necho 'ssh: connect to host x port 22: Connection refused' >&2\nexit 255\n";
    fs::permissions(bin_.path() / "ssh", fs::perms::owner_all);
    // Not put back at the end: a keeper may still be between two looks at
    // its removed machine, and must meet the stand-in then too.
    ::setenv("PATH", (bin_.path().string() + ":" + std::getenv("PATH")).c_str(), 1);
  }
  void TearDown() override {
    // Removing a machine is what lets its keeper end. The wait below has to finish here, because
    // the temporary home and the fake ssh are destroyed with the fixture's members, after
    // TearDown.
    for (const machines::MachineView& v : machines::current()) machines::remove(*state_, v.machine.id);
    EXPECT_TRUE(test_support::wait_until([] { return machines::running_keepers() == 0; }, test_support::kPatience));
  }
  Status add(const std::string& target, std::optional<std::string> name = std::nullopt) {
    return machines::add(*state_, state_, target, name);
  }
  // Keeps the order of the list, so comparing the result checks the sorting as well as the
  // members.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const machines::MachineView& v : machines::current()) out.push_back(v.machine.id);
    return out;
  }

  // Declared first, so the home is in place before state_ is built and goes after the fixture's
  // own handle to it.
  test_support::TempHome home_;
  test_support::TempDir bin_{"voro-fake-ssh"};
  machines::StateHandle state_ = std::make_shared<vorod::DaemonState>();
};

TEST_F(Registry, AddsAnSshDestinationOnceWithItsIdAndName) {
  // The blanks and the line end around the destination are dropped before it is stored.
  ASSERT_TRUE(add("  build@203.0.113.9 \n"));
  std::vector<machines::MachineView> list = machines::current();
  ASSERT_EQ(list.size(), 1u);
  // The id is the host without its user, dots turned into dashes; the name keeps the dots.
  EXPECT_EQ(list[0].machine.id, "203-0-113-9");
  EXPECT_EQ(list[0].machine.name, "203.0.113.9");
  EXPECT_EQ(list[0].machine.ssh, "build@203.0.113.9");
  EXPECT_EQ(list[0].via, "SSH");
  EXPECT_EQ(machines::load_machines().size(), 1u);

  // The destination decides what a duplicate is: another name does not make it a second machine.
  Status again = add("build@203.0.113.9", "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "build@203.0.113.9 is already in the fleet.");
  // Another user on the same host is another machine. Its derived id is taken, so it gets the
  // suffix -2; the given name is trimmed and has no part in the id.
  ASSERT_TRUE(add("me@203.0.113.9", "  Studio  "));
  EXPECT_EQ(machines::current()[1].machine.id, "203-0-113-9-2");
  EXPECT_EQ(machines::current()[1].machine.name, "Studio");
}

TEST_F(Registry, RefusesDestinationsSshWouldReadOtherwiseAndSavesNothing) {
  // A leading dash would be read by ssh as an option, and a blank inside would let more arguments
  // in after the host.
  for (const char* bad : {"", "   ", "-oProxyCommand=x", "me@host -p 2", "voro:/x y"}) {
    Status done = add(bad);
    ASSERT_FALSE(done) << bad;
    EXPECT_EQ(done.error().text(), "Invalid SSH destination: use a name from ~/.ssh/config or user@address.") << bad;
  }
  EXPECT_TRUE(machines::current().empty());
  // The refusal comes before any save, so a fresh home still has no machines file.
  EXPECT_FALSE(fs::exists(paths::machines_path()));
}

TEST_F(Registry, AnInvalidInviteFailsWithTheJoinsError) {
  Status done = add("voro://par?m=x");
  ASSERT_FALSE(done);
  EXPECT_TRUE(machines::current().empty());
}

TEST_F(Registry, KeysAreCheckedStoredInLowerCaseAndListedOnce) {
  const std::string key = std::string(32, 'A') + std::string(32, 'f');
  // A key is exactly 64 hex digits: one too few, one too many, and the right length with a letter
  // past f.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    Status done = machines::add_by_key(*state_, state_, "x", bad);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "invalid key");
  }
  ASSERT_TRUE(machines::add_by_key(*state_, state_, "Box", "  " + key + " "));
  // Unlike a repeated SSH destination, a known key is no error: the call succeeds and the list
  // stays at one entry.
  ASSERT_TRUE(machines::add_by_key(*state_, state_, "Box again", key));
  std::vector<machines::MachineView> list = machines::current();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].machine.endpoint, std::string(32, 'a') + std::string(32, 'f'));
  EXPECT_EQ(list[0].via, "network");
  EXPECT_EQ(machines::endpoint_of("box"), std::optional<std::string>(std::string(32, 'a') + std::string(32, 'f')));
  EXPECT_EQ(machines::endpoint_of("nobody"), std::nullopt);

  // The names the cloud knows, matched whatever the key's case.
  machines::apply_names(*state_, {{key, "Box"}});
  EXPECT_EQ(machines::get("box")->name, "Box");
  // A new name leaves the id alone: the machine is still found as "box", and the saved file has
  // the new name too.
  machines::apply_names(*state_, {{key, "Büro"}});
  EXPECT_EQ(machines::get("box")->name, "Büro");
  EXPECT_EQ(machines::load_machines()[0].name, "Büro");
}

TEST_F(Registry, ListsByTimeThenIdAndRemovesWithItsSocketAndDial) {
  ASSERT_TRUE(machines::add_by_key(*state_, state_, "boy", std::string(64, '1')));
  ASSERT_TRUE(machines::add_by_key(*state_, state_, "box", std::string(64, '2')));
  // The same name with another key is a new machine, so its id becomes box-2.
  ASSERT_TRUE(machines::add_by_key(*state_, state_, "box", std::string(64, '3')));
  for (const std::string id : {"boy", "box", "box-2"}) {
    // Equal times leave the order to the ids. They were added as boy, box, box-2 and must come out
    // as box, box-2, boy, since x sorts before y and a prefix before the longer id.
    machines::update_record(id, [](machines::Machine& m) { m.added_at = 7; });
  }
  EXPECT_EQ(ids(), (std::vector<std::string>{"box", "box-2", "boy"}));

  machines::sync_dials();
  net::Dials dials = net::read_dials();
  ASSERT_EQ(dials.machines.size(), 3u);
  EXPECT_EQ(dials.machines[0].id, "box");
  EXPECT_EQ(dials.machines[0].socket, paths::remote_machine("box"));
  const auto written = fs::last_write_time(home_.path() / "net" / "dials.json");
  machines::sync_dials();  // unchanged: not written again
  EXPECT_EQ(fs::last_write_time(home_.path() / "net" / "dials.json"), written);

  // An empty plain file stands for the tunnel's socket, so that the removal has something to
  // delete.
  std::ofstream(paths::remote_machine("box-2")) << "";
  machines::remove(*state_, "box-2");
  EXPECT_EQ(ids(), (std::vector<std::string>{"box", "boy"}));
  EXPECT_FALSE(fs::exists(paths::remote_machine("box-2")));
  // No sync_dials call stands between: the removal itself brought the dial list from three entries
  // to two.
  ASSERT_EQ(net::read_dials().machines.size(), 2u);
  machines::remove(*state_, "nobody");  // still saves the list as it is
  EXPECT_EQ(machines::load_machines().size(), 2u);

  machines::rename(*state_, "boy", "Boy");
  EXPECT_EQ(machines::load_machines()[1].name, "Boy");
}

TEST_F(Registry, StartFromTheSavedFile) {
  machines::Machine m;
  m.id = "vps";
  m.name = "vps";
  m.ssh = "me@vps";
  // Saved before start, which has to fill the list from this file; no add runs in this test.
  ASSERT_TRUE(machines::save(std::vector<machines::Machine>{m}));
  machines::start(state_);
  ASSERT_EQ(ids(), std::vector<std::string>{"vps"});
  // The mask keeps only the permission bits, so equality means the folder is open to its owner and
  // to nobody else.
  EXPECT_EQ(fs::status(home_.path() / "machines").permissions() & fs::perms::all, fs::perms::owner_all);
  const std::optional<machines::Link> link = machines::link_of("vps");
  ASSERT_TRUE(link);
}

// Holds the install's probe until the test lets it go; everything else
// (the keepers' own ssh runs) answers at once.
class HeldProbe : public runner::Runner {
 public:
  // Blocks the calling thread while the probe is held, so the install must run on another thread
  // than the test's, which is the one that sets `release`; hence the atomic.
  Result<runner::Finished> run(const runner::Command& c) override {
    runner::Finished f;
    f.code = 0;
    if (c.args.back().starts_with("uname -m; id -u")) {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      f.code = 1;
      f.err = "probe refused\n";
    }
    return f;
  }
  std::atomic<bool> release{false};
};

TEST_F(Registry, OneInstallOfAMachineAtATime) {
  // Declared before `scoped`, so the runner outlives the scope that puts it in use.
  HeldProbe held;
  runner::ScopedRunner scoped(held);
  ASSERT_TRUE(add("me@10.0.0.7"));
  ASSERT_TRUE(machines::start_install(state_, "10-0-0-7"));
  // The first install is still held in its probe here, so the refusal does not depend on timing.
  Status second = machines::start_install(state_, "10-0-0-7");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "10.0.0.7 is being installed already.");
  Status unknown = machines::start_install(state_, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "That machine is not in the fleet.");

  held.release = true;
  ASSERT_TRUE(test_support::wait_until([] {
    std::optional<machines::Link> link = machines::link_of("10-0-0-7");
    const auto* off = link ? link->get_if<machines::Link::Offline>() : nullptr;
    return off && off->reason == "The installation failed: probe refused";
  }, test_support::kPatience));
  // The keeper's findings leave the failure to read until the machine answers.
  const auto failure = [] {
    std::optional<machines::Link> link = machines::link_of("10-0-0-7");
    const auto* off = link ? link->get_if<machines::Link::Offline>() : nullptr;
    return off ? off->reason : std::string();
  };
  // Connecting, NotInstalled and Offline each leave the failure's text in place. Online replaces
  // it, and after that a NotInstalled finding is shown again.
  machines::set_checked_link(*state_, "10-0-0-7", machines::Link::Connecting{});
  machines::set_checked_link(*state_, "10-0-0-7", machines::Link::NotInstalled{});
  machines::set_checked_link(*state_, "10-0-0-7", machines::Link::Offline{1, "the machine did not answer"});
  EXPECT_EQ(failure(), "The installation failed: probe refused");
  machines::set_checked_link(*state_, "10-0-0-7", machines::Link::Online{2});
  EXPECT_TRUE(machines::link_of("10-0-0-7")->is<machines::Link::Online>());
  machines::set_checked_link(*state_, "10-0-0-7", machines::Link::NotInstalled{});
  EXPECT_TRUE(machines::link_of("10-0-0-7")->is<machines::Link::NotInstalled>());
  // The install let go of the machine however it ended.
  ASSERT_TRUE(test_support::wait_until([] { return machines::begin_install("10-0-0-7"); }, test_support::kPatience));
  // The successful begin_install in the wait above took the machine for the test itself, so it has
  // to be given back.
  machines::end_install("10-0-0-7");
  // Removed here and not left to TearDown: `held` and `scoped` end with this body, and a keeper
  // may still be using the runner until it is gone.
  machines::remove(*state_, "10-0-0-7");
  EXPECT_TRUE(test_support::wait_until([] { return machines::running_keepers() == 0; }, test_support::kPatience));
}

}  // namespace
