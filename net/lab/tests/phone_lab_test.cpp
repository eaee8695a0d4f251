// A phone on the fleet network: machine A's daemon and the network node it
// keeps running, and a phone in B's namespace (net_probe) that pairs with
// the invite `voro phone` shows, then reaches A's daemon the way the phone
// app does: a link to A's node and a phone stream on it, which the node
// carries to A's phone socket. Nothing here stands in for the node, the
// pairing or the daemon's checks.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/client.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/session.h"
#include "core/unique_fd.h"
#include "core/url/url.h"
#include "net/identity.h"
#include "net/peers.h"
#include "tests/support/net_lab.h"
#include "tests/support/phone_client.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace phone_lab_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test_support::NetLab;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::wait_until;

// A link through the lab's NATs takes its steps' limits at worst (see the
// node's lab tests): registering, candidates, the answer, the path, the
// handshake.
constexpr std::chrono::seconds kLinkLimit{120};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// What the phone was sent, in order, and waits on it.
class Phone {
 public:
  explicit Phone(test_support::PhoneClient client) : client_(std::move(client)) {}

  test_support::PhoneClient& client() { return client_; }

  // Reads records until one satisfies `want` (true), the stream ends or
  // `patience` passes (false).
  bool wait(const std::function<bool(const Json&)>& want, std::chrono::milliseconds patience = kLinkLimit) {
    for (std::size_t i = checked_; i < seen_.size(); ++i) {
      checked_ = i + 1;
      if (want(seen_[i])) return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      std::optional<test_support::PhoneFrame> frame = client_.next(left);
      if (!frame) return false;
      seen_.push_back(frame->json ? *frame->json : Json{{"binary", frame->header.value_or(Json())}});
      checked_ = seen_.size();
      if (want(seen_.back())) return true;
    }
  }
  bool wait_for(const std::string& t, std::chrono::milliseconds patience = kLinkLimit) {
    return wait([&](const Json& r) { return r.is_object() && r.value("t", std::string()) == t; }, patience);
  }

  const std::vector<Json>& seen() const { return seen_; }
  std::string seen_text() const {
    std::string out;
    for (const Json& r : seen_) out += r.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 300) + "\n";
    return out;
  }
  // The terminal output of session `id` the phone was sent, decoded, in order.
  std::string output_of(const std::string& id) const {
    std::string out;
    for (const Json& r : seen_) {
      if (!r.is_object() || r.value("t", std::string()) != "output" || r.value("id", std::string()) != id) continue;
      if (Result<std::string> bytes = base64::decode(r.value("data", std::string()))) out += *bytes;
    }
    return out;
  }

 private:
  test_support::PhoneClient client_;
  std::vector<Json> seen_;
  std::size_t checked_ = 0;
};

class PhoneThroughTheNode : public testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = test_support::net_lab_unavailable()) GTEST_SKIP() << *why;
    test_support::NetLabOptions options;
    options.rendezvous = VORO_RENDEZVOUS_PATH;
    Result<std::unique_ptr<NetLab>> started = NetLab::start(options);
    ASSERT_TRUE(started) << started.error().text();
    lab = std::move(*started);
    for (auto [home, id] : {std::pair{&a_home, &a_id}, std::pair{&phone_home, &phone_id}}) {
      ScopedEnv env("VORO_HOME", home->path().string());
      Result<std::string> made = net::machine_id();
      ASSERT_TRUE(made) << made.error().text();
      *id = *made;
    }
    start_daemon();
  }

  void start_daemon() {
    UniqueFd log(::open((a_home.path() / "vorod.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    runner::SpawnOptions spawn;
    spawn.err_fd = log.get();
    runner::Command command{VORO_PROGRAM_PATH, {"daemon"}};
    command.env = a_env();
    command.env->emplace_back("VORO_RELAY", lab->relay_url());
    command.env->emplace_back("VORO_IT_PATH_ONLY", "1");
    command.env->emplace_back("SHELL", "/bin/sh");
    Result<runner::Child*> child = lab->spawn(lab->a(), command, spawn);
    ASSERT_TRUE(child) << child.error().text();
    daemon = *child;
    ASSERT_TRUE(wait_until([&] { return client::Connection::open_at(a_socket(), proto::ClientKind::Cli, 2s).ok(); },
                           test_support::kPatience))
        << a_log();
    ASSERT_TRUE(wait_until([&] { return read_file(a_home.path() / "net" / "status.json").find(lab->relay_url()) !=
                                        std::string::npos; },
                           test_support::kPatience))
        << "A's node never registered: " << read_file(a_home.path() / "net" / "net.log") << a_log();
  }

  void TearDown() override {
    if (!lab) return;
    if (daemon != nullptr) {
      daemon->kill(SIGTERM);
      daemon->wait();
    }
    // The node outlives a daemon ended by a signal, and sessions outlive
    // both: whatever A's daemon started goes with the namespace's rest.
    lab->end_processes(lab->a());
    lab->end_processes(lab->b());
  }

  runner::Env a_env() const {
    return runner::Env{{"PATH", std::getenv("PATH")}, {"VORO_HOME", a_home.path().string()}, {"LANG", "C"}};
  }
  std::filesystem::path a_socket() const {
    ScopedEnv env("VORO_HOME", a_home.path().string());
    return paths::socket_path();
  }
  std::string a_log() const { return read_file(a_home.path() / "vorod.log"); }

  runner::Command probe(std::vector<std::string> args) const {
    runner::Command command{VORO_NET_PROBE_PATH, std::move(args)};
    command.env = runner::Env{{"PATH", std::getenv("PATH")},
                              {"VORO_HOME", phone_home.path().string()},
                              {"VORO_RELAY", lab->relay_url()}};
    command.timeout = kLinkLimit;
    return command;
  }

  Result<runner::Finished> voro(std::vector<std::string> args, std::optional<std::filesystem::path> cwd = {}) const {
    runner::Command command{VORO_PROGRAM_PATH, std::move(args)};
    command.env = a_env();
    command.cwd = std::move(cwd);
    command.timeout = test_support::kPatience;
    return runner::run(command);
  }

  // The invite link that `voro phone` shows, as the phone's camera reads it
  // from the QR code: "voro://par?m=…&s=…". Only the user's own terminal
  // may pair a phone: the command runs on one.
  std::string invite_link() {
    runner::Command command{"script", {"-qfc", std::string(VORO_PROGRAM_PATH) + " phone", "/dev/null"}};
    command.env = a_env();
    command.timeout = test_support::kPatience;
    Result<runner::Finished> shown = runner::run(command);
    EXPECT_TRUE(shown) << shown.error().text();
    if (!shown) return "";
    EXPECT_EQ(shown->code, 0) << shown->err;
    const std::size_t at = shown->out.find("/#par=");
    EXPECT_NE(at, std::string::npos) << shown->out;
    if (at == std::string::npos) return "";
    const std::size_t from = at + 6;
    const std::size_t to = shown->out.find_first_of(" \r\n", from);
    return url::percent_decode(shown->out.substr(from, to - from));
  }

  // Pairs the phone "pixel" with A: the invite of `voro phone`, answered
  // by A's node, stores it in A's peers in full.
  void pair_phone() {
    const std::string link = invite_link();
    ASSERT_TRUE(link.starts_with("voro://par?m=" + a_id + "&s=")) << link;
    Result<runner::Finished> joined = lab->run(lab->b(), probe({"join", link, "pixel", "phone"}));
    ASSERT_TRUE(joined) << joined.error().text();
    ASSERT_EQ(joined->code, 0) << joined->err << read_file(a_home.path() / "net" / "net.log");
    ScopedEnv env("VORO_HOME", a_home.path().string());
    const std::vector<net::Peer> peers = net::read_peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].endpoint, phone_id);
    EXPECT_EQ(peers[0].name, "pixel");
    EXPECT_EQ(peers[0].kind, net::PeerKind::phone);
    EXPECT_TRUE(peers[0].full);
  }

  // The phone's road: the probe links to A's node and splices a phone
  // stream with its descriptor 3, the other end of which is the phone
  // given back. `n` names the probe's output files.
  std::optional<Phone> connect_phone(int n = 0) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    const std::string name = "probe" + std::to_string(n);
    UniqueFd out(::open((phone_home.path() / (name + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd err(::open((phone_home.path() / (name + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    runner::SpawnOptions options;
    options.out_fd = out.get();
    options.err_fd = err.get();
    options.extra_fds = {theirs.get()};
    Result<runner::Child*> carried = lab->spawn(lab->b(), probe({"phone", a_id}), options);
    EXPECT_TRUE(carried) << carried.error().text();
    if (!carried) return std::nullopt;
    roads.push_back(*carried);
    return Phone(test_support::PhoneClient::adopt(std::move(ours)));
  }
  std::string probe_said(int n = 0) const {
    const std::string name = "probe" + std::to_string(n);
    return read_file(phone_home.path() / (name + ".out")) + read_file(phone_home.path() / (name + ".err"));
  }

  std::vector<runner::Child*> roads;  // the probes carrying phones, in order

  std::unique_ptr<NetLab> lab;
  TempDir a_home{"voro-labhome"};
  TempDir phone_home{"voro-labphone"};
  TempDir project{"voro-labproject"};
  std::string a_id, phone_id;
  runner::Child* daemon = nullptr;
};

TEST_F(PhoneThroughTheNode, APairedPhoneListsAttachesAndTypesInASession) {
  ASSERT_NO_FATAL_FAILURE(pair_phone());
  std::optional<Phone> connected = connect_phone();
  ASSERT_TRUE(connected);
  Phone& phone = *connected;
  runner::Child* road = roads.back();
  ASSERT_TRUE(phone.client().hello());
  ASSERT_TRUE(phone.client().send_json(Json{{"t", "list"}}));
  // The session's own first list, then the answer to "list".
  int lists = 0;
  ASSERT_TRUE(phone.wait([&](const Json& r) { return r.value("t", std::string()) == "sessions" && ++lists == 2; }))
      << phone.seen_text() << probe_said() << a_log();
  EXPECT_NE(a_log().find("pixel connected through the phone\n"), std::string::npos) << a_log();
  // The language is told once: as the last key of the first list when that
  // came first, else as a record of its own first.
  const Json& first = phone.seen().front();
  if (first.value("t", std::string()) == "sessions") {
    std::string last;
    for (const auto& item : first.items()) last = item.key();
    EXPECT_EQ(last, "lang") << first.dump();
    EXPECT_EQ(first.value("lang", std::string()), "en");
  } else {
    EXPECT_EQ(first, (Json{{"t", "lang"}, {"lang", "en"}})) << phone.seen_text();
  }
  int told = 0;
  for (const Json& r : phone.seen()) told += r.value("t", std::string()) == "lang" || r.contains("lang");
  EXPECT_EQ(told, 1) << phone.seen_text();

  // A session made on A reaches the phone; the phone attaches and types.
  Result<runner::Finished> made = voro({"new", "-a", "shell"}, project.path());
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_EQ(made->code, 0) << made->err;
  std::string id;
  ASSERT_TRUE(phone.wait([&](const Json& r) {
    if (r.value("t", std::string()) != "changed" || !r.contains("s")) return false;
    id = r["s"].value("id", std::string());
    return !id.empty();
  })) << phone.seen_text();
  ASSERT_TRUE(phone.client().send_json(Json{{"t", "attach"}, {"id", id}, {"cols", 80}, {"rows", 24}}));
  ASSERT_TRUE(phone.client().send_json(Json{{"t", "input"}, {"id", id}, {"data", "echo hi\r"}}));
  // The echo's own line as well as the typed command's echo (the prompt
  // may come before either).
  const auto lines_ending_hi = [&] {
    const std::string out = phone.output_of(id);
    int n = 0;
    for (std::size_t at = out.find("hi\r\n"); at != std::string::npos; at = out.find("hi\r\n", at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(phone.wait([&](const Json&) { return lines_ending_hi() >= 2; })) << phone.seen_text() << a_log();

  // The phone's end travels back over the stream: the daemon's session
  // ends, its end reaches the probe, whose splice and link then close.
  Result<client::Connection> cli = client::Connection::open_at(a_socket(), proto::ClientKind::Cli, 10s);
  ASSERT_TRUE(cli) << cli.error().text();
  const std::optional<proto::SessionId> session = proto::SessionId::parse(id);
  ASSERT_TRUE(session) << id;
  EXPECT_TRUE(cli->send(proto::ClientMsg{proto::ClientMsg::Kill{*session}}).ok());
  phone.client().close();
  EXPECT_TRUE(wait_until([&] { return road->try_wait().has_value(); }, kLinkLimit)) << probe_said();
  EXPECT_TRUE(read_file(phone_home.path() / "probe0.out").ends_with("ended\n")) << probe_said();
}

TEST_F(PhoneThroughTheNode, ARemovedPhoneIsCutOffAndRefusedFromThenOn) {
  ASSERT_NO_FATAL_FAILURE(pair_phone());
  std::optional<Phone> connected = connect_phone(0);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(connected->client().hello());
  ASSERT_TRUE(connected->wait_for("sessions")) << connected->seen_text() << probe_said(0) << a_log();

  // The user's own terminal removes it: gone from A's peers, its link cut
  // by the node, which ends the phone's session.
  runner::Command remove{"script", {"-qfc", std::string(VORO_PROGRAM_PATH) + " phone remove pixel", "/dev/null"}};
  remove.env = a_env();
  remove.timeout = test_support::kPatience;
  Result<runner::Finished> removed = runner::run(remove);
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(removed->code, 0) << removed->out;
  EXPECT_NE(removed->out.find("No phone paired."), std::string::npos) << removed->out;
  {
    ScopedEnv env("VORO_HOME", a_home.path().string());
    EXPECT_TRUE(net::read_peers().empty());
  }
  EXPECT_TRUE(connected->client().ends(kLinkLimit)) << connected->seen_text();
  EXPECT_TRUE(wait_until([&] { return roads[0]->try_wait().has_value(); }, kLinkLimit)) << probe_said(0);

  // A new road is closed by the node before any stream reaches the daemon.
  const std::size_t sessions_before = a_log().size();
  std::optional<Phone> again = connect_phone(1);
  ASSERT_TRUE(again);
  (void)again->client().hello();
  EXPECT_TRUE(again->client().ends(kLinkLimit)) << again->seen_text();
  EXPECT_TRUE(wait_until([&] { return roads[1]->try_wait().has_value(); }, kLinkLimit)) << probe_said(1);
  EXPECT_EQ(a_log().substr(sessions_before).find("connected through the phone"), std::string::npos) << a_log();
  EXPECT_NE(read_file(a_home.path() / "net" / "net.log").find(phone_id + ", which is not in the peer list"),
            std::string::npos)
      << read_file(a_home.path() / "net" / "net.log");
}

}  // namespace
}  // namespace phone_lab_test
