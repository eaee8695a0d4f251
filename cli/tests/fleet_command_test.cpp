// The texts of `voro port` and `voro fleet` that need no daemon: reading
// port@machine with its refusals, and the rows of the fleet map.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/fleet.h"
#include "tests/support/lang.h"

namespace {

TEST(PortCommand, ReadsPortAtMachine) {
  struct Case {
    std::string text;
    std::string outcome;  // "<port> <machine>" or the error text
  };
  const std::vector<Case> cases = {
      {"3000@vps", "3000 vps"},
      {"+3000@vps", "3000 vps"},
      {"8000@me@vps", "8000 me@vps"},
      {"65535@a", "65535 a"},
      {"0@a", "0 a"},
      {"3000", "use port@machine, like 3000@vps"},
      {"", "use port@machine, like 3000@vps"},
      {"70000@vm-c", "invalid port: 70000: number too large to fit in target type"},
      {"@vm-c", "invalid port: : cannot parse integer from empty string"},
      {"30x0@vm-c", "invalid port: 30x0: invalid digit found in string"},
      {"-1@vm-c", "invalid port: -1: invalid digit found in string"},
      {"+@vm-c", "invalid port: +: invalid digit found in string"},
      {"99999999999999999999999@vm-c", "invalid port: 99999999999999999999999: number too large to fit in target type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = cli::port_target(c.text);
    const std::string outcome = got ? std::to_string(got->first) + " " + got->second : got.error().text();
    EXPECT_EQ(outcome, c.outcome);
  }
  EXPECT_EQ(test_support::in_lang(i18n::Lang::Es, [] { return cli::port_target("70000@vps").error().text(); }),
            "puerto no válido: 70000: el número es demasiado grande para el tipo de destino");
}

TEST(FleetCommand, RowsWithAndWithoutFigures) {
  machines::MachineStats s;
  s.cpus = 8;
  s.load = 0.5f;
  s.mem_used = 8'589'934'592;
  s.mem_total = 17'179'869'184;
  s.disk_free = 120'049'999'999;
  s.agents_running = 2;
  s.approvals_open = 1;
  EXPECT_EQ(cli::fleet_row("box (this one)", "here", s),
            "box (this one)         here                               load 0.50/8 · memory 8.6 GB/17.2 GB · "
            "disk free 120.0 GB · 2 agents · 1 approvals");
  EXPECT_EQ(cli::fleet_row("vm-c", "SSH · offline for 3s: ssh: connect to host vm-c port 22: Connection refused",
                           std::nullopt),
            "vm-c                   SSH · offline for 3s: ssh: connect to host vm-c port 22: Connection refused");
  // Widths are minimums counted in characters.
  EXPECT_EQ(cli::fleet_row("büro-and-a-much-longer-name", "network · connecting…", std::nullopt),
            "büro-and-a-much-longer-name network · connecting…");
}

}  // namespace
