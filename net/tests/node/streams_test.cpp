// Streams on a machine link as the node serves them, over a real QUIC
// connection on loopback: the kind byte and the rights, forwarded ports
// with their half-closes, the node's description, updates, and the frame
// that introduces a peer to the daemon.
#include "net/node/streams.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "core/digest.h"
#include "core/proto/client_msg.h"
#include "core/proto/codec.h"
#include "core/wire.h"
#include "net/node/splice.h"
#include "net/node/upload.h"
#include "net/tests/quic_link.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace streams_test {
namespace {

using namespace std::chrono_literals;
using net::quic::Stream;
using net_test::Link;
using net_test::on;
using net_test::random_key;
using test_support::wait_until;
namespace asio = boost::asio;

// What the node logs while a test runs.
class Logged {
 public:
  Logged() {
    net::set_log_sink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      text_.append(line);
    });
  }
  ~Logged() { net::set_log_sink(nullptr); }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// A linked pair whose acceptor serves every stream with serve_stream for
// the peer "b" (full or limited).
class Served : public testing::Test {
 protected:
  void start(bool full) {
    // As in the node: a local end that goes away mid-write is an error, not
    // the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    const net::MachineKey a = random_key(), b = random_key();
    link.start(a, b, *net::public_id(a), "voro/1");
    net::Peer peer{*net::public_id(b), "b", net::PeerKind::machine, full, 1};
    auto node = std::make_shared<net::Node>();
    asio::co_spawn(
        link.server->executor(),
        [server = link.server, node, peer]() -> asio::awaitable<void> {
          if (!co_await server->established()) co_return;
          for (;;) {
            Result<Stream> stream = co_await server->accept_stream();
            if (!stream) co_return;
            asio::co_spawn(server->executor(), net::serve_stream(node, server, *stream, peer), asio::detached);
          }
        },
        asio::detached);
  }

  // One stream: `bytes` sent and finished, then everything that comes back
  // or the error that ended it.
  std::string exchange(std::string bytes) {
    return on(link.client, [c = link.client, bytes]() mutable -> asio::awaitable<std::string> {
      Result<Stream> stream = co_await c->open_stream();
      if (!stream) co_return "failed " + stream.error().text();
      if (Result<void> w = co_await stream->write_all(std::move(bytes)); !w) co_return "failed " + w.error().text();
      if (Result<void> f = co_await stream->finish(); !f) co_return "failed " + f.error().text();
      Result<std::string> back = co_await stream->read_to_end(1 << 20);
      co_return back ? "answer " + *back : "failed " + back.error().text();
    });
  }

  test_support::TempHome home;
  Logged logged;
  Link link;
};

struct RefusedRow {
  const char* name;
  bool full;
  std::string bytes;
  const char* logged;
};

class Refused : public Served, public testing::WithParamInterface<RefusedRow> {};

TEST_P(Refused, NothingIsAnsweredAndOneLineIsLogged) {
  start(GetParam().full);
  EXPECT_THAT(exchange(GetParam().bytes), testing::StartsWith("failed "));
  const std::string line = std::string("[net] b: ") + GetParam().logged + "\n";
  EXPECT_TRUE(wait_until([&] { return logged.text() == line; })) << logged.text();
  // The link carries on.
  EXPECT_THAT(exchange("\x04"), testing::StartsWith("answer {\"os\":"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "versions"));
}

const auto refused_name = [](const testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(
    Kinds, Refused,
    testing::Values(RefusedRow{"KindZero", true, std::string(1, '\0'), "unknown stream: 0"},
                    RefusedRow{"KindSix", true, "\x06", "unknown stream: 6"},
                    // The rights come before the port or the header is read.
                    RefusedRow{"PortFromALimitedPeer", false, "\x02", "b cannot open ports here"},
                    RefusedRow{"UploadFromALimitedPeer", false, "\x03", "b cannot update Voro here"},
                    RefusedRow{"ABuildTooLarge", true, std::string("\x03\x00\x00\x00\x00\x10\x00\x00\x01", 9),
                               "build too large: 268435457 bytes"},
                    RefusedRow{"APortNothingListensOn", true, std::string("\x02\x00\x01", 3),
                               "nothing is listening on port 1: Connection refused"}),
    refused_name);

TEST_F(Served, AStreamEndedBeforeItsKindLeavesNoLine) {
  start(true);
  EXPECT_THAT(exchange(""), testing::StartsWith("failed "));
  EXPECT_EQ(exchange("\x04"), "answer " + *proto::to_json_text(net::node_info(), json::Layout::Compact));
  EXPECT_EQ(logged.text(), "");
}

TEST_F(Served, TheDescriptionHasItsFiveKeysInOrder) {
  start(false);
  const std::string answer = exchange("\x04");
  ASSERT_THAT(answer, testing::StartsWith("answer "));
  const auto info = nlohmann::ordered_json::parse(answer.substr(7));
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "build", "protocol", "name"}));
  EXPECT_TRUE(info["protocol"].is_number());
  EXPECT_EQ(info["name"], net::machine_name());
  EXPECT_EQ(answer.find(' ', 7), std::string::npos);
}

std::string upload_bytes(const std::string& content, const std::string& digest) {
  std::string out(1, '\x03');
  std::uint64_t n = content.size();
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out + digest + content;
}

std::filesystem::path staging(const test_support::TempHome& home) {
  return home.path() / "versions" / (".incoming-" + std::to_string(::getpid()));
}

// The stub build: it says what it was started with and how.
constexpr const char* kStub =
    "#!/bin/sh\n"
    "fds=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n"
    "printf '%s\\n' \"$# $1 $2\" \"$fds\" \"$(cut -d' ' -f6 /proc/$$/stat)\" \"$$\" > \"$VORO_HOME/ran.tmp\"\n"
    "mv \"$VORO_HOME/ran.tmp\" \"$VORO_HOME/ran\"\n";

TEST_F(Served, AGoodUpdateIsAnsweredThenStartedAsHostUpInASessionOfItsOwn) {
  start(true);
  const std::string stub = kStub;
  EXPECT_EQ(exchange(upload_bytes(stub, digest::sha256(stub))), "answer {\"ok\":true,\"message\":\"instalando\"}");
  ASSERT_TRUE(wait_until([&] { return !home.read("ran").empty(); }, test_support::kPatience)) << logged.text();
  std::istringstream ran(home.read("ran"));
  std::string args, fds, sid, pid;
  std::getline(ran, args);
  std::getline(ran, fds);
  std::getline(ran, sid);
  std::getline(ran, pid);
  EXPECT_EQ(args, "2 host up");
  EXPECT_EQ(fds, "/dev/null /dev/null /dev/null");
  EXPECT_EQ(sid, pid);
  struct stat st {};
  ASSERT_EQ(::stat(staging(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(logged.text(), "");
}

TEST_F(Served, AFlippedByteIsAnsweredCorruptedAndLeavesNoStagingFile) {
  start(true);
  std::string stub = kStub;
  const std::string digest = digest::sha256(stub);
  stub[20] ^= 1;
  EXPECT_EQ(exchange(upload_bytes(stub, digest)), "answer {\"ok\":false,\"message\":\"the file arrived corrupted\"}");
  EXPECT_FALSE(std::filesystem::exists(staging(home)));
  EXPECT_EQ(logged.text(), "");
}

TEST_F(Served, AnUpdateCutHalfwayIsLoggedAndNotStarted) {
  start(true);
  const std::string stub = kStub;
  std::string bytes = upload_bytes(stub, digest::sha256(stub));
  bytes.resize(bytes.size() - stub.size() / 2);
  EXPECT_THAT(exchange(bytes), testing::StartsWith("failed "));
  EXPECT_TRUE(wait_until([&] { return logged.text() == "[net] b: the upload stopped halfway\n"; })) << logged.text();
  EXPECT_TRUE(std::filesystem::exists(staging(home)));
  EXPECT_EQ(home.read("ran"), "");
}

TEST_F(Served, ASecondUpdateWhileOneArrivesIsRefusedBeforeItsHeader) {
  start(true);
  const std::string stub = kStub;
  std::string first = upload_bytes(stub, digest::sha256(stub));
  first.resize(first.size() - 10);
  // The first stays open, its last bytes not sent.
  std::promise<void> sent;
  asio::co_spawn(
      link.client->executor(),
      [c = link.client, first, &sent]() -> asio::awaitable<void> {
        Result<Stream> stream = co_await c->open_stream();
        if (stream && co_await stream->write_all(first)) sent.set_value();
        co_await c->wait_closed();
      },
      asio::detached);
  ASSERT_EQ(sent.get_future().wait_for(test_support::kPatience), std::future_status::ready);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(staging(home)); }));
  EXPECT_THAT(exchange("\x03"), testing::StartsWith("failed "));
  EXPECT_TRUE(wait_until([&] { return logged.text() == "[net] b: an update is already arriving\n"; })) << logged.text();
}

// A TCP server on 127.0.0.1 that plays one connection by `script`.
class Target {
 public:
  explicit Target(std::function<void(int)> script) {
    fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_.get(), 4);
    socklen_t size = sizeof addr;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &size);
    port = ntohs(addr.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      UniqueFd c(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (c.valid()) script(c.get());
    });
  }
  ~Target() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port = 0;

 private:
  UniqueFd fd_;
  std::thread thread_;
};

std::string read_to_eof(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

void write_text(int fd, std::string_view text) { ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

// A local connection spliced to a port stream: the socket pair's other end
// is what the local program holds.
class Forwarded : public Served {
 protected:
  int open_port(std::uint16_t port) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    local_ = UniqueFd(pair[0]);
    const int ours = pair[1];
    std::string header{'\x02', static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
    asio::co_spawn(
        link.client->executor(),
        [c = link.client, ours, header, this]() -> asio::awaitable<void> {
          Result<Stream> stream = co_await c->open_stream();
          if (!stream || !co_await stream->write_all(header)) co_return;
          auto socket = std::make_shared<net::LocalSocket>(c->executor(), ours);
          co_await net::splice(socket, *stream);
          spliced_ = true;
        },
        asio::detached);
    return local_.get();
  }
  UniqueFd local_;
  std::atomic<bool> spliced_{false};
};

TEST_F(Forwarded, AClientThatEndsItsSideStillReadsEverythingTheTargetSends) {
  start(true);
  std::string target_read;
  Target target([&](int fd) {
    target_read = read_to_eof(fd);
    std::string big(300 * 1024, 'r');
    write_text(fd, big);
  });
  const int local = open_port(target.port);
  write_text(local, "ping");
  ::shutdown(local, SHUT_WR);
  EXPECT_EQ(read_to_eof(local), std::string(300 * 1024, 'r'));
  EXPECT_TRUE(wait_until([&] { return spliced_.load(); }));
  EXPECT_EQ(target_read, "ping");
  EXPECT_EQ(logged.text(), "");
}

TEST_F(Forwarded, ATargetThatEndsItsSideFirstStillReadsTheClient) {
  start(true);
  std::string target_read;
  Target target([&](int fd) {
    write_text(fd, "hello");
    ::shutdown(fd, SHUT_WR);
    target_read = read_to_eof(fd);
  });
  const int local = open_port(target.port);
  EXPECT_EQ(read_to_eof(local), "hello");
  write_text(local, "after the end");
  ::shutdown(local, SHUT_WR);
  EXPECT_TRUE(wait_until([&] { return spliced_.load(); }));
  EXPECT_EQ(target_read, "after the end");
}

TEST(DaemonIntroduction, IsTheDaemonsOwnFrameOfTheFleetIntroduction) {
  const net::Peer peer{std::string(64, 'a'), "laptop é", net::PeerKind::machine, true, 0};
  const std::string frame = net::daemon_introduction(peer);
  ASSERT_GE(frame.size(), 6u);
  const std::uint32_t length = (static_cast<std::uint8_t>(frame[0]) << 24) | (static_cast<std::uint8_t>(frame[1]) << 16) |
                               (static_cast<std::uint8_t>(frame[2]) << 8) | static_cast<std::uint8_t>(frame[3]);
  EXPECT_EQ(length, frame.size() - 4);
  EXPECT_EQ(static_cast<std::uint8_t>(frame[4]), 0x88);
  EXPECT_EQ(static_cast<std::uint8_t>(frame[5]), 0x01);
  Result<proto::ClientMsg> msg = wire::decode<proto::ClientMsg>(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(frame.data()) + 4, frame.size() - 4));
  ASSERT_TRUE(msg) << msg.error().text();
  const auto* intro = msg->get_if<proto::ClientMsg::FleetOp136>();
  ASSERT_NE(intro, nullptr);
  EXPECT_EQ(intro->endpoint, peer.endpoint);
  EXPECT_EQ(intro->name, peer.name);
  EXPECT_TRUE(intro->full);
}

TEST(PhoneIntroduction, IsTheLengthThenKindZeroThenThePeer) {
  const std::string frame = net::phone_introduction({"e1", "phone", net::PeerKind::phone, false, 3});
  const std::string json = R"({"endpoint":"e1","name":"phone","kind":"phone","full":false})";
  EXPECT_EQ(frame, std::string("\0\0\0", 3) + static_cast<char>(json.size()) + std::string(1, '\0') + json);
}

}  // namespace
}  // namespace streams_test
