// The phone socket of a daemon hosted in this process: who is let in, the
// refusals the log says, the frames' limits, the hello, and that connections
// leave nothing behind.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/tests/daemon/companion/hosted.h"
#include "net/peers.h"
#include "tests/support/phone_client.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using companion_test::HostedDaemon;
using Json = nlohmann::ordered_json;
using test_support::kPatience;
using test_support::PhoneClient;
using test_support::wait_until;

using companion_test::kPixel;
using companion_test::kStranger;
using companion_test::kTablet;

// Drives the phone socket as clients would: a test opens a connection, sends an identification
// frame and mostly a hello, then looks at the answers, the close or the daemon's log. The daemon
// and its log are shared by the tests, so a test that looks for a log line notes the log's size
// before it connects and searches only what was added since. The identification comes first and
// the hello second; the cases vary who identifies, from which process, and with what bytes. The
// last test compares counts read from /proc before and after many connections.
HostedDaemon& daemon() { return HostedDaemon::get(); }

using companion_test::logged;
using companion_test::phone;

TEST(CompanionLink, ThePhoneSocketIsTheOwnersOnly) {
  struct stat st {};
  ASSERT_EQ(0, ::stat(daemon().socket().c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

// The object names its fields and may carry a key the daemon does not know ("extra"); the array
// gives the same four values by position: endpoint, name, kind, full.
TEST(CompanionLink, APairedPhoneInFullIsServedInEitherForm) {
  struct Case {
    const char* name;
    Json identification;
  };
  const Case cases[] = {
      {"object", Json{{"endpoint", kPixel}, {"name", "Pixel"}, {"kind", "phone"}, {"full", true}, {"extra", 1}}},
      {"array", Json::array({kPixel, "Pixel", "phone", true})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases expect the same line, so the start is taken anew each time; otherwise the first
    // case's line would satisfy the second.
    const std::size_t from = test_support::daemon_log_size();
    PhoneClient p = phone();
    // Binary frames before the identification and the hello are passed over.
    ASSERT_TRUE(p.send_binary(Json{{"k", "noise"}}, "xyz"));
    ASSERT_TRUE(p.send_json(c.identification));
    ASSERT_TRUE(p.send_binary(Json{{"k", "noise"}}, ""));
    ASSERT_TRUE(p.hello());
    EXPECT_TRUE(logged(from, "Pixel connected through the phone"));
  }
}

// Being served takes a paired endpoint, "full" in the identification and "full" in the stored
// peer. Each row breaks one of these, and the log line is the same for all three, built from the
// name that was sent.
TEST(CompanionLink, RefusalsAreLoggedAndClose) {
  struct Case {
    const char* name;
    std::string endpoint;
    std::string shown;
    bool full;
  };
  const Case cases[] = {
      {"the node says not in full", kPixel, "Pixel", false},
      {"not paired", kStranger, "Stranger", true},
      {"paired, the node says full, stored not full", kTablet, "Tablet", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t from = test_support::daemon_log_size();
    PhoneClient p = phone();
    ASSERT_TRUE(p.identify(c.endpoint, c.shown, "phone", c.full));
    EXPECT_TRUE(p.ends());
    EXPECT_TRUE(logged(from, "phone: " + c.shown + " cannot use Voro on the phone here"));
  }
}

// The identification is that of a paired phone, so the refusal can come only from the connecting
// process. connect_direct connects from this test's own process, which is not the published node
// in either row.
TEST(CompanionLink, AConnectionFromAnotherProcessIsRefused) {
  HostedDaemon& d = daemon();
  struct Case {
    const char* name;
    pid_t node;  // published before this process connects
  };
  const Case cases[] = {{"a node runs", 1}, {"no node runs", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.publish_node(c.node);
    const std::size_t from = test_support::daemon_log_size();
    Result<PhoneClient> p = PhoneClient::connect_direct(d.socket());
    ASSERT_TRUE(p) << p.error().text();
    ASSERT_TRUE(p->identify(kPixel, "Pixel"));
    EXPECT_TRUE(p->ends());
    // The pid in the line is the connecting process's own, here this one: for pid 4321 it ends in
    // "(pid Some(4321))".
    EXPECT_TRUE(logged(from, "phone: connection to the phone socket that did not come from the Voro network (pid Some(" +
                                 std::to_string(::getpid()) + "))"));
  }
}

// A frame is a four-byte length, highest byte first, then one byte for the kind, then the payload.
// Kind 0 carries JSON and kind 1 binary; the length counts the payload alone.
TEST(CompanionLink, FramesUpToTheLimitAreReadAndBrokenOnesRefused) {
  daemon();
  {
    // 16 MiB of payload exactly: read whole (and passed over) before the
    // identification.
    const std::size_t from = test_support::daemon_log_size();
    PhoneClient p = phone();
    ASSERT_TRUE(p.send_frame(1, std::string(16 * 1024 * 1024, 'x')));
    ASSERT_TRUE(p.identify(kPixel, "Pixel"));
    ASSERT_TRUE(p.hello());
    EXPECT_TRUE(logged(from, "Pixel connected through the phone"));
  }
  struct Case {
    const char* name;
    std::string head;
    const char* line;
  };
  // 16777217 is 0x01000001, so the head below is the bytes 1, 0, 0, 1 and then kind 2. That kind
  // is itself unknown, yet the size is what gets reported: the length is judged before the kind.
  const std::uint32_t over = 16 * 1024 * 1024 + 1;
  // The heads hold zero bytes, so the literals need an explicit size; without it the string would
  // end at the first zero. "Cut in the payload" promises 9 bytes and sends 2. The "not JSON" row
  // matches just the prefix, so it does not depend on the parser's wording.
  const Case cases[] = {
      {"one byte over", std::string{char(over >> 24), char(over >> 16), char(over >> 8), char(over), 2},
       "phone: frame too large: 16777217 bytes"},
      {"kind 2", std::string("\0\0\0\0\x02", 5), "phone: unknown frame type: 2"},
      {"cut in the head", std::string("\0\0", 2), "phone: unexpected end of file"},
      {"cut in the payload", std::string("\0\0\0\x09\0{}", 7), "phone: failed to fill whole buffer"},
      {"not JSON", std::string("\0\0\0\x03\0{x}", 8), "phone: "},
      {"not an identification", std::string("\0\0\0\x02\0{}", 7), "phone: the identification is not a CompanionPeer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t from = test_support::daemon_log_size();
    PhoneClient p = phone();
    // The bytes go out as they stand. Shutting down the writing side afterwards turns what is
    // missing into an end of file, where the daemon would otherwise wait for more; the reading
    // side stays open so that the daemon's close can be seen.
    ASSERT_TRUE(p.send_raw(c.head));
    ::shutdown(p.fd(), SHUT_WR);
    EXPECT_TRUE(p.ends());
    EXPECT_TRUE(wait_until([&] { return test_support::daemon_log_since(from).find(c.line) != std::string::npos; },
                           kPatience))
        << test_support::daemon_log_since(from);
  }
}

TEST(CompanionLink, ABoardHelloIsHandedToTheBoard) {
  daemon();
  PhoneClient p = phone();
  ASSERT_TRUE(p.identify(kPixel, "Pixel"));
  ASSERT_TRUE(p.send_json(Json{{"mode", "board"}, {"agora", 5}}));
  std::optional<test_support::PhoneFrame> first = p.next();
  // Both the frame and its JSON part are optional, so they are checked before the next line
  // dereferences them.
  ASSERT_TRUE(first && first->json);
  EXPECT_EQ("spec", (*first->json)["t"]);
}

TEST(CompanionLink, ClosingBeforeTheHelloLeavesNoLine) {
  daemon();
  const std::size_t from = test_support::daemon_log_size();
  {
    PhoneClient p = phone();
    ASSERT_TRUE(p.identify(kPixel, "Pixel"));
    ::shutdown(p.fd(), SHUT_WR);
    EXPECT_TRUE(p.ends());
  }
  // A later connection's line shows the log has caught up past this one.
  PhoneClient marker = phone();
  ASSERT_TRUE(marker.identify(kStranger, "Marker"));
  ASSERT_TRUE(logged(from, "phone: Marker cannot use Voro on the phone here"));
  const std::string since = test_support::daemon_log_since(from);
  // Equal positions mean the first "phone:" in the new text is the marker's own. A line from the
  // closed connection would stand earlier and give a smaller position. The marker was found just
  // above, so neither search comes back empty.
  EXPECT_EQ(since.find("phone:"), since.find("phone: Marker")) << since;
}

// The companion's threads of this process (the daemon's other threads, and
// the connections of its cloud account, come and go on their own).
std::size_t companion_threads() {
  std::size_t n = 0;
  // Linux lists one directory per thread here. A thread that ends before its name is read gives an
  // empty name and is not counted.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // rfind from position 0 tests for a prefix; the result adds 0 or 1.
    n += name.rfind("companion", 0) == 0;
  }
  return n;
}

// The descriptors of this process that are Unix sockets: the phones' and
// the sessions' connections among them, none of the cloud's.
std::size_t unix_sockets() {
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/unix");
  std::string line;
  // The first line of the table is its column headings.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field;
    // Reading seven fields leaves the seventh, the inode number, in `field`.
    for (int i = 0; i < 7 && fields >> field; ++i) {
    }
    inodes.insert(field);
  }
  std::size_t n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // A socket's link reads like "socket:[12345]": 8 characters before the number and one after
    // it, so of 14 characters the 5 from position 8 are the inode. A descriptor closed meanwhile
    // gives an empty target, which does not match.
    if (target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9))) ++n;
  }
  return n;
}

TEST(CompanionLink, ManyConnectionsLeaveThreadsAndDescriptorsAsBefore) {
  daemon();
  {
    // One whole session first, so every lazy start of the daemon is behind us.
    PhoneClient p = phone();
    ASSERT_TRUE(p.identify(kPixel, "Pixel"));
    ASSERT_TRUE(p.hello());
    ASSERT_TRUE(p.send_json(Json{{"t", "brand"}, {"name", "amp"}}));
    ASSERT_TRUE(p.wait_for("brand"));
  }
  std::size_t threads = 0, fds = 0;
  // Threads and sockets of the first session may still be winding down. Looks of 5/9, 4/8 and 4/8
  // settle at the third, and 4/8 becomes the baseline.
  ASSERT_TRUE(wait_until(
      [&] {
        // Settled when two looks in a row agree.
        const std::size_t t = companion_threads(), f = unix_sockets();
        const bool same = t == threads && f == fds;
        threads = t;
        fds = f;
        return same;
      },
      kPatience));
  // Even cycles run a whole session and wait for its answer; odd ones drop the connection right
  // after identifying. Both ways of leaving are repeated 500 times.
  for (int i = 0; i < 1000; ++i) {
    PhoneClient p = phone();
    ASSERT_TRUE(p.identify(kPixel, "Pixel"));
    if (i % 2 == 0) {
      ASSERT_TRUE(p.hello());
      ASSERT_TRUE(p.send_json(Json{{"t", "brand"}, {"name", "amp"}}));
      ASSERT_TRUE(p.wait_for("brand")) << "cycle " << i;
    }
  }
  // The daemon notices a close some time after the client made it, so the counts are polled. Fewer
  // than before is fine; a leak would keep them above the baseline until the wait runs out.
  EXPECT_TRUE(wait_until([&] { return companion_threads() <= threads && unix_sockets() <= fds; }, kPatience))
      << companion_threads() << " companion threads (" << threads << " before), " << unix_sockets()
      << " Unix sockets (" << fds << " before)";
}

}  // namespace
