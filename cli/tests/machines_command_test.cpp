// `voro machines`'s own texts: the list's columns and the link lines, and
// the refusal under --machine before any daemon is touched.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/machines.h"
#include "tests/support/temp_home.h"

namespace {

using machines::Link;
using machines::MachineView;

// The name is copied from v.machine.id because the parameter id has already been moved from. Name
// and id are therefore equal unless a test changes one.
MachineView view(std::string id, std::string ssh, std::string via, Link link) {
  MachineView v;
  v.machine.id = std::move(id);
  v.machine.name = v.machine.id;
  v.machine.ssh = std::move(ssh);
  v.via = std::move(via);
  v.link = std::move(link);
  return v;
}

// Times are in milliseconds: offline since now - 65'000 is 65 seconds, shown as 1m 05s. A start
// that lies in the future must read as 0s, where a plain unsigned subtraction would wrap to a huge
// duration.
TEST(MachinesCommand, LinkTexts) {
  const std::uint64_t now = 1'000'000'000;
  struct Case {
    Link link;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Link::Connecting{}, "connecting…"},
      {Link::Online{0}, "connected · 0 sessions"},
      {Link::Mismatch{7}, "another Voro version (protocol 7): `voro machines update vps`"},
      {Link::NotInstalled{}, "Voro not installed: `voro machines install vps`"},
      {Link::Installing{"Sending Voro (12 MB)"}, "Sending Voro (12 MB)…"},
      {Link::Offline{now - 65'000, "the SSH connection dropped"}, "offline for 1m 05s: the SSH connection dropped"},
      {Link::Offline{now + 5'000, "later"}, "offline for 0s: later"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::link_text(c.link, "vps", now), c.text);
}

// The first three columns are padded to 16, 24 and 11 characters, each followed by a space. A
// longer value is not cut but pushes the rest to the right, as the id of 22 characters does.
TEST(MachinesCommand, ColumnsAreMinimumsCountedInCharacters) {
  EXPECT_EQ(cli::machine_line(view("10-77-0-2", "vtest@10.77.0.2", "SSH", Link::NotInstalled{}), 0),
            "10-77-0-2        vtest@10.77.0.2          SSH         Voro not installed: `voro machines install 10-77-0-2`");
  // "büro" is 4 characters but 5 bytes in UTF-8, so padding by bytes would leave this row one
  // space short. An empty ssh destination is shown as "key only".
  EXPECT_EQ(cli::machine_line(view("büro", "", "direct", Link::Online{2}), 0),
            "büro             key only                 direct      connected · 2 sessions");
  EXPECT_EQ(cli::machine_line(view("a-very-long-machine-id", "x", "via relay", Link::Connecting{}), 0),
            "a-very-long-machine-id x                        via relay   connecting…");
}

TEST(MachinesCommand, FindsByIdOrNameExactly) {
  std::vector<MachineView> list = {view("vps", "me@vps", "SSH", Link::Connecting{}),
                                   view("box", "me@box", "SSH", Link::Connecting{})};
  // Gives this entry a name that differs from its id, so the lookup below can succeed only through
  // the name.
  list[1].machine.name = "Build Box";
  EXPECT_EQ(cli::find_machine(list, "Build Box")->id, "box");
  EXPECT_EQ(cli::find_machine(list, "vps")->ssh, "me@vps");
  Result<machines::Machine> none = cli::find_machine(list, "VPS");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no machine VPS in the fleet (see `voro machines`)");
}

TEST(MachinesCommand, RefusesUnderAnotherMachine) {
  test_support::TempHome home;
  // The variable alone marks the process as routed to another machine. The program path passed
  // below does not exist, and the expected error is still the one about the fleet.
  test_support::ScopedEnv routed("VORO_MACHINE", "vps");
  Status done = cli::machines("/nonexistent/voro", std::string("ls"), std::nullopt, std::nullopt);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "machines belong to this computer's fleet: run without --machine");
}

}  // namespace
