// Two machines of the lab, A and B, each with its daemon and the network
// node that daemon keeps running, each in the other's peer list: A reaches
// B's daemon, ports and updates through the nodes.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/client.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/questions.h"
#include "core/proto/server_msg.h"
#include "core/unique_fd.h"
#include "net/identity.h"
#include "net/peers.h"
#include "tests/support/net_lab.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace daemon_lab_test {
namespace {

using namespace std::chrono_literals;
using test_support::NetLab;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::wait_until;

// A file that cannot be opened reads as an empty string, which lets the waits below poll files
// that do not exist yet.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Signal 0 delivers nothing and only checks that the process can be signalled. The `pid > 0` test
// matters because kill takes zero and negative numbers as process groups, and node_pid returns 0
// when there is no pid file.
bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

int node_pid(const std::filesystem::path& home) {
  const std::string text = read_file(home / "net" / "net.pid");
  return text.empty() ? 0 : std::atoi(text.c_str());
}

// Arguments in /proc/<pid>/cmdline are separated by NUL bytes, so the length is given by hand: 3
// for net, 1 for the NUL and 5 for serve make 9. Without it the needle would end after net.
// Looking at the command line also tells the node from an unrelated process that got the same pid.
bool runs_net_serve(int pid) {
  const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  return cmdline.find(std::string("net\0serve", 9)) != std::string::npos;
}

// One machine: its home, its key, its daemon in its namespace.
struct Machine {
  TempDir home{"voro-labhome"};
  std::string id;
  std::string ns;
  // Null means there is no daemon for TearDown to end, either because none was started or because
  // the test has already waited for it.
  runner::Child* daemon = nullptr;

  std::filesystem::path path() const { return home.path(); }
  std::filesystem::path socket() const {
    // One test process handles two homes, so VORO_HOME is switched to this machine's home just for
    // the lookup.
    ScopedEnv env("VORO_HOME", path().string());
    return paths::socket_path();
  }
  std::string log() const { return read_file(path() / "vorod.log"); }
  std::string net_log() const { return read_file(path() / "net" / "net.log"); }
  std::string status() const { return read_file(path() / "net" / "status.json"); }
  void add_peer(const std::string& endpoint, const std::string& name, bool full) const {
    ScopedEnv env("VORO_HOME", path().string());
    // A failed ASSERT leaves this helper only; the caller goes on, with the failure recorded.
    ASSERT_TRUE(net::add_peer(endpoint, name, net::PeerKind::machine, full));
  }
  void write_dials(const std::string& json) const { home.write("net/dials.json", json); }
};

// The raw request on a node's control socket and its whole reply.
std::string control(const Machine& m, const std::string& request) {
  const std::string where = (m.path() / "net" / "control.sock").string();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
  // The failure comes back as text instead of ending the test, so a comparison with the expected
  // reply fails and shows the cause.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no control socket";
  (void)::write(fd.get(), request.data(), request.size());
  ::shutdown(fd.get(), SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  return reply;
}

// Prepares both machines in an order the later steps depend on: the lab, then both keys, then the
// peer lists that need the other side's id, and the daemons last. When SetUp skips or stops early,
// TearDown still runs and finds null daemons and no node pids for what was never started.
class NetLabDaemons : public testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = test_support::net_lab_unavailable()) GTEST_SKIP() << *why;
    test_support::NetLabOptions options;
    options.rendezvous = VORO_RENDEZVOUS_PATH;
    Result<std::unique_ptr<NetLab>> started = NetLab::start(options);
    ASSERT_TRUE(started) << started.error().text();
    lab = std::move(*started);
    a.ns = lab->a();
    b.ns = lab->b();
    for (Machine* m : {&a, &b}) {
      ScopedEnv env("VORO_HOME", m->path().string());
      // The first call makes the machine's key under its own home. Both ids must exist before
      // either peer list is written.
      m->id = *net::machine_id();
    }
    a.add_peer(b.id, "b-machine", true);
    // A trusts B fully in every test here; only B's trust in A varies, through a flag that a
    // derived fixture sets in its constructor.
    b.add_peer(a.id, "a-machine", b_trusts_a);
    for (Machine* m : {&a, &b}) start_daemon(*m);
  }

  void start_daemon(Machine& m) {
    UniqueFd log(::open((m.path() / "vorod.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    runner::SpawnOptions spawn;
    spawn.err_fd = log.get();
    runner::Command command{VORO_PROGRAM_PATH, {"daemon"}};
    // The daemon gets this explicit list of variables, with the lab's own relay, so that it uses
    // its machine's home and not the one of the user who runs the tests.
    command.env = runner::Env{{"PATH", std::getenv("PATH")},   {"VORO_HOME", m.path().string()},
                              {"VORO_RELAY", lab->relay_url()}, {"VORO_IT_PATH_ONLY", "1"},
                              {"SHELL", "/bin/sh"},             {"LANG", "C"}};
    Result<runner::Child*> child = lab->spawn(m.ns, command, spawn);
    ASSERT_TRUE(child) << child.error().text();
    m.daemon = *child;
    // Two waits follow each other: first the daemon must accept a client, then the node must have
    // written the lab's relay into its status file. A test that dialled after the first alone
    // could find the node not yet registered.
    ASSERT_TRUE(wait_until([&] { return client::Connection::open_at(m.socket(), proto::ClientKind::Cli, 2s).ok(); },
                           test_support::kPatience))
        << m.log();
    ASSERT_TRUE(wait_until([&] { return m.status().find(lab->relay_url()) != std::string::npos; },
                           test_support::kPatience))
        << "the node never registered: " << m.status() << m.net_log();
  }

  void TearDown() override {
    // A daemon ended by a signal leaves its node for the next one: both go.
    for (Machine* m : {&b, &a}) {
      // Read before the daemon is stopped, so it does not matter what the stop does to the pid
      // file.
      const int node = node_pid(m->path());
      if (m->daemon != nullptr) {
        m->daemon->kill(SIGTERM);
        m->daemon->wait();
      }
      // The command line is checked again right before the signal, so a pid now used by another
      // program is not killed.
      if (runs_net_serve(node)) {
        ::kill(node, SIGTERM);
        // Two conditions are needed because a process that has ended but was not reaped still
        // answers signal 0, while its command line reads as empty.
        wait_until([&] { return !alive(node) || !runs_net_serve(node); });
      }
    }
  }

  // A's dial list with B's daemon socket at machines/b.sock, and `ports`.
  std::filesystem::path dial_b(const std::string& ports = "[]") {
    // Returns the path where A's node is expected to offer B's daemon. The socket need not exist
    // yet: callers wait for it or for b_connected().
    const std::filesystem::path socket = a.path() / "machines" / "b.sock";
    a.write_dials("{\"machines\":[{\"id\":\"b\",\"endpoint\":\"" + b.id + "\",\"relay\":null,\"socket\":\"" +
                  socket.string() + "\"}],\"ports\":" + ports + "}");
    return socket;
  }

  bool b_connected() const {
    const std::string status = a.status();
    // This matches the text of status.json, not its structure: the indentation of six spaces and
    // `connected` as the first field of the entry are part of the match. A change in how the file
    // is laid out makes the waits run out even though B is connected.
    return status.find("\"b\": {\n      \"connected\": true") != std::string::npos;
  }

  std::unique_ptr<NetLab> lab;
  Machine a, b;
  // Read by SetUp, so a change made in a test body comes too late.
  bool b_trusts_a = true;
};

// Kills A's node to see the daemon bring up another, then stops the daemon and checks that both it
// and the second node end.
TEST_F(NetLabDaemons, TheNodeIsPublishedRestartedAndEndsWithTheDaemonsStop) {
  const int first = node_pid(a.path());
  ASSERT_TRUE(runs_net_serve(first)) << first;
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] {
    const int next = node_pid(a.path());
    // The pid file may still name the killed node, or be missing for a moment, so a new pid and a
    // matching command line are both required.
    return next != first && runs_net_serve(next);
  }, test_support::kPatience));
  const auto back = std::chrono::steady_clock::now() - killed;
  // The log line expected below announces a pause of one second, which leaves about four for the
  // new node to start and publish its pid.
  EXPECT_LT(back, 5s) << "back after " << std::chrono::duration_cast<std::chrono::milliseconds>(back).count() << " ms";
  EXPECT_THAT(a.log(), testing::HasSubstr("voro net exited (signal: 9 (SIGKILL)); again in 1s"));
  const int second = node_pid(a.path());
  runner::Command stop{VORO_PROGRAM_PATH, {"stop"}};
  stop.env = runner::Env{{"PATH", std::getenv("PATH")}, {"VORO_HOME", a.path().string()}, {"LANG", "C"}};
  // The `script` tool runs the stop command on a pseudo-terminal and throws the recording away;
  // started directly, the command would have no terminal of its own.
  runner::Command scripted{"script", {"-qfc", std::string(VORO_PROGRAM_PATH) + " stop", "/dev/null"}};
  scripted.env = stop.env;
  scripted.timeout = test_support::kPatience;
  ASSERT_TRUE(runner::run(scripted));
  EXPECT_TRUE(wait_until([&] { return !alive(second) || !runs_net_serve(second); }, test_support::kPatience));
  EXPECT_TRUE(wait_until([&] { return a.daemon->try_wait().has_value(); }, test_support::kPatience));
  // The child has already been waited for, so TearDown must not signal it or wait for it again.
  a.daemon = nullptr;
  // No node came after the stop.
  EXPECT_EQ(node_pid(a.path()), second);
}

// Follows one dial entry through its life: the socket appears, the link comes up, a client command
// works through it, and removing the entry takes the socket away again.
TEST_F(NetLabDaemons, ADialListEntryServesTheMachinesDaemonHere) {
  // The clock starts before the list is written, so both printed times include the node's noticing
  // the change.
  const auto listed = std::chrono::steady_clock::now();
  const std::filesystem::path socket = dial_b();
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(socket); }, test_support::kPatience));
  std::cerr << "socket after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - listed).count()
            << " ms\n";
  ASSERT_TRUE(wait_until([&] { return b_connected(); }, test_support::kPatience)) << a.status() << a.net_log();
  std::cerr << "connected after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - listed).count()
            << " ms\n";
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a socket would fail the type check below.
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  runner::Command ls{VORO_PROGRAM_PATH, {"ls"}};
  // VORO_SOCKET points the client at B's relayed socket while VORO_HOME stays A's. A Unix socket
  // is reached by its path, so the command needs no place in A's network namespace.
  ls.env = runner::Env{{"PATH", std::getenv("PATH")}, {"VORO_HOME", a.path().string()},
                       {"VORO_SOCKET", socket.string()}, {"LANG", "C"}, {"VORO_NO_NET", "1"}};
  ls.timeout = test_support::kPatience;
  Result<runner::Finished> listed_b = runner::run(ls);
  ASSERT_TRUE(listed_b);
  EXPECT_EQ(listed_b->code, 0) << listed_b->err;
  // An exit code of 0 alone could come from another daemon; B's log proves that the request
  // arrived there, under the name B's peer list gives A.
  EXPECT_TRUE(wait_until([&] { return b.log().find("connection from a-machine through the fleet network") != std::string::npos; }))
      << b.log();
  a.write_dials("{\"machines\":[],\"ports\":[]}");
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(socket) && a.status().find("\"b\"") == std::string::npos; }))
      << a.status();
}

// The web server listens on B's own loopback address, out of reach for A except through the nodes.
// The forward maps port 18000 on A to port 8000 on B, and both ends are waited for before the
// request.
TEST_F(NetLabDaemons, AForwardedPortReachesTheMachinesServer) {
  TempDir site{"voro-labsite"};
  site.write("page.txt", "a page of B\n");
  runner::Command server{"/usr/bin/python3", {"-m", "http.server", "8000", "--bind", "127.0.0.1"}};
  server.cwd = site.path();
  server.env = runner::Env{{"PATH", std::getenv("PATH")}};
  ASSERT_TRUE(lab->spawn(b.ns, server));
  ASSERT_TRUE(test_support::wait_tcp(b.ns, "127.0.0.1", 8000, test_support::kPatience));
  dial_b("[{\"machine\":\"b\",\"endpoint\":\"" + b.id + "\",\"remote\":8000,\"local\":18000}]");
  ASSERT_TRUE(wait_until([&] { return b_connected(); }, test_support::kPatience)) << a.status() << a.net_log();
  ASSERT_TRUE(test_support::wait_tcp(a.ns, "127.0.0.1", 18000, test_support::kPatience));
  runner::Command curl{"curl", {"-s", "--max-time", "30", "http://127.0.0.1:18000/page.txt"}};
  Result<runner::Finished> got = lab->run(a.ns, curl);
  ASSERT_TRUE(got);
  // Comparing the whole body also catches a cut or changed answer, which an exit code might not
  // show.
  EXPECT_EQ(got->out, "a page of B\n") << got->err << a.net_log() << b.net_log();
}

TEST_F(NetLabDaemons, TheControlSocketAsksTheMachineAndSendsItAnUpdate) {
  dial_b();
  ASSERT_TRUE(wait_until([&] { return b_connected(); }, test_support::kPatience)) << a.status() << a.net_log();
  // The operation is not the first field here and `x` is an extra one. The last check of this test
  // sends the same question in the other order without `x` and expects an identical reply.
  const std::string info = control(a, "{\"endpoint\":\"" + b.id + "\",\"op\":\"info\",\"x\":1}");
  // The third argument turns exceptions off: text that does not parse gives a discarded value,
  // which then fails is_object() and prints the raw reply.
  const auto parsed = nlohmann::ordered_json::parse(info, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << info;
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  // ordered_json keeps the fields as they were sent, so this checks their order as well as their
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "build", "protocol", "name"})) << info;
  EXPECT_THAT(control(a, "{\"op\":\"upload\",\"endpoint\":\"" + b.id + "\"}"),
              testing::AllOf(testing::HasSubstr("\"error\""), testing::HasSubstr("line")));

  const std::filesystem::path stub =
      a.home.write("stub", "#!/bin/sh\necho \"$* $(readlink /proc/$$/fd/1)\" > \"$VORO_HOME/updated\"\n");
  EXPECT_EQ(control(a, "{\"op\":\"upload\",\"endpoint\":\"" + b.id + "\",\"path\":\"" + stub.string() + "\"}"),
            "{\"ok\":true,\"message\":\"instalando\"}");
  // The reply above does not show that the program has run, so its file is polled. VORO_HOME is
  // that of B's side, which is why the file is looked for under B's home.
  EXPECT_TRUE(wait_until([&] { return read_file(b.path() / "updated") == "host up /dev/null\n"; }))
      << read_file(b.path() / "updated") << b.net_log();
  EXPECT_EQ(control(a, "{\"op\":\"info\",\"endpoint\":\"" + b.id + "\"}"), info);
}

TEST_F(NetLabDaemons, AMachineWhoseNodeIsDownIsNotAnsweredInTime) {
  TempDir other{"voro-labother"};
  std::string off;
  {
    ScopedEnv env("VORO_HOME", other.path().string());
    // Asking for the id makes a valid key and nothing else; no daemon or node is started for this
    // home, so nobody can answer for it.
    off = *net::machine_id();
  }
  a.add_peer(off, "off", true);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(control(a, "{\"op\":\"info\",\"endpoint\":\"" + off + "\"}"),
            "{\"error\":\"the machine did not answer in time\"}");
  const auto took = std::chrono::steady_clock::now() - asked;
  // The lower bound shows that the node really waited for an answer and did not refuse at once;
  // the upper one that the wait ends. The expected text alone would not tell these apart.
  EXPECT_GE(took, 14s);
  EXPECT_LT(took, 40s);
}

class NetLabLimited : public NetLabDaemons {
 protected:
  // Constructors run before SetUp, so B's peer list is already written with A as a limited peer
  // when B's daemon starts.
  NetLabLimited() { b_trusts_a = false; }
};

TEST_F(NetLabLimited, APeerWithoutFullRightsOpensNoPortAndStaysLimited) {
  const std::filesystem::path socket =
      dial_b("[{\"machine\":\"b\",\"endpoint\":\"" + b.id + "\",\"remote\":8000,\"local\":18000}]");
  ASSERT_TRUE(wait_until([&] { return b_connected(); }, test_support::kPatience)) << a.status() << a.net_log();
  // The port opens on A even though B will refuse: A's side listens by its own dial list, and the
  // refusal shows only as an empty body and a line in B's log.
  ASSERT_TRUE(test_support::wait_tcp(a.ns, "127.0.0.1", 18000, test_support::kPatience));
  Result<runner::Finished> got = lab->run(a.ns, runner::Command{"curl", {"-s", "--max-time", "30", "http://127.0.0.1:18000/"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->out, "");
  EXPECT_TRUE(wait_until([&] { return b.net_log().find("[net] a-machine: a-machine cannot open ports here\n") != std::string::npos; }))
      << b.net_log();

  Result<client::Connection> relayed = client::Connection::open_at(socket, proto::ClientKind::Cli, 30s);
  ASSERT_TRUE(relayed) << relayed.error().text();
  // The callback accepts no message as a result, so a refused request comes back as its error
  // text, which the checks compare word for word.
  auto error_text = [&](const proto::ClientMsg& msg) -> std::string {
    Result<std::string> answer = relayed->request<std::string>(msg, [](proto::ServerMsg&) { return std::optional<std::string>(); });
    return answer ? "answered" : answer.error().text();
  };
  EXPECT_EQ(error_text(proto::ClientMsg{proto::ClientMsg::FleetOp136{a.id, "a-machine", true}}),
            "Only the user touches the fleet's machines.");
  EXPECT_EQ(error_text(proto::ClientMsg{proto::ClientMsg::ListMachines{}}),
            "a-machine cannot do that on this machine: only start agents and run commands where the rules allow.");
}

}  // namespace
}  // namespace daemon_lab_test

namespace daemon_lab_test {
namespace {

// A's key admitted on B without full access: the station rules of B decide
// what A's requests may do there.
TEST_F(NetLabLimited, TheStationRulesDecideWhatTheMachineRunsAndStarts) {
  test_support::become_terminal_user();  // B's user stores a vault secret below
  TempDir lent{"voro-lablent"};
  lent.write("x-file", "1");
  const std::string dir = lent.path().string();
  // Replaces the whole rules file with a single rule for the lent folder and A's id. The test
  // calls it again at its end while B's daemon is running, and expects the new rule to hold
  // without a restart.
  auto rules = [&](const char* run, bool agents) {
    b.home.write("posto-rules.json", "[{\"path\":\"" + dir + "\",\"peers\":[\"" + a.id + "\"],\"run\":\"" + run +
                                         "\",\"agents\":" + (agents ? "true" : "false") + "}]");
  };
  rules("leitura", false);
  const std::filesystem::path socket = dial_b();
  ASSERT_TRUE(wait_until([&] { return b_connected(); }, test_support::kPatience)) << a.status() << a.net_log();
  Result<client::Connection> relayed = client::Connection::open_at(socket, proto::ClientKind::Cli, 30s);
  ASSERT_TRUE(relayed) << relayed.error().text();
  auto run_on = [&](client::Connection& via, const std::string& folder, const std::string& command) {
    // One counter serves both connections, so no two requests in this test share a number and a
    // late reply to another request is passed over.
    static std::uint64_t next = 1;
    const std::uint64_t req = next++;
    auto got = via.request<proto::ServerMsg::RunResult>(
        proto::ClientMsg::RunOnStation{req, folder, command, 30},
        [&](proto::ServerMsg& m) -> std::optional<proto::ServerMsg::RunResult> {
          auto* r = m.get_if<proto::ServerMsg::RunResult>();
          if (r == nullptr || r->req != req) return std::nullopt;
          return std::move(*r);
        });
    // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda must return one.
    // The failure value below keeps the caller's checks working.
    EXPECT_TRUE(got) << got.error().text();
    return got ? std::move(got->result) : proto::Outcome<postos::RunOutput>::failure("no answer");
  };
  auto run = [&](const std::string& folder, const std::string& command) { return run_on(*relayed, folder, command); };
  auto error_text = [&](const proto::ClientMsg& msg) -> std::string {
    Result<std::string> answer = relayed->request<std::string>(msg, [](proto::ServerMsg&) { return std::optional<std::string>(); });
    return answer ? "answered" : answer.error().text();
  };

  proto::Outcome<postos::RunOutput> read = run(dir, "ls -la | grep x");
  ASSERT_TRUE(read.ok()) << read.error();
  // `allowed` says who let the command run: here the rule itself, although the command is a
  // pipeline of two programs; further down it is the user's approval.
  EXPECT_EQ(read.value().allowed, "rule");
  EXPECT_THAT(read.value().stdout_text, testing::HasSubstr("x-file"));
  EXPECT_EQ(run("/", "ls").error(), "a-machine has no access to / on this machine.");

  // A command that may change the folder waits for B's user, who lets it run
  // once with `voro questions answer` there.
  std::optional<proto::Outcome<postos::RunOutput>> touched;
  // The request blocks until somebody answers the question, so it needs its own thread. Until the
  // join, that thread alone uses `relayed` and `touched`; the main thread works through a separate
  // connection to B.
  std::thread asking([&] { touched = run(dir, "touch x"); });
  // A failed ASSERT returns from the test early, and destroying a thread that is still joinable
  // ends the process. This guard is declared after the thread, so it is destroyed first and joins
  // it.
  struct Joined {
    std::thread& t;
    ~Joined() {
      if (t.joinable()) t.join();
    }
  } joined{asking};
  Result<client::Connection> user = client::Connection::open_at(b.socket(), proto::ClientKind::Cli, 10s);
  ASSERT_TRUE(user) << user.error().text();
  std::string question;
  ASSERT_TRUE(wait_until([&] {
    auto open = user->request<std::vector<ask::Question>>(
        proto::ClientMsg::ListOpenQuestions{}, [](proto::ServerMsg& m) -> std::optional<std::vector<ask::Question>> {
          if (auto* q = m.get_if<proto::ServerMsg::Questions>()) return std::move(q->questions);
          return std::nullopt;
        });
    // The question may not be there at the first polls, so an empty list only means another try.
    // Nothing else asks on B here, which makes the first entry the right one.
    if (open && !open->empty()) question = open->front().id;
    return !question.empty();
  }, test_support::kPatience)) << b.log();
  // The final argument picks the first choice, which the expected output below names as Allow.
  runner::Command answer{VORO_PROGRAM_PATH, {"questions", "answer", question, "1"}};
  answer.env = runner::Env{{"PATH", std::getenv("PATH")}, {"VORO_HOME", b.path().string()}, {"LANG", "C"}};
  answer.timeout = 60s;
  Result<runner::Finished> answered = runner::run(answer);
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ(answered->out, "answered: Allow\n") << answered->err;
  // The join has to come before `touched` is read, both to have the result and to avoid a race
  // with the writing thread.
  asking.join();
  ASSERT_TRUE(touched && touched->ok()) << (touched ? touched->error() : "no answer");
  EXPECT_EQ(touched->value().allowed, "approved by you");
  EXPECT_TRUE(std::filesystem::exists(lent.path() / "x"));

  // The same request is used twice: refused when A sends it, because the rule has agents off, and
  // accepted later from B's own user. The refusal is thus about the sender, not about the request.
  proto::CreateRequest create;
  create.agent.kind = proto::AgentKind::Shell;
  create.cwd = lent.path();
  create.cols = 80;
  create.rows = 24;
  EXPECT_EQ(error_text(proto::ClientMsg{proto::ClientMsg::CreateSession{create}}),
            "The rule of " + dir + " does not let a-machine start agents there.");

  // B's own agent: A neither sees nor touches it.
  Result<client::Connection> own = client::Connection::open_at(b.socket(), proto::ClientKind::Cli, 10s);
  ASSERT_TRUE(own) << own.error().text();
  // Gives B a session that really exists; without it the empty list and the refused kill below
  // would prove nothing.
  auto created = own->request<proto::SessionId>(proto::ClientMsg::CreateSession{create},
                                                [](proto::ServerMsg& m) -> std::optional<proto::SessionId> {
                                                  if (auto* c = m.get_if<proto::ServerMsg::Created>()) return c->id;
                                                  return std::nullopt;
                                                });
  ASSERT_TRUE(created) << created.error().text();
  auto listed = relayed->request<std::size_t>(proto::ClientMsg::ListSessions{},
                                              [](proto::ServerMsg& m) -> std::optional<std::size_t> {
                                                if (auto* s = m.get_if<proto::ServerMsg::Sessions>()) return s->sessions.size();
                                                return std::nullopt;
                                              });
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(*listed, 0u);
  // The id is a real one, so the refusal comes from ownership and not from an unknown session.
  EXPECT_EQ(error_text(proto::ClientMsg{proto::ClientMsg::Kill{*created}}),
            "a-machine can only touch the agents it started here.");

  // A vault secret of the lent folder reaches B's user's runs, never A's.
  ASSERT_TRUE(own->send(proto::ClientMsg::SetSecrets{lent.path(), {{"TOKEN", auth::Secret{"tok-abcdefgh-123"}}}, {}}).ok());
  // Storing the secret gives no reply that the test reads. The ping goes over the same connection
  // after it, so its pong serves as the sign that the secret has been dealt with before the runs
  // below.
  Result<proto::Unit> stored =
      own->request<proto::Unit>(proto::ClientMsg::Ping{}, [](proto::ServerMsg& m) -> std::optional<proto::Unit> {
        if (m.is<proto::ServerMsg::Pong>()) return proto::Unit{};
        return std::nullopt;
      });
  ASSERT_TRUE(stored) << stored.error().text();
  proto::Outcome<postos::RunOutput> mine = run_on(*own, dir, "printenv TOKEN | cut -c1-8");
  ASSERT_TRUE(mine.ok()) << mine.error();
  // The first eight characters of tok-abcdefgh-123 are tok-abcd, and cut adds the line end.
  EXPECT_EQ(mine.value().stdout_text, "tok-abcd\n");
  proto::Outcome<postos::RunOutput> theirs = run(dir, "printenv TOKEN");
  // The run itself is allowed and succeeds as a request; what must be missing is the value, so the
  // output is empty.
  ASSERT_TRUE(theirs.ok()) << theirs.error();
  EXPECT_EQ(theirs.value().stdout_text, "");

  // Agents are now on while commands are closed, which shows that the permission for agents does
  // not open the one for commands.
  rules("fechado", true);
  EXPECT_EQ(run(dir, "ls").error(), "The rule of " + dir + " does not allow running commands (nothing runs).");
}

}  // namespace
}  // namespace daemon_lab_test
