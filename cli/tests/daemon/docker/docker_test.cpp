// The Docker engine's pieces: chunked bodies, heads, the container list's
// records, log frames, the socket's candidates, and requests to a stand-in
// engine that answers, stalls, sends no head, fails or does not listen.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/docker/docker.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/services/call.h"
#include "cli/daemon/services/containers.h"
#include "core/digest.h"
#include "tests/support/fake_docker.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::FakeDocker;

// Sizes are hexadecimal, with spaces around them and a leading plus allowed: " A " announces ten
// bytes. Anything after a semicolon is skipped. Whatever was decoded before a bad chunk is kept,
// so "zz" still leaves "abc". Eighteen f digits would need 72 bits and do not fit a 64-bit size.
TEST(Dechunk, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
      {" A \r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {"+3\r\nabc\r\n", "abc"},
      {"5\r\nhel", ""},                       // a chunk cut short is not copied
      {"3\r\nabc\r\nzz\r\nmore\r\n", "abc"},  // a size that does not read ends it
      {"3\r\nabc", "abc"},                    // no CR LF after the data
      {"ffffffffffffffffff\r\nx\r\n", ""},    // too large
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, docker::dechunk(c.in)) << c.in;
}

TEST(Answer, HeadsStatusesAndChunkedBodies) {
  Result<docker::Answer> chunked =
      docker::parse_answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(200, chunked->status);
  EXPECT_EQ("hello", chunked->body);
  // Only the chunked encoding is undone. For another transfer encoding the body is passed on as it
  // came, here with the "5" line still in it.
  Result<docker::Answer> gzip = docker::parse_answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n5\r\nhello");
  ASSERT_TRUE(gzip);
  EXPECT_EQ("5\r\nhello", gzip->body);
  // A first line without a second word is no error: the answer is accepted with status 0, so
  // callers have to check the status.
  Result<docker::Answer> one_word = docker::parse_answer("HTTP\r\n\r\nbody");
  ASSERT_TRUE(one_word);
  EXPECT_EQ(0, one_word->status);
  // The number is read with an optional plus sign, so "+404" gives 404, and an empty body is
  // accepted.
  Result<docker::Answer> plus = docker::parse_answer("HTTP/1.0 +404 x\r\n\r\n");
  ASSERT_TRUE(plus);
  EXPECT_EQ(404, plus->status);
  // One CR LF ends the status line but not the head; the blank line after it is what the parser
  // needs.
  EXPECT_FALSE(docker::parse_answer("HTTP/1.0 200 OK\r\n"));
  EXPECT_EQ("Docker's answer has no header", docker::parse_answer("abc").error().text());
  // The header's name alone is not enough, it needs a value. In the next check "chunked" counts
  // although it stands second in a list. Both heads are given in lower case.
  EXPECT_FALSE(docker::is_chunked("transfer-encoding"));
  EXPECT_TRUE(docker::is_chunked("http/1.1 200 ok\r\ntransfer-encoding: gzip, chunked"));
}

// The 64-digit id is cut to 12, leading slashes are dropped from the name, and public ports come
// out sorted and without repeats: 5432, 5432, 80 become {80, 5432}. A port without PublicPort is
// left out. Without a usable service label the name stands in. Values of the wrong type read as
// empty, and -1 and 70000 are no valid ports, so neither makes the parse fail.
TEST(ContainerInfo, Table) {
  struct Case {
    const char* json;
    proto::ContainerInfo info;
  } cases[] = {
      {R"j({"Id":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","Names":["/shop-db-1"],
           "Labels":{"com.docker.compose.service":"db"},"State":"running","Status":"Up 2 minutes",
           "Ports":[{"PublicPort":5432},{"PublicPort":5432},{"PublicPort":80},{"PrivatePort":9}]})j",
       {"0123456789ab", "shop-db-1", "db", true, "Up 2 minutes", {80, 5432}}},
      {R"j({"Names":["/db-1"],"State":"exited","Status":"Exited (0)"})j", {"", "db-1", "db-1", false, "Exited (0)", {}}},
      {R"j({"Id":7,"Names":[3],"State":"running","Ports":[{"PublicPort":-1},{"PublicPort":70000},"x"]})j",
       {"", "", "", true, "", {}}},
      {R"j({"Names":["//a"],"Labels":{"com.docker.compose.service":5}})j", {"", "a", "a", false, "", {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.info, docker::container_info(nlohmann::json::parse(c.json))) << c.json;
}

TEST(Logs, FramesInOrderOrRawText) {
  // Frames from stream 1 and stream 2 are joined in the order in which they arrive, without any
  // mark of their stream.
  EXPECT_EQ("a\nb\n", docker::decode_logs(FakeDocker::frame(1, "a\n") + FakeDocker::frame(2, "b\n")));
  // A frame starts with an 8-byte header, so 11 bytes leave three of the six data bytes. They are
  // kept, unlike in dechunk, where a chunk cut short gives nothing.
  const std::string cut = FakeDocker::frame(1, "abcdef").substr(0, 11);
  EXPECT_EQ("abc", docker::decode_logs(cut));
  // The second byte of a real frame header is 0. Here it is 1, so all nine bytes come back as raw
  // text. The explicit length is needed because the zero bytes would otherwise end the string.
  EXPECT_EQ(std::string("\x01\x01\0\0\0\0\0\x01z", 9), docker::decode_logs(std::string("\x01\x01\0\0\0\0\0\x01z", 9)));
  EXPECT_EQ("plain text\n", docker::decode_logs("plain text\n"));
}

TEST(Logs, ContainerListsFilterThePortalsProject) {
  // Decoded, the filter is {"label":["com.docker.compose.project=shop"]}. The parameter all=1
  // makes the engine list stopped containers too.
  EXPECT_EQ("/containers/json?all=1&filters=%7B%22label%22%3A%5B%22com.docker.compose.project%3Dshop%22%5D%7D",
            services::containers_path("shop"));
}

class Sockets : public ::testing::Test {
 protected:
  // A successful probe is kept outside the fixture and would carry over from one test to the next,
  // so it is dropped both before and after each test.
  void SetUp() override { docker::reset_probe(); }
  void TearDown() override { docker::reset_probe(); }
  fs::path at(const std::string& name) { return home_.path() / name; }

  test_support::TempDir home_{"voro-docker"};
  // Must stay below home_, whose path it reads, since members are initialised in the order of
  // their declaration.
  test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
};

TEST_F(Sockets, CandidatesInOrderEachOnce) {
  fs::create_directories(at(".docker/run"));
  fs::create_directories(at(".colima/default"));
  // A plain file is enough here, because candidates() lists paths without connecting to them. The
  // stream is a temporary and closes at the end of the statement, so its content is on disk before
  // anything reads it.
  std::ofstream(at(".docker/run/docker.sock")).put('x');
  std::ofstream(at(".colima/default/docker.sock")).put('x');
  std::ofstream(at("mine.sock")).put('x');
  // The current context, looked up by the SHA-256 of its name.
  const std::string digest = digest::sha256_hex("colima");
  fs::create_directories(at(".docker/contexts/meta/" + digest));
  std::ofstream(at(".docker/config.json")) << R"({"currentContext":"colima"})";
  // The context points to the Colima socket, which is also one of the default places. It can
  // therefore turn up twice, and the test expects it once, at its earlier place.
  std::ofstream(at(".docker/contexts/meta/" + digest + "/meta.json"))
      << R"({"Endpoints":{"docker":{"Host":"unix://)" << at(".colima/default/docker.sock").string() << R"("}}})";

  // The expected order is the given host, then the current context's socket, then the default
  // places under HOME.
  std::vector<fs::path> got = docker::candidates("unix://" + at("mine.sock").string());
  std::erase(got, fs::path("/var/run/docker.sock"));  // this machine's own, if it has one
  EXPECT_EQ((std::vector<fs::path>{at("mine.sock"), at(".colima/default/docker.sock"), at(".docker/run/docker.sock")}),
            got);

  // Opening the file again replaces its content. With the "default" context the Colima socket
  // loses its early place and falls behind the one in .docker/run.
  std::ofstream(at(".docker/config.json")) << R"({"currentContext":"default"})";
  // A tcp address gives no socket path, so it adds no candidate and the default places remain.
  got = docker::candidates("tcp://127.0.0.1:2375");
  std::erase(got, fs::path("/var/run/docker.sock"));
  EXPECT_EQ((std::vector<fs::path>{at(".docker/run/docker.sock"), at(".colima/default/docker.sock")}), got);
}

TEST_F(Sockets, AnEngineAnswersAndIsKept) {
  FakeDocker engine(at("d.sock"));
  docker::Probe probe = docker::socket("unix://" + engine.socket().string());
  EXPECT_EQ(proto::DockerState::Running, probe.state);
  EXPECT_EQ(engine.socket(), probe.socket);
  // Kept: the next probe within 30 s asks nothing.
  (void)docker::socket(std::nullopt);
  // Two probes but one ping, which shows that the second one was answered from what was kept.
  EXPECT_EQ((std::vector<std::string>{"/_ping"}), engine.targets());

  // The log is wrapped twice here: frames inside a chunked body. get() undoes the chunks and
  // decode_logs then the frames, so the two must run in that order.
  engine.set_logs(FakeDocker::Logs::Chunked, {{1, "one\n"}, {2, "two\n"}});
  Result<docker::Answer> logs = docker::get(engine.socket(), "/containers/db-1/logs?tail=1", std::chrono::seconds(3));
  ASSERT_TRUE(logs) << logs.error().text();
  EXPECT_EQ(200, logs->status);
  EXPECT_EQ("one\ntwo\n", docker::decode_logs(logs->body));
}

TEST_F(Sockets, AFileNobodyListensOnIsStoppedAndNoneIsAbsent) {
  // The machine's own socket is among the candidates, so with one present neither Absent nor
  // Stopped could be expected.
  if (fs::exists("/var/run/docker.sock")) GTEST_SKIP() << "this machine has its own Docker socket";
  EXPECT_EQ(proto::DockerState::Absent, docker::socket(std::nullopt).state);
  // Makes the second probe look for sockets afresh instead of relying on anything the first one
  // kept.
  docker::reset_probe();
  FakeDocker dead(at("dead.sock"), FakeDocker::Mode::NoListener);
  docker::Probe probe = docker::socket("unix://" + dead.socket().string());
  // Stopped means that a socket file was found but nobody answers on it; Absent means that none
  // was found. In neither case does the probe have a path to offer.
  EXPECT_EQ(proto::DockerState::Stopped, probe.state);
  EXPECT_FALSE(probe.socket);
}

TEST_F(Sockets, StallsBadHeadsAndFailures) {
  {
    FakeDocker stall(at("s.sock"), FakeDocker::Mode::Stall);
    Result<docker::Answer> got = docker::get(stall.socket(), "/_ping", std::chrono::milliseconds(200));
    ASSERT_FALSE(got);
    EXPECT_EQ("Docker did not answer in time", got.error().text());
  }
  {
    FakeDocker bad(at("h.sock"), FakeDocker::Mode::NoHeader);
    Result<docker::Answer> got = docker::get(bad.socket(), "/_ping", std::chrono::seconds(3));
    ASSERT_FALSE(got);
    EXPECT_EQ("Docker's answer has no header", got.error().text());
  }
  {
    FakeDocker failing(at("e.sock"), FakeDocker::Mode::Error500);
    Result<docker::Answer> got = docker::get(failing.socket(), "/containers/json", std::chrono::seconds(3));
    // An HTTP error is still an answer: get() fails only when no readable answer comes back, and
    // the status is left for the caller to judge.
    ASSERT_TRUE(got);
    EXPECT_EQ(500, got->status);
  }
}

// The service tool's container log: the login's DOCKER_HOST, the tail kept
// within 1 to 2000, the frames decoded, and each failure's text.
TEST_F(Sockets, TheToolReadsAContainersLog) {
  using Logs = proto::ServiceCall::ContainerLogs;
  // Folds success and failure into one string, so each check below compares a single text whether
  // the call worked or not.
  const auto call = [](vorod::DaemonState& state, Logs logs) {
    Result<proto::ServiceOutput> got = services::call(state, std::nullopt, proto::ServiceCall(std::move(logs)));
    if (!got) return got.error().text();
    return got->get_if<proto::ServiceOutput::Text>()->text;
  };
  vorod::DaemonState state;
  {
    FakeDocker engine(at("d.sock"));
    state.login_env["DOCKER_HOST"] = "unix://" + engine.socket().string();
    engine.set_logs(FakeDocker::Logs::Multiplexed, {{1, "ready\n"}, {2, "Error: disk\n"}});
    EXPECT_EQ("ready\nError: disk\n", call(state, Logs{"db-1", 0}));
    EXPECT_EQ("ready\nError: disk\n", call(state, Logs{"my_db-1.2", 10000}));
    // A slash would change the request's path. The name is refused before anything is sent, which
    // is why neither this call nor the one with an empty name appears among the targets.
    EXPECT_EQ("invalid container", call(state, Logs{"a/b", 5}));
    EXPECT_EQ("invalid container", call(state, Logs{"", 5}));
    // A single ping serves both log requests, because the socket found by the first call is kept
    // for the second.
    EXPECT_EQ((std::vector<std::string>{"/_ping", "/containers/db-1/logs?stdout=1&stderr=1&tail=1",
                                        "/containers/my_db-1.2/logs?stdout=1&stderr=1&tail=2000"}),
              engine.targets());
  }
  {
    // Without this the socket kept from the engine above would be used, and the new DOCKER_HOST
    // would not be looked at.
    docker::reset_probe();
    FakeDocker failing(at("e.sock"), FakeDocker::Mode::Error500);
    state.login_env["DOCKER_HOST"] = "unix://" + failing.socket().string();
    EXPECT_EQ("Docker answered 500", call(state, Logs{"db-1", 5}));
  }
  {
    docker::reset_probe();
    FakeDocker dead(at("n.sock"), FakeDocker::Mode::NoListener);
    state.login_env["DOCKER_HOST"] = "unix://" + dead.socket().string();
    // With a socket of the machine's own, the dead one could be passed over and the call could
    // reach a real engine.
    if (!std::filesystem::exists("/var/run/docker.sock")) {
      EXPECT_EQ("Docker is not running.", call(state, Logs{"db-1", 5}));
    }
  }
}

}  // namespace
