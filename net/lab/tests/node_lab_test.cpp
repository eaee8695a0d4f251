// `voro net serve` as the daemon runs it: its start-up line, its failures
// and its status file, on a fresh home and in the network lab.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>

#include "core/unique_fd.h"
#include "core/proto/codec.h"
#include "net/identity.h"
#include "net/node/streams.h"
#include "net/peers.h"
#include "tests/support/net_lab.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::NetLab;
using test_support::TempHome;
using test_support::wait_until;

// libnice's debug log of each machine goes to "ice.log" in its home,
// shown when a link test fails: which checks went out, which answers came.
void debug_env(runner::Env& env, const TempHome& home) {
  for (const char* name : {"NICE_DEBUG", "VORO_NET_TRACE"}) {
    if (const char* value = std::getenv(name)) env.emplace_back(name, value);
  }
  env.emplace_back("VORO_NET_ICE_LOG", (home.path() / "ice.log").string());
}

// A machine's ICE log for a failure's message: the candidates it gathered
// and voro's own steps, then the last lines.
std::string ice_tail(const TempHome& home, const char* who, std::size_t lines = 80) {
  const std::string log = home.read("ice.log");
  std::string steps;
  std::istringstream all(log);
  for (std::string line; std::getline(all, line);) {
    if (line.find(" voro: ") != std::string::npos || line.find("gathered UDP local candidate") != std::string::npos) {
      steps += line + "\n";
    }
  }
  std::size_t from = log.size();
  for (std::size_t n = 0; n <= lines && from != 0; ++n) {
    const std::size_t newline = log.rfind('\n', from - 1);
    from = newline == std::string::npos ? 0 : newline;
  }
  return std::string("\n--- ") + who + "'s candidates and steps:\n" + steps + "--- " + who +
         "'s ICE log, last lines:\n" + log.substr(from);
}

runner::Command serve_command(const TempHome& home, std::optional<std::string> relay = std::nullopt,
                              bool relay_only = false) {
  runner::Env env{{"PATH", std::getenv("PATH")}, {"VORO_HOME", home.path().string()}, {"LANG", "C"}};
  if (relay) env.emplace_back("VORO_RELAY", *relay);
  if (relay_only) env.emplace_back("VORO_NET_RELAY_ONLY", "");
  debug_env(env, home);
  runner::Command command{VORO_PROGRAM_PATH, {"net", "serve"}};
  command.env = std::move(env);
  return command;
}

// A node started here, its standard streams in files of the home folder,
// ended when the object goes.
struct Serve {
  const TempHome& home;
  std::unique_ptr<runner::Child> owned;
  runner::Child* child = nullptr;

  Serve(const TempHome& h, runner::Command command, NetLab* lab = nullptr, const std::string& ns = "") : home(h) {
    runner::SpawnOptions options;
    UniqueFd err(::open((home.path() / "serve.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd out(::open((home.path() / "serve.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    options.err_fd = err.get();
    options.out_fd = out.get();
    if (lab != nullptr) {
      Result<runner::Child*> started = lab->spawn(ns, std::move(command), options);
      EXPECT_TRUE(started) << started.error().text();
      if (started) child = *started;
    } else {
      Result<runner::Child> started = runner::spawn(command, options);
      EXPECT_TRUE(started) << started.error().text();
      if (started) {
        owned = std::make_unique<runner::Child>(std::move(*started));
        child = owned.get();
      }
    }
  }
  ~Serve() { stop(); }
  void stop() {
    if (child == nullptr) return;
    child->kill(SIGTERM);
    child->wait();
    child = nullptr;
  }
  std::string err() const { return home.read("serve.err"); }
  std::string out() const { return home.read("serve.out"); }
};

std::string id_of(const TempHome&) { return *net::machine_id(); }

// A dial or a join ends by itself, its steps each bounded: registering
// (10 s), gathering candidates (10 s), the answer (15 s), the path (20 s)
// and the handshake (30 s). The tests wait on that end, so a slow machine
// shows which step gave up rather than an empty output cut off early.
constexpr std::chrono::seconds kProbeLimit{85 + 35};

TEST(NetServe, ComesUpOnceUnderTheMachineKeyAndTheSameNextTime) {
  TempHome home;
  const std::string up = "[net] " + id_of(home) + " is up\n";
  for (int start = 0; start < 2; ++start) {
    Serve node(home, serve_command(home));
    ASSERT_TRUE(wait_until([&] { return !node.err().empty(); }, test_support::kPatience));
    EXPECT_EQ(node.err(), up);
    EXPECT_EQ(node.out(), "");
  }
}

TEST(NetServe, ACorruptedKeyEndsItBeforeItIsUp) {
  TempHome home;
  home.write("secrets/machine.key", std::string(31, 'k'));
  runner::Command command = serve_command(home);
  command.timeout = test_support::kPatience;
  Result<runner::Finished> done = runner::run(command);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->code, 1);
  EXPECT_EQ(done->err, "voro: machine key is corrupted\n");
  EXPECT_EQ(home.read("secrets/machine.key"), std::string(31, 'k'));
}

runner::Finished probe(const TempHome& home, std::vector<std::string> args, std::optional<std::string> relay) {
  runner::Env env{{"PATH", std::getenv("PATH")}, {"VORO_HOME", home.path().string()}};
  if (relay) env.emplace_back("VORO_RELAY", *relay);
  runner::Command command{VORO_NET_PROBE_PATH, std::move(args)};
  command.env = std::move(env);
  command.timeout = test_support::kPatience;
  Result<runner::Finished> done = runner::run(command);
  EXPECT_TRUE(done) << done.error().text();
  return done ? std::move(*done) : runner::Finished{};
}

TEST(NetProbe, JoinAndDialFailAtOnceWithoutARelay) {
  TempHome host;
  Result<std::string> link = net::create_invite(std::chrono::minutes(15));
  ASSERT_TRUE(link) << link.error().text();
  TempHome joiner;
  const runner::Finished joined = probe(joiner, {"join", *link}, std::nullopt);
  EXPECT_EQ(joined.code, 1);
  EXPECT_EQ(joined.err, "net_probe: no relay is configured (VORO_RELAY)\n");
  const runner::Finished bad = probe(joiner, {"dial", "xyz"}, "http://127.0.0.1:9");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "net_probe: invalid key: xyz\n");
}

class NetLabNode : public testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = test_support::net_lab_unavailable()) GTEST_SKIP() << *why;
    test_support::NetLabOptions options = lab_options();
    options.rendezvous = VORO_RENDEZVOUS_PATH;
    Result<std::unique_ptr<NetLab>> started = NetLab::start(options);
    ASSERT_TRUE(started) << started.error().text();
    lab = std::move(*started);
  }
  virtual test_support::NetLabOptions lab_options() const { return {}; }
  std::unique_ptr<NetLab> lab;
};

std::string status_text(const std::string& id, const std::string& relay, const std::string& pid) {
  return "{\n  \"endpoint\": \"" + id + "\",\n  \"relay\": " + relay + ",\n  \"pid\": " + pid +
         ",\n  \"machines\": {}\n}";
}

TEST_F(NetLabNode, TheStatusFileHasTheRendezvousAsRelayAndFollowsItsChanges) {
  TempHome home;
  const std::string id = id_of(home);
  Serve node(home, serve_command(home, lab->relay_url()), lab.get(), lab->a());
  ASSERT_NE(node.child, nullptr);
  const std::string pid = std::to_string(node.child->pid());
  const std::string online = status_text(id, "\"" + lab->relay_url() + "\"", pid);
  ASSERT_TRUE(wait_until([&] { return home.read("net/status.json") == online; }, test_support::kPatience))
      << home.read("net/status.json");
  lab->stop_rendezvous();
  EXPECT_TRUE(wait_until([&] { return home.read("net/status.json") == status_text(id, "null", pid); },
                         test_support::kPatience))
      << home.read("net/status.json");
  ASSERT_TRUE(lab->start_rendezvous());
  EXPECT_TRUE(wait_until([&] { return home.read("net/status.json") == online; }, test_support::kPatience))
      << home.read("net/status.json");
  EXPECT_EQ(node.err(), "[net] " + id + " is up\n");
}

TEST_F(NetLabNode, WithTheRendezvousStoppedTheRelayIsNullAfterTwentySeconds) {
  lab->stop_rendezvous();
  TempHome home;
  const std::string id = id_of(home);
  Serve node(home, serve_command(home, lab->relay_url(), true), lab.get(), lab->a());
  ASSERT_NE(node.child, nullptr);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return !home.read("net/status.json").empty(); }, test_support::kPatience));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 19s);
  EXPECT_EQ(home.read("net/status.json"), status_text(id, "null", std::to_string(node.child->pid())));
}

}  // namespace

// The two machines of the lab with their homes: A serves, B probes. Each
// home's key is made while VORO_HOME names it; A's stays the current one.
class NetLabLink : public NetLabNode {
 protected:
  void SetUp() override {
    NetLabNode::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    b_home = std::make_unique<TempHome>();
    b_id = *net::machine_id();
    a_home = std::make_unique<TempHome>();
    a_id = *net::machine_id();
    node = std::make_unique<Serve>(*a_home, serve_command(*a_home, lab->relay_url(), relay_only), lab.get(), lab->a());
    ASSERT_TRUE(wait_until([&] { return a_home->read("net/status.json").find(lab->relay_url()) != std::string::npos; },
                           test_support::kPatience))
        << "node A never registered: " << a_home->read("net/status.json") << node->err();
  }
  void TearDown() override { node.reset(); }

  runner::Command probe_command(std::vector<std::string> args) const {
    runner::Command command{VORO_NET_PROBE_PATH, std::move(args)};
    command.env = {{"PATH", std::getenv("PATH")}, {"VORO_HOME", b_home->path().string()}, {"VORO_RELAY", lab->relay_url()}};
    if (relay_only) command.env->emplace_back("VORO_NET_RELAY_ONLY", "");
    debug_env(*command.env, *b_home);
    command.timeout = kProbeLimit;
    return command;
  }
  runner::Finished run_probe(std::vector<std::string> args) {
    Result<runner::Finished> done = lab->run(lab->b(), probe_command(std::move(args)));
    EXPECT_TRUE(done) << done.error().text();
    return done ? std::move(*done) : runner::Finished{};
  }

  // B holds a link to A that A has admitted (it answers on it), its output
  // in B's "probe.out".
  void hold_admitted_link() {
    ASSERT_TRUE(net::add_peer(b_id, "b", net::PeerKind::machine, true));
    UniqueFd out(::open((b_home->path() / "probe.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd err(::open((b_home->path() / "probe.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    runner::SpawnOptions options;
    options.out_fd = out.get();
    options.err_fd = err.get();
    Result<runner::Child*> probe = lab->spawn(lab->b(), probe_command({"hold", a_id}), options);
    ASSERT_TRUE(probe) << probe.error().text();
    ASSERT_TRUE(wait_until([&] {
      return b_home->read("probe.out").find("admitted\n") != std::string::npos ||
             b_home->read("probe.out").find("closed") != std::string::npos ||
             b_home->read("probe.err").find("net_probe: ") != std::string::npos;
    }, kProbeLimit));
    ASSERT_EQ(b_home->read("probe.out"), "linked direct\nadmitted\n")
        << b_home->read("probe.err") << node->err() << ice_logs();
  }

  // Both machines' ICE logs, for a failed link's message.
  std::string ice_logs() const { return ice_tail(*a_home, "A") + ice_tail(*b_home, "B"); }

  std::unique_ptr<TempHome> b_home, a_home;
  std::string a_id, b_id;
  std::unique_ptr<Serve> node;
  bool relay_only = false;  // VORO_NET_RELAY_ONLY= for both machines
};

TEST_F(NetLabLink, AnUnlistedMachineIsClosedAsNotPaired) {
  const runner::Finished dialed = run_probe({"dial", a_id});
  EXPECT_EQ(dialed.out, "linked direct\nclosed 1 not paired\n") << dialed.err << ice_logs();
  EXPECT_TRUE(wait_until([&] { return node->err().find("which is not in the peer list") != std::string::npos; }));
  EXPECT_EQ(node->err(), "[net] " + a_id + " is up\n[net] connection from " + b_id + ", which is not in the peer list\n");
}

// The peer is removed only once the node has admitted the link: removed
// earlier, the link is refused as not paired instead.
TEST_F(NetLabLink, AListedLinkStaysUntilItsPeerIsRemoved) {
  hold_admitted_link();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(net::forget_peer(b_id));
  EXPECT_TRUE(wait_until([&] { return b_home->read("probe.out").find("closed") != std::string::npos; },
                         test_support::kPatience));
  EXPECT_EQ(b_home->read("probe.out"), "linked direct\nadmitted\nclosed 2 removido\n");
  EXPECT_TRUE(wait_until([&] { return node->err().find("left the list") != std::string::npos; }));
  EXPECT_EQ(node->err(), "[net] " + a_id + " is up\n[net] " + b_id + " left the list: connection cut\n");
}

// A node ended by SIGTERM (the daemon's stop) closes its links first: the
// peer's link ends at once with "ok", not at its idle time-out, and the
// node still ends as the signal says.
TEST_F(NetLabLink, ANodeStoppedBySigtermClosesItsLinks) {
  hold_admitted_link();
  if (HasFatalFailure()) return;
  node->child->kill(SIGTERM);
  const int status = node->child->wait();
  node->child = nullptr;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(wait_until([&] { return b_home->read("probe.out").find("closed") != std::string::npos; },
                         test_support::kPatience));
  EXPECT_EQ(b_home->read("probe.out"), "linked direct\nadmitted\nclosed 0 ok\n") << b_home->read("probe.err");
}

// The relay leaves B's allocations unanswered at first, as a loaded relay
// answers only after libnice has given up: B's first description has no
// relayed candidate, so B gathers again, and once the relay answers the
// link forms instead of ending "no path to the machine" on both sides.
TEST_F(NetLabLink, ARelayThatAnswersLateIsAskedAgainBeforeTheOffer) {
  const auto nft = [&](const std::string& name, const std::string& rules) {
    const std::filesystem::path file = b_home->path() / name;
    std::ofstream(file) << rules;
    Result<runner::Finished> done = lab->run(lab->relay(), {"/usr/sbin/nft", {"-f", file.string()}});
    return done && done->code == 0;
  };
  ASSERT_TRUE(nft("late.nft", "table inet late {\n  chain in {\n    type filter hook input priority 0;\n"
                              "    ip saddr 203.0.113.2 th dport 3478 drop\n  }\n}\n"));
  UniqueFd out(::open((b_home->path() / "probe.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  runner::SpawnOptions options;
  options.out_fd = out.get();
  Result<runner::Child*> probe = lab->spawn(lab->b(), probe_command({"dial", a_id}), options);
  ASSERT_TRUE(probe) << probe.error().text();
  const bool asked_again = wait_until(
      [&] { return b_home->read("ice.log").find("no relayed candidate; gathering again") != std::string::npos; },
      kProbeLimit);
  ASSERT_TRUE(nft("answer.nft", "delete table inet late\n"));
  ASSERT_TRUE(asked_again) << ice_logs();
  EXPECT_TRUE(wait_until([&] { return b_home->read("probe.out").find("closed") != std::string::npos; }, kProbeLimit));
  EXPECT_EQ(b_home->read("probe.out"), "linked direct\nclosed 1 not paired\n") << ice_logs();
}

// Streams a full peer opens that the node refuses: each is logged and
// given up, and the link goes on answering.
TEST_F(NetLabLink, RefusedStreamsLeaveTheLinkAnswering) {
  ASSERT_TRUE(net::add_peer(b_id, "b", net::PeerKind::machine, true));
  const std::string info = "04";
  const std::string too_large = "03" "0000000010000001";
  // 1000 bytes announced, 500 sent.
  const std::string half = "03" "00000000000003e8" + std::string(64, '0') + std::string(1000, 'a');
  const runner::Finished streamed = run_probe({"stream", a_id, "00", info, "06", info, too_large, info, half, info});
  // A refused stream ends without a byte; how the library words it differs
  // with what arrived first.
  const std::string refused = "failed\n";
  const std::string answered = "answer " + *proto::to_json_text(net::node_info(), json::Layout::Compact) + "\n";
  std::string out;
  std::istringstream lines(streamed.out);
  for (std::string line; std::getline(lines, line);) out += (line.starts_with("failed ") ? "failed" : line) + "\n";
  EXPECT_EQ(out, refused + answered + refused + answered + refused + answered + refused + answered)
      << streamed.err << node->err();
  EXPECT_TRUE(wait_until([&] { return node->err().find("stopped halfway") != std::string::npos; })) << node->err();
  EXPECT_EQ(node->err(), "[net] " + a_id + " is up\n[net] b: unknown stream: 0\n[net] b: unknown stream: 6\n"
                         "[net] b: build too large: 268435457 bytes\n[net] b: the upload stopped halfway\n");
}

// Two dialers that link their paths and never start the handshake hold two
// set-ups of the node for its whole limit; a third machine links meanwhile
// as it would alone, and the two end at the limit instead of staying.
TEST_F(NetLabLink, TwoHangingHandshakesDoNotDelayAThird) {
  test_support::TempDir stall_home{"voro-stall"};
  runner::Command stall{VORO_NET_PROBE_PATH, {"stall", a_id, "2"}};
  stall.env = {{"PATH", std::getenv("PATH")}, {"VORO_HOME", stall_home.path().string()}, {"VORO_RELAY", lab->relay_url()}};
  UniqueFd out(::open((stall_home.path() / "stall.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  runner::SpawnOptions options;
  options.out_fd = out.get();
  Result<runner::Child*> stalled = lab->spawn(lab->b(), stall, options);
  ASSERT_TRUE(stalled) << stalled.error().text();
  struct End {
    runner::Child* child;
    ~End() {
      child->kill(SIGTERM);
      child->wait();
    }
  } end{*stalled};
  const auto both = [&] {
    const std::string text = stall_home.read("stall.out");
    return text == "answered 0\nanswered 1\n" || text == "answered 1\nanswered 0\n";
  };
  ASSERT_TRUE(wait_until(both, kProbeLimit)) << stall_home.read("stall.out") << node->err();

  const runner::Finished dialed = run_probe({"dial", a_id});
  EXPECT_EQ(dialed.out, "linked direct\nclosed 1 not paired\n") << dialed.err << ice_logs();
  EXPECT_TRUE(wait_until([&] { return node->err().find("which is not in the peer list") != std::string::npos; }));
  // Linked while the two were still being set up.
  const std::string up = "[net] " + a_id + " is up\n";
  const std::string not_listed = "[net] connection from " + b_id + ", which is not in the peer list\n";
  EXPECT_EQ(node->err(), up + not_listed);
  const std::string gave_up = "[net] connection refused: the handshake did not end in time\n";
  EXPECT_TRUE(wait_until([&] { return node->err() == up + not_listed + gave_up + gave_up; }, kProbeLimit))
      << node->err();
}

TEST_F(NetLabLink, AnInviteAdmitsTheJoinerOnce) {
  Result<std::string> link = net::create_invite(std::chrono::minutes(15));
  ASSERT_TRUE(link) << link.error().text();
  const runner::Finished joined = run_probe({"join", *link});
  EXPECT_EQ(joined.code, 0) << joined.err;
  EXPECT_EQ(joined.out, net::machine_name() + "\n");
  std::vector<net::Peer> peers = net::read_peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].endpoint, b_id);
  EXPECT_EQ(peers[0].kind, net::PeerKind::device);
  EXPECT_TRUE(peers[0].full);
  const std::string listed = a_home->read("net/peers.json");
  const runner::Finished again = run_probe({"join", *link});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "net_probe: invalid or expired invite\n");
  EXPECT_EQ(a_home->read("net/peers.json"), listed);
  EXPECT_THAT(node->err(), testing::HasSubstr("[net] paired: probe (" + b_id + ")\n"));
}

namespace {

// Which path a link takes through which NATs: hole punching works through
// NATs that keep source ports, not through ones that pick a random port
// per mapping, and relay-only machines never punch. Either way the
// handshake and the close travel the path.
struct PathRow {
  const char* name;
  test_support::Nat a, b;
  bool relay_only;
  const char* linked;
};

class NetLabPath : public NetLabLink, public testing::WithParamInterface<PathRow> {
 protected:
  NetLabPath() { relay_only = GetParam().relay_only; }
  test_support::NetLabOptions lab_options() const override {
    test_support::NetLabOptions options;
    options.a = GetParam().a;
    options.b = GetParam().b;
    return options;
  }
};

TEST_P(NetLabPath, TheLinkTakesTheExpectedPath) {
  const runner::Finished dialed = run_probe({"dial", a_id});
  EXPECT_EQ(dialed.out, std::string("linked ") + GetParam().linked + "\nclosed 1 not paired\n")
      << dialed.err << ice_logs();
  EXPECT_TRUE(wait_until([&] { return node->err().find("which is not in the peer list") != std::string::npos; }));
}

using test_support::Nat;
const auto row_name = [](const testing::TestParamInfo<PathRow>& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Nats, NetLabPath,
                         testing::Values(PathRow{"Masquerade", Nat::masquerade, Nat::masquerade, false, "direct"},
                                         PathRow{"PlainRelayOnly", Nat::plain, Nat::plain, true, "relayed"},
                                         PathRow{"MasqueradeRandom", Nat::masquerade_random, Nat::masquerade_random,
                                                 false, "relayed"}),
                         row_name);

}  // namespace

namespace {

// A rendezvous that passes B's offers for A to a third machine C: C's
// answer links, but the handshake shows C's key, not the one B dialed, and
// B gives up. C lists B as a peer, so only the key check keeps it out.
class NetLabMisroute : public testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = test_support::net_lab_unavailable()) GTEST_SKIP() << *why;
    b_home = std::make_unique<TempHome>();
    b_id = *net::machine_id();
    c_home = std::make_unique<TempHome>();
    c_id = *net::machine_id();
    ASSERT_TRUE(net::add_peer(b_id, "b", net::PeerKind::machine, true));
    a_home = std::make_unique<TempHome>();
    a_id = *net::machine_id();
    ASSERT_TRUE(net::add_peer(b_id, "b", net::PeerKind::machine, true));
    test_support::NetLabOptions options;
    options.rendezvous = VORO_RENDEZVOUS_PATH;
    options.rendezvous_args = {"--misroute", a_id + "=" + c_id};
    Result<std::unique_ptr<NetLab>> started = NetLab::start(options);
    ASSERT_TRUE(started) << started.error().text();
    lab = std::move(*started);
    for (auto [home, node] : {std::pair{a_home.get(), &a_node}, std::pair{c_home.get(), &c_node}}) {
      *node = std::make_unique<Serve>(*home, serve_command(*home, lab->relay_url()), lab.get(), lab->a());
      ASSERT_TRUE(wait_until([&] { return home->read("net/status.json").find(lab->relay_url()) != std::string::npos; },
                             test_support::kPatience))
          << "a node never registered: " << (*node)->err();
    }
  }
  void TearDown() override {
    a_node.reset();
    c_node.reset();
  }

  std::unique_ptr<NetLab> lab;
  std::unique_ptr<TempHome> b_home, c_home, a_home;
  std::string a_id, b_id, c_id;
  std::unique_ptr<Serve> a_node, c_node;
};

TEST_F(NetLabMisroute, AnAnswerFromAnotherKeyFailsTheKeyCheckAndNothingIsAdmitted) {
  runner::Command command{VORO_NET_PROBE_PATH, {"hold", a_id}};
  command.env = {{"PATH", std::getenv("PATH")}, {"VORO_HOME", b_home->path().string()}, {"VORO_RELAY", lab->relay_url()}};
  command.timeout = kProbeLimit;
  Result<runner::Finished> dialed = lab->run(lab->b(), command);
  ASSERT_TRUE(dialed) << dialed.error().text();
  EXPECT_EQ(dialed->code, 1) << dialed->out;
  EXPECT_EQ(dialed->out, "");
  EXPECT_EQ(dialed->err, "net_probe: the machine answered with the key " + c_id + ", not " + a_id + "\n");
  // C saw a handshake that failed; A saw nothing at all.
  EXPECT_TRUE(wait_until([&] { return c_node->err().find("[net] connection refused: ") != std::string::npos; }))
      << c_node->err();
  EXPECT_THAT(c_node->err(), testing::Not(testing::HasSubstr("connection from")));
  EXPECT_EQ(a_node->err(), "[net] " + a_id + " is up\n");
}

}  // namespace
