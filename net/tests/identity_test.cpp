#include "net/identity.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "net/files.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempHome;
using testing::HasSubstr;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(NetIdentity, PathsFollowTheHomeFolder) {
  TempHome home;
  EXPECT_EQ(net::peers_path(), home.path() / "net" / "peers.json");
  EXPECT_EQ(net::control_path(), home.path() / "net" / "control.sock");
  ScopedEnv other("VORO_HOME", "/x");
  EXPECT_EQ(net::status_path(), fs::path("/x/net/status.json"));
}

TEST(NetIdentity, TheKeyIsMadeOncePrivatelyAndKeepsTheId) {
  TempHome home;
  Result<std::string> first = net::machine_id();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_THAT(*first, testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(*net::machine_id(), *first);
  const fs::path key = home.path() / "secrets" / "machine.key";
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(key.parent_path()), 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);
}

TEST(NetIdentity, ProcessesUsingTheKeyFirstAtOnceAgreeOnIt) {
  TempHome home;
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    const fs::path out = home.path() / ("id" + std::to_string(i));
    const pid_t pid = ::fork();
    if (pid == 0) {
      Result<std::string> id = net::machine_id();
      if (id) std::ofstream(out) << *id;
      ::_exit(id ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string id = *net::machine_id();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(home.read("id" + std::to_string(i)), id);
}

TEST(NetIdentity, TheIdIsTheEd25519PublicKey) {
  // RFC 8032, test 1.
  net::MachineKey key;
  const char seed[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  for (int i = 0; i < 32; ++i) key.secret[i] = static_cast<std::uint8_t>(std::stoi(std::string(seed + 2 * i, 2), nullptr, 16));
  EXPECT_EQ(*net::public_id(key), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST(NetIdentity, AKeyThatDoesNotReadIsNeverReplaced) {
  TempHome home;
  for (int size : {31, 33}) {
    const fs::path key = home.write("secrets/machine.key", std::string(size, 'k'));
    Result<net::MachineKey> read = net::machine_key();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "machine key is corrupted");
    EXPECT_EQ(fs::file_size(key), static_cast<std::uintmax_t>(size));
  }
  fs::remove(home.path() / "secrets" / "machine.key");
  fs::create_directories(home.path() / "secrets" / "machine.key");
  Result<std::string> id = net::machine_id();
  ASSERT_FALSE(id);
  EXPECT_THAT(id.error().text(), testing::StartsWith("could not read the machine key: "));
  EXPECT_TRUE(fs::is_directory(home.path() / "secrets" / "machine.key"));
}

TEST(NetIdentity, WritePrivateMakesTheFolderAndLeavesNoTemporary) {
  TempHome home;
  ASSERT_TRUE(net::write_private(net::peers_path(), "[]"));
  EXPECT_EQ(home.read("net/peers.json"), "[]");
  EXPECT_EQ(mode_of(home.path() / "net"), 0700u);
  EXPECT_EQ(mode_of(net::peers_path()), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path() / "net"), fs::directory_iterator()), 1);
  // A folder in the way fails and keeps it.
  fs::create_directories(net::dials_path());
  EXPECT_FALSE(net::write_private(net::dials_path(), "{}"));
  EXPECT_TRUE(fs::is_directory(net::dials_path()));
}

TEST(NetIdentity, RelayModeFromTheEnvironment) {
  struct Case {
    std::optional<std::string> relay, fallback;
    net::RelayMode expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {false, {}}},
      {"", std::nullopt, {false, {}}},
      {"not a url", std::nullopt, {false, {}}},
      {"ftp://relay.test", std::nullopt, {false, {}}},
      {"https://relay.test", std::nullopt, {true, {"https://relay.test"}}},
      {"http://relay.test:3340", "0", {true, {"http://relay.test:3340"}}},
      {"https://relay.test", "00", {true, {"https://relay.test"}}},
  };
  for (const Case& c : cases) {
    ScopedEnv relay("VORO_RELAY", c.relay);
    ScopedEnv fallback("VORO_RELAY_FALLBACK", c.fallback);
    EXPECT_EQ(net::relay_mode(), c.expected) << c.relay.value_or("(unset)");
  }
}

TEST(NetIdentity, MachineNameIsNeverEmpty) { EXPECT_FALSE(net::machine_name().empty()); }

TEST(NetIdentity, CanonicalEndpoints) {
  const std::string lower(64, 'a');
  EXPECT_EQ(net::canonical_endpoint(std::string(64, 'A')), lower);
  EXPECT_EQ(net::canonical_endpoint(lower), lower);
  EXPECT_FALSE(net::canonical_endpoint(std::string(63, 'a')));
  EXPECT_FALSE(net::canonical_endpoint(std::string(65, 'a')));
  EXPECT_FALSE(net::canonical_endpoint(std::string(63, 'a') + "g"));
  EXPECT_FALSE(net::canonical_endpoint("xyz"));
}

}  // namespace
