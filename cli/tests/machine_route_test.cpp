/*
 * Follows a machine given with -m or --machine from the saved list to the socket a command talks
 * to. The list is read from machines.json in the Voro home, an entry is picked by id or name, and
 * rerouting then puts its id and socket path into the environment. The later tests run the real
 * program and check that no socket appears at the local path, so no daemon was started here. Tests
 * that touch the list on disk create a temporary home first, because the paths depend on it.
 */
#include "cli/machine_route.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "cli/tests/voro_run.h"
#include "core/machines/list.h"
#include "core/paths.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

std::vector<std::string> ids(const std::vector<machines::Machine>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

TEST(LoadMachines, ReadsTheListOrNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::vector<std::string> want;
  };
  // The list loads whole or not at all: one bad entry, or text after the closing bracket, gives an
  // empty result instead of an error. An entry may be an object, where an unknown key such as
  // "future" is ignored, or an array, where seven items load and six do not.
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"empty list", "[] \n", {}},
      {"objects and arrays",
       R"([{"id":"m1","name":"vps","ssh":"u@h","future":1},["m2","lab","",null,"x86_64",5,null]])",
       {"m1", "m2"}},
      {"a repeated key", R"([{"id":"m1","id":"m2","name":"vps","ssh":""}])", {}},
      {"a missing key", R"([{"id":"m1","name":"vps"}])", {}},
      {"a short array", R"([["m2","lab","",null,"x86_64",5]])", {}},
      {"something after the list", "[] []", {}},
      {"not a list", R"({"id":"m1"})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case keeps one case's file from being read by the next.
    test_support::TempHome home;
    if (c.file) home.write("machines.json", *c.file);
    EXPECT_EQ(c.want, ids(machines::load_machines()));
  }
}

// "vps" is the first entry's name and the second one's id. The first entry wins, so list order
// decides and an id has no precedence over a name.
TEST(FindMachine, TakesTheFirstByIdOrNameExactly) {
  std::vector<machines::Machine> list(2);
  list[0].id = "a";
  list[0].name = "vps";
  list[1].id = "vps";
  list[1].name = "b";
  EXPECT_EQ(&list[0], machines::find(list, "vps"));
  EXPECT_EQ(&list[1], machines::find(list, "b"));
  EXPECT_EQ(nullptr, machines::find(list, "VPS"));
  EXPECT_EQ(nullptr, machines::find(list, "vp"));
}

TEST(Reroute, PointsTheProcessAtTheMachine) {
  test_support::TempHome home;
  // reroute changes the environment of the test process itself, so both variables must start unset
  // for the check after the failed call to mean anything.
  test_support::ScopedEnv socket("VORO_SOCKET", std::nullopt);
  test_support::ScopedEnv machine("VORO_MACHINE", std::nullopt);
  home.write("machines.json", R"([{"id":"m1","name":"vps","ssh":""}])");
  auto missing = machine_route::reroute("lab");
  ASSERT_FALSE(missing);
  EXPECT_EQ("no machine lab in the fleet (see `voro machines`)", missing.error().text());
  EXPECT_EQ(nullptr, std::getenv("VORO_MACHINE"));
  // The machine is asked for by name, but the variable and the socket path are both built from its
  // id, m1.
  ASSERT_TRUE(machine_route::reroute("vps"));
  EXPECT_STREQ("m1", std::getenv("VORO_MACHINE"));
  EXPECT_EQ(paths::remote_machine("m1").string(), std::getenv("VORO_SOCKET"));
}

TEST(RerouteCommand, AnUnknownMachineEndsTheCommand) {
  test_support::TempHome home;
  voro_run::Ran ran = voro_run::run({"-m", "nowhere", "ls"});
  EXPECT_EQ(1, ran.code);
  EXPECT_EQ("voro: no machine nowhere in the fleet (see `voro machines`)\n", ran.err);
  EXPECT_FALSE(std::filesystem::exists(paths::socket_path()));
}

TEST(RerouteCommand, ListsTheOtherMachinesSessionsWithoutStartingADaemonHere) {
  test_support::TempHome home;
  home.write("machines.json", R"([{"id":"m1","name":"vps","ssh":""}])");
  // The directory must exist before the fake daemon can create its socket in it.
  std::filesystem::create_directories(home.path() / "machines");
  test_support::FakeDaemon remote(paths::remote_machine("m1"));
  voro_run::Ran ran = voro_run::run({"--machine", "vps"});
  EXPECT_EQ(0, ran.code) << ran.err;
  EXPECT_EQ("No agents. Start one with: voro new \"your task\"\n", ran.out);
  EXPECT_EQ(1u, remote.requests_of<proto::ClientMsg::ListSessions>().size());
  EXPECT_FALSE(std::filesystem::exists(paths::socket_path()));
}

TEST(RerouteCommand, AMachineThatDoesNotAnswerIsNotConnected) {
  test_support::TempHome home;
  home.write("machines.json", R"([{"id":"m1","name":"vps","ssh":""}])");
  // The machine is in the list but nothing listens at its socket path. Only the start of the
  // message is compared, since the reason after it comes from the failed connection.
  voro_run::Ran ran = voro_run::run({"-m", "m1", "ls"});
  EXPECT_EQ(1, ran.code);
  EXPECT_EQ(0u, ran.err.find("voro: the machine m1 is not connected: ")) << ran.err;
  EXPECT_FALSE(std::filesystem::exists(paths::socket_path()));
}

}  // namespace
