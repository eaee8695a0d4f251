/*
 * Checks the records a machine keeps of its peers, invites and dials, through the public calls and
 * through the raw JSON they leave on disk. Tests that touch disk begin with a TempHome, so they
 * start from no files, and several compare a file's text before and after a call to show what a
 * failure leaves behind. Invite tests follow one secret from the link that create_invite returns
 * to the consume_invite call that spends it. The last test does this across forked processes,
 * which share only files: makers publish secrets in theirs, and the consumer returns its counts in
 * a report.
 */
#include "net/peers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/proto/codec.h"
#include "net/files.h"
#include "net/identity.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test_support::TempHome;
using testing::HasSubstr;

// Holds letters as well as digits, so upper-casing it gives a different string for the same key.
const std::string kKey = "ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12";

// The link must carry its secret last: everything after the three characters "&s=" is returned.
std::string secret_of(const std::string& link) { return link.substr(link.find("&s=") + 3); }

TEST(NetPeers, AddStoresTheKeyInLowerCaseOnceAtTheEnd) {
  TempHome home;
  std::string upper = kKey;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(net::add_peer(upper, "lab", net::PeerKind::machine, false));
  ASSERT_TRUE(net::add_peer(std::string(64, 'c'), "other", net::PeerKind::device, true));
  // The first key again, in lower case. It replaces the "lab" entry and goes to the end, so two
  // peers remain and "other" moves to the front.
  ASSERT_TRUE(net::add_peer(kKey, "lab2", net::PeerKind::phone, true));
  const std::vector<net::Peer> peers = net::read_peers();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].name, "other");
  EXPECT_EQ(peers[1].endpoint, kKey);
  EXPECT_EQ(peers[1].name, "lab2");
  EXPECT_GT(peers[1].added_at, 0u);
}

TEST(NetPeers, AnInvalidKeyLeavesTheFileAlone) {
  TempHome home;
  ASSERT_TRUE(net::add_peer(kKey, "lab", net::PeerKind::device, true));
  const std::string before = home.read("net/peers.json");
  Result<void> added = net::add_peer("xyz", "x", net::PeerKind::device, true);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text(), "invalid key: xyz");
  EXPECT_EQ(home.read("net/peers.json"), before);
}

TEST(NetPeers, ForgetRemovesByNameOrKeyAndRewritesAnyway) {
  TempHome home;
  ASSERT_TRUE(net::add_peer(kKey, "twin", net::PeerKind::device, true));
  ASSERT_TRUE(net::add_peer(std::string(64, 'c'), "twin", net::PeerKind::device, true));
  ASSERT_TRUE(net::add_peer(std::string(64, 'd'), "keep", net::PeerKind::device, true));
  // The star unwraps the Result; the bool inside says whether a peer was removed. One call drops
  // both peers named "twin", which leaves only the "d" key for the next call.
  EXPECT_TRUE(*net::forget_peer("twin"));
  EXPECT_TRUE(*net::forget_peer(std::string(64, 'd')));
  home.write("net/peers.json", "not json");
  // A damaged file counts as an empty list, so nothing matches, yet the file is still written back
  // as valid JSON.
  EXPECT_FALSE(*net::forget_peer("nobody"));
  EXPECT_EQ(home.read("net/peers.json"), "[]");
}

TEST(NetPeers, AnInviteOpensOnceAndAnExpiredOneNever) {
  TempHome home;
  Result<std::string> link = net::create_invite(std::chrono::minutes(15));
  ASSERT_TRUE(link) << link.error().text();
  EXPECT_THAT(*link, testing::MatchesRegex("voro://par\\?m=[0-9a-f]{64}&s=[A-Za-z0-9_-]{43}"));
  const std::string invites = home.read("net/invites.json");
  EXPECT_EQ(invites.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(invites.find(secret_of(*link)), std::string::npos);  // only its hash is kept

  const std::string other = secret_of(*net::create_invite(std::chrono::minutes(15)));
  // A lifetime of zero has run out by the time anything can read the invite.
  const std::string expired = secret_of(*net::create_invite(milliseconds(0)));
  EXPECT_FALSE(net::consume_invite("wrong"));
  // Three invites were made and none was spent, yet two remain: the expired one has already been
  // dropped, and a wrong secret costs the live ones nothing.
  EXPECT_EQ(proto::from_json_text<std::vector<net::Invite>>(home.read("net/invites.json"))->size(), 2u);
  EXPECT_TRUE(net::consume_invite(secret_of(*link)));
  EXPECT_FALSE(net::consume_invite(secret_of(*link)));
  EXPECT_FALSE(net::consume_invite(expired));
  EXPECT_TRUE(net::consume_invite(other));
  EXPECT_EQ(home.read("net/invites.json"), "[]");
}

TEST(NetPeers, InviteLinks) {
  struct Case {
    std::string link;
    std::optional<net::InviteLink> expected;
  };
  // Parameters may come in any order, unknown ones are skipped and the last duplicate wins. Only
  // the first "=" splits a pair, so "m=a&s=b=c&m=z" gives "z" and "b=c". Values are not
  // percent-decoded and may be empty, but both names must be present, each with its "=".
  const Case cases[] = {
      {"voro://par?m=a&s=b", net::InviteLink{"a", "b"}},
      {"voro://par?s=b&x=1&m=a", net::InviteLink{"a", "b"}},
      {"voro://par?m=a&s=b=c&m=z", net::InviteLink{"z", "b=c"}},
      {"voro://par?m=&s=", net::InviteLink{"", ""}},
      {"voro://par?m=a&s=%41", net::InviteLink{"a", "%41"}},
      {"VORO://par?m=a&s=b", std::nullopt},
      {" voro://par?m=a&s=b", std::nullopt},
      {"voro://par?m=a", std::nullopt},
      {"voro://par?mm=a&s=b", std::nullopt},
      {"voro://par?m=a&secret=b", std::nullopt},
      {"voro://par?m&s=b", std::nullopt},
      {"voro://par", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(net::parse_invite_link(c.link), c.expected) << c.link;
}

TEST(NetPeers, JoinChecksTheLinkFirst) {
  TempHome home;
  Result<net::Joined> bad = net::join("voro://par?m=a", "me", net::PeerKind::device);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid invite link (expected voro://par?m=\u2026&s=\u2026)");
  Result<net::Joined> bad_key = net::join("voro://par?m=a&s=b", "me", net::PeerKind::device);
  // The link parses, since any text will do for m there; the key check comes after and turns down
  // "a".
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().text(), "invalid key: a");
  // No default relay exists: without VORO_RELAY the dial fails at once.
  Result<net::Joined> no_relay =
      net::join("voro://par?m=" + std::string(64, 'a') + "&s=b", "me", net::PeerKind::device);
  ASSERT_FALSE(no_relay);
  EXPECT_EQ(no_relay.error().text(), "no relay is configured (VORO_RELAY)");
}

TEST(NetPeers, DialsReadEmptyWhenDamagedAndRoundTrip) {
  TempHome home;
  EXPECT_EQ(net::read_dials(), net::Dials{});
  home.write("net/dials.json", "{\"machines\":[{}]}");
  // One entry without its fields makes the whole file read as empty, not just that entry.
  EXPECT_EQ(net::read_dials(), net::Dials{});
  net::Dials dials{{{"vps", kKey, std::nullopt, "/run/vps.sock"}}, {{"vps", kKey, 3000, 43000}}};
  ASSERT_TRUE(net::save_dials(dials));
  EXPECT_EQ(net::read_dials(), dials);
  // The byte 0xff never occurs in UTF-8, so this path cannot be written as JSON text. The save
  // must fail before it touches the file already there.
  dials.machines[0].socket = "/run/\xff";
  const std::string before = home.read("net/dials.json");
  EXPECT_FALSE(net::save_dials(dials));
  EXPECT_EQ(home.read("net/dials.json"), before);
}

// Runs `body` in a child process; its exit code is what it returns.
pid_t in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // Leaving by _exit keeps the child from returning into the test, where it would run the parent's
  // remaining checks and destructors.
  if (pid == 0) ::_exit(body());
  return pid;
}

// A child killed by a signal gives -1, so a crash is not taken for a clean exit.
int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that does not exist yet gives an empty list, so the consumer may look before a maker has
// written anything.
std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.size() == 43) out.push_back(line);  // a line still being written is taken next time
  }
  return out;
}

TEST(NetPeers, InvitesMadeAndConsumedByFiveProcessesAtOnceAreNeverLostNorOpenedTwice) {
  TempHome home;
  ASSERT_TRUE(net::machine_id());  // one key for all of them
  // The product, 200, is the first number expected in the report below.
  constexpr int kMakers = 4, kEach = 50;
  std::vector<pid_t> makers;
  for (int m = 0; m < kMakers; ++m) {
    const fs::path out = home.path() / ("made" + std::to_string(m));
    makers.push_back(in_child([out] {
      for (int i = 0; i < kEach; ++i) {
        Result<std::string> link = net::create_invite(std::chrono::minutes(15));
        if (!link) return 2;
        // Published only after create_invite has returned, so a secret the consumer can see is
        // already stored. A refusal on its first use therefore means the invite was lost.
        std::ofstream(out, std::ios::app) << secret_of(*link) << "\n" << std::flush;
      }
      return 0;
    }));
  }
  const fs::path report = home.path() / "report";
  const pid_t consumer = in_child([&] {
    std::set<std::string> seen;
    int twice = 0, refused = 0;
    // Bounds the wait, so a maker that stops early shows up as a low count instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (seen.size() < kMakers * kEach && std::chrono::steady_clock::now() < deadline) {
      for (int m = 0; m < kMakers; ++m) {
        for (const std::string& secret : lines_of(home.path() / ("made" + std::to_string(m)))) {
          // Each pass reads the files from the start again; only secrets not met before go on to
          // the two calls below, the first of which must succeed and the second fail.
          if (!seen.insert(secret).second) continue;
          if (!net::consume_invite(secret)) ++refused;
          if (net::consume_invite(secret)) ++twice;
        }
      }
    }
    // The counters live in the child's copy of memory, so a file carries them to the parent, which
    // reads it once the child has exited.
    std::ofstream(report) << seen.size() << " " << refused << " " << twice;
    return 0;
  });
  for (pid_t m : makers) EXPECT_EQ(exit_code(m), 0);
  EXPECT_EQ(exit_code(consumer), 0);
  EXPECT_EQ(home.read("report"), "200 0 0");  // seen, refused (lost), opened twice
  EXPECT_EQ(home.read("net/invites.json"), "[]");
}

}  // namespace
