// `voro net` and `voro host invite` run as a user runs them, on a fresh home.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/tests/voro_run.h"
#include "net/peers.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempHome;
using testing::HasSubstr;
using testing::MatchesRegex;

// The first `net id` makes the key on a fresh home; the second call has to find that key again, so
// equal output shows that it was saved.
TEST(NetCommand, IdIsStableAndItsKeyPrivate) {
  TempHome home;
  const voro_run::Ran first = voro_run::run({"net", "id"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_THAT(first.out, MatchesRegex("[0-9a-f]{64}\n"));
  // `net` without an action prints the id too.
  EXPECT_EQ(voro_run::run({"net"}).out, first.out);
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / "secrets" / "machine.key").c_str(), &st), 0);
  // The file holds 32 raw bytes, while the printed id is 64 hex digits, two for each of its own 32
  // bytes.
  EXPECT_EQ(st.st_size, 32);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home.path() / "secrets").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(NetCommand, AKeyThatDoesNotReadIsReportedAndKept) {
  TempHome home;
  // One byte short of the 32 that a key has.
  home.write("secrets/machine.key", std::string(31, 'k'));
  const voro_run::Ran short_key = voro_run::run({"net", "id"});
  EXPECT_EQ(short_key.code, 1);
  EXPECT_EQ(short_key.err, "voro: machine key is corrupted\n");
  // A new key in its place would silently give the machine another id, so the damaged file must
  // stay as it was.
  EXPECT_EQ(home.read("secrets/machine.key"), std::string(31, 'k'));
  fs::remove(home.path() / "secrets" / "machine.key");
  // A folder at the key's path makes the read itself fail, which has its own message, apart from a
  // wrong length.
  fs::create_directory(home.path() / "secrets" / "machine.key");
  const voro_run::Ran folder = voro_run::run({"net", "id"});
  EXPECT_EQ(folder.code, 1);
  EXPECT_THAT(folder.err, testing::StartsWith("voro: could not read the machine key: "));
  EXPECT_TRUE(fs::is_directory(home.path() / "secrets" / "machine.key"));
}

TEST(NetCommand, AllowListAndRemove) {
  TempHome home;
  // The key is allowed in capitals below and listed in lowercase.
  const std::string key(64, 'a');
  EXPECT_EQ(voro_run::run({"net", "peers"}).out, "nobody paired yet; `voro host invite` generates an invite\n");
  const voro_run::Ran allowed = voro_run::run({"net", "allow", std::string(64, 'A'), "--name", "lab", "--limited"});
  ASSERT_EQ(allowed.code, 0) << allowed.err;
  EXPECT_EQ(allowed.out, "lab can connect, within the stations' policies\n");
  EXPECT_EQ(voro_run::run({"net", "peers"}).out,
            "lab                      machine    limited   " + key + "\n");
  // A refused key must leave the saved list the same byte for byte.
  const std::string before = home.read("net/peers.json");
  const voro_run::Ran invalid = voro_run::run({"net", "allow", "xyz"});
  EXPECT_EQ(invalid.code, 1);
  EXPECT_EQ(invalid.err, "voro: invalid key: xyz\n");
  EXPECT_EQ(home.read("net/peers.json"), before);
  // Without `--name` the reply shows the key itself, and without `--limited` the entry is listed
  // as a computer with full access.
  const voro_run::Ran unnamed = voro_run::run({"net", "allow", std::string(64, 'b')});
  EXPECT_EQ(unnamed.out, std::string(64, 'b') + " can connect\n");
  EXPECT_THAT(voro_run::run({"net", "peers"}).out, HasSubstr("unnamed                  computer   full"));

  // `rm` is the same action as `remove`, so the second call finds the name already gone and says
  // so on the standard output.
  EXPECT_EQ(voro_run::run({"net", "remove", "lab"}).out, "lab can no longer connect here\n");
  EXPECT_EQ(voro_run::run({"net", "rm", "lab"}).out, "lab was not on the list\n");
  EXPECT_EQ(voro_run::run({"net", "allow"}).err,
            "voro: missing the key (the output of `voro net id` on the other end)\n");
  EXPECT_EQ(voro_run::run({"net", "rm"}).err, "voro: missing the key or name\n");
  EXPECT_EQ(voro_run::run({"net", "up"}).err, "voro: unknown action: up (use id, peers, allow or remove)\n");
}

TEST(NetCommand, HostInviteMakesASingleUseLinkWithItsCode) {
  TempHome home;
  const voro_run::Ran ran = voro_run::run({"host", "invite"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  const std::string head =
      "In the Voro app: Machines \u203a Add \u203a paste the invite (valid for 15 minutes, single use):\n\n";
  ASSERT_THAT(ran.out, testing::StartsWith(head));
  const std::string rest = ran.out.substr(head.size());
  const std::string link = rest.substr(0, rest.find('\n'));
  // 43 characters of the URL-safe base64 alphabet are what 32 bytes take without padding: 256 bits
  // at 6 bits a character, rounded up.
  EXPECT_THAT(link, MatchesRegex("voro://par\\?m=[0-9a-f]{64}&s=[A-Za-z0-9_-]{43}"));
  EXPECT_THAT(rest.substr(link.size()), testing::StartsWith("\n\n"));
  EXPECT_GT(rest.size(), link.size() + 200);  // the QR code follows
  EXPECT_EQ(link.substr(13, 64), voro_run::run({"net", "id"}).out.substr(0, 64));
  const std::string invites = home.read("net/invites.json");
  EXPECT_EQ(invites.find('\n'), std::string::npos);
  const std::string secret = link.substr(link.find("&s=") + 3);
  // The secret from the printed link is used up here in the test's own process, against the invite
  // that the command saved; the second use must fail.
  EXPECT_TRUE(net::consume_invite(secret));
  EXPECT_FALSE(net::consume_invite(secret));
}

}  // namespace
