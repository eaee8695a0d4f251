// The clients shared with the fleet: two machines online with a stand-in
// daemon on each forwarded socket, one offline and one reached over SSH only,
// over a peers.json written as the network writes it. What each machine is
// sent, what net/phones.json then holds, a failed send tried again, removal
// through the phones-sync run, and the phone's fleet list.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/cloud/account/account.h"
#include "cli/daemon/cloud/clients/table.h"
#include "cli/daemon/cloud/join/join.h"
#include "cli/daemon/cloud/phones.h"
#include "cli/tests/daemon/cloud/signing_in.h"
#include "cli/daemon/machines/machines.h"
#include "cli/daemon/phones/registry.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "net/peers.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using proto::ClientMsg;
using proto::ServerMsg;
using test_support::FakeDaemon;

// Endpoints: 64 hexadecimal digits, as the network keeps them.
std::string key(char c) { return std::string(64, c); }

const std::string kPhone = key('1');
const std::string kLaptop = key('2');   // a computer let in with full rights
const std::string kLimited = key('3');  // a computer within the stations' policies only
const std::string kServer = key('4');   // a machine of the fleet
// Letters sort after digits, so a machine's endpoint comes behind the phone and the laptop in the
// ascending lists below.
const std::string kA = key('a');
const std::string kB = key('b');
const std::string kC = key('c');

// Names go into the JSON unescaped, so they must not hold quotes or backslashes.
std::string peer(const std::string& endpoint, const std::string& name, const std::string& kind, bool full,
                 std::uint64_t added_at) {
  return R"({"endpoint":")" + endpoint + R"(","name":")" + name + R"(","kind":")" + kind +
         R"(","full":)" + (full ? "true" : "false") + R"(,"added_at":)" + std::to_string(added_at) + "}";
}

// Each test describes the clients with peers() and the fleet with machine(), runs the sharing,
// then compares what the daemons received with what the registry file holds.
class PhonesFleet : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry keeps what it has sent in memory as well as on disk. Without the reset, one
    // test's sends would count as done in the next.
    phones::reset_for_tests();
    fs::create_directories(paths::voro_home() / "machines");
    // create_directories leaves the mode to the umask; this replaces it with full rights for the
    // owner and none for others.
    fs::permissions(paths::voro_home() / "machines", fs::perms::owner_all);
  }
  void TearDown() override {
    // The machine table is shared by the whole process, so every machine a test added has to be
    // taken out again.
    for (const machines::MachineView& v : machines::current()) machines::unregister(v.machine.id);
    phones::reset_for_tests();
  }

  // The peers file as the network writes it.
  void peers(const std::vector<std::string>& entries) {
    std::string text = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    home_.write("net/peers.json", text + "]");
  }
  // A fleet machine in the table; online ones get a stand-in daemon.
  FakeDaemon* machine(const std::string& id, std::optional<std::string> endpoint, bool online,
                      std::uint64_t added_at) {
    machines::Machine m;
    m.id = id;
    m.name = "Machine " + id;
    m.added_at = added_at;
    m.endpoint = std::move(endpoint);
    // A machine without an endpoint is reachable over SSH only and stays outside the sharing.
    if (!m.endpoint) m.ssh = "me@" + id;
    (void)machines::register_machine(m);
    // The daemon is created for an offline machine too, so a greeted() of 0 proves that nobody
    // tried to reach it. The vector owns it through a pointer, so the address returned stays good
    // when more machines are added.
    daemons_.push_back(std::make_unique<FakeDaemon>(paths::remote_machine(id)));
    if (online) machines::set_link(*state_, id, machines::Link{machines::Link::Online{0}});
    return daemons_.back().get();
  }
  std::string file() { return home_.read("net/phones.json"); }

  test_support::TempHome home_;
  machines::StateHandle state_ = std::make_shared<vorod::DaemonState>();
  // Declared last and so destroyed first, while the home folder still exists.
  std::vector<std::unique_ptr<FakeDaemon>> daemons_;
};

// Keeps order and repeats, so a client sent twice shows up twice.
std::vector<std::string> endpoints(const std::vector<ClientMsg::AddPeer>& sent) {
  std::vector<std::string> out;
  for (const ClientMsg::AddPeer& m : sent) out.push_back(m.key);
  return out;
}

TEST_F(PhonesFleet, SendsEachOnlineMachineTheClientsItLacksAndRecordsThem) {
  // Two entries are left out for every machine: "shared", a device without full rights, and
  // "server", which is a machine. Machine a is also listed as a device with full rights, so it is
  // a client for b but not for itself.
  peers({peer(kPhone, "pixel", "phone", false, 30), peer(kLaptop, "laptop", "device", true, 10),
         peer(kLimited, "shared", "device", false, 20), peer(kServer, "server", "machine", true, 5),
         peer(kA, "machine a", "device", true, 40)});
  FakeDaemon* a = machine("a", kA, true, 1);
  FakeDaemon* b = machine("b", kB, true, 2);
  FakeDaemon* c = machine("c", kC, false, 3);
  FakeDaemon* ssh = machine("ssh-only", std::nullopt, true, 4);

  // Sends and writes before it returns, so the results can be read without waiting.
  phones::share_all();

  // Ascending by endpoint; a machine never gets its own endpoint.
  const std::vector<ClientMsg::AddPeer> to_a = a->requests_of<ClientMsg::AddPeer>();
  ASSERT_EQ(endpoints(to_a), (std::vector<std::string>{kPhone, kLaptop}));
  // The phone is not marked full in the peers file and is still sent with full rights.
  EXPECT_EQ(to_a[0], (ClientMsg::AddPeer{kPhone, "pixel", "phone", true}));
  EXPECT_EQ(to_a[1], (ClientMsg::AddPeer{kLaptop, "laptop", "device", true}));
  EXPECT_EQ(endpoints(b->requests_of<ClientMsg::AddPeer>()), (std::vector<std::string>{kPhone, kLaptop, kA}));
  EXPECT_EQ(c->greeted(), 0u);
  EXPECT_EQ(ssh->greeted(), 0u);

  // Only machines that were contacted get an entry, so c and ssh-only are missing. The text is
  // compared exactly, including the indent and the order of the keys.
  EXPECT_EQ(file(), "{\n  \"a\": [\n    \"" + kPhone + "\",\n    \"" + kLaptop + "\"\n  ],\n  \"b\": [\n    \"" +
                        kPhone + "\",\n    \"" + kLaptop + "\",\n    \"" + kA + "\"\n  ]\n}");
  struct stat st {};
  ASSERT_EQ(::stat(phones::registry_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PhonesFleet, AnUnchangedSetSendsAndWritesNothing) {
  peers({peer(kPhone, "pixel", "phone", false, 1)});
  FakeDaemon* a = machine("a", kA, true, 1);
  phones::share_all();
  ASSERT_EQ(a->requests_of<ClientMsg::AddPeer>().size(), 1u);
  const std::size_t greeted = a->greeted();
  // The deleted file works as a probe: any write would bring it back. It also shows that the
  // comparison uses the copy in memory, since the missing file does not cause a new send.
  fs::remove(phones::registry_path());

  phones::share_all();
  // The machine is not even connected to when it lacks nothing.
  EXPECT_EQ(a->greeted(), greeted);
  EXPECT_FALSE(fs::exists(phones::registry_path()));
}

TEST_F(PhonesFleet, AMachineThatComesOnlineGetsItsMissingClients) {
  peers({peer(kPhone, "pixel", "phone", false, 1)});
  FakeDaemon* c = machine("c", kC, false, 1);
  phones::share_all();
  EXPECT_EQ(c->greeted(), 0u);
  EXPECT_EQ(phones::fleet_list()[0]["ready"], false);

  machines::set_link(*state_, "c", machines::Link{machines::Link::Online{0}});
  // Handles one machine by id. The link is set to online first, because an offline machine is
  // skipped.
  phones::share_clients("c");
  EXPECT_EQ(endpoints(c->requests_of<ClientMsg::AddPeer>()), std::vector<std::string>{kPhone});
}

TEST_F(PhonesFleet, AFailedSendKeepsItsEndpointAsItWasUntilTheNextRun) {
  const std::string other_phone = key('5');
  peers({peer(kPhone, "pixel", "phone", false, 1), peer(other_phone, "tablet", "phone", false, 2)});
  FakeDaemon* a = machine("a", kA, true, 1);
  // The first AddPeer is refused; the later ones pass.
  a->on<ClientMsg::AddPeer>({ServerMsg::Error{"the peers file is busy"}});
  a->on<ClientMsg::AddPeer>({});

  phones::share_all();
  // The refusal of the phone does not end the run: the tablet is still sent, and it alone is
  // recorded.
  EXPECT_EQ(endpoints(a->requests_of<ClientMsg::AddPeer>()), (std::vector<std::string>{kPhone, other_phone}));
  EXPECT_EQ(file(), "{\n  \"a\": [\n    \"" + other_phone + "\"\n  ]\n}");

  phones::share_all();
  // The list holds both runs. The second adds just the phone, the one client still missing from
  // the record.
  EXPECT_EQ(endpoints(a->requests_of<ClientMsg::AddPeer>()), (std::vector<std::string>{kPhone, other_phone, kPhone}));
  EXPECT_EQ(file(), "{\n  \"a\": [\n    \"" + kPhone + "\",\n    \"" + other_phone + "\"\n  ]\n}");
}

TEST_F(PhonesFleet, ARemovedPhoneIsForgottenOnEveryMachineThatHadIt) {
  peers({peer(kPhone, "pixel", "phone", false, 1), peer(kLaptop, "laptop", "device", true, 2)});
  // b comes first in the list, so a's entry is the run's last write.
  FakeDaemon* b = machine("b", kB, true, 1);
  FakeDaemon* a = machine("a", kA, true, 2);
  // Gives both machines both clients, so there is something to remove from each.
  phones::share_all();
  // b refuses the first removal: the phone stays listed there for the next run.
  b->on<ClientMsg::RemovePeer>({ServerMsg::Error{"not now"}});
  b->on<ClientMsg::RemovePeer>({});

  // Forgetting the client starts a phones-sync run of its own.
  Result<bool> forgotten = vorod::forget_client("pixel");
  // The result can fail, and it can succeed without finding a client, so both are checked.
  ASSERT_TRUE(forgotten && *forgotten);
  // Before the removal, a's array begins with the phone, so this text appears only once a's change
  // is on disk. As a is written last, b's part is settled by then too.
  ASSERT_TRUE(test_support::wait_until([&] { return file().find("\"a\": [\n    \"" + kLaptop) != std::string::npos; }));
  EXPECT_EQ(a->requests_of<ClientMsg::RemovePeer>(), std::vector<ClientMsg::RemovePeer>{{kPhone}});
  EXPECT_EQ(b->requests_of<ClientMsg::RemovePeer>(), std::vector<ClientMsg::RemovePeer>{{kPhone}});
  // b refused, so its entry keeps the phone; dropping it here would mean the removal is never
  // tried again.
  EXPECT_EQ(file(), "{\n  \"a\": [\n    \"" + kLaptop + "\"\n  ],\n  \"b\": [\n    \"" + kPhone + "\",\n    \"" +
                        kLaptop + "\"\n  ]\n}");

  phones::share_all();
  // The next run asks b a second time and leaves a alone, which had already accepted.
  EXPECT_EQ(b->requests_of<ClientMsg::RemovePeer>().size(), 2u);
  EXPECT_EQ(a->requests_of<ClientMsg::RemovePeer>().size(), 1u);
  EXPECT_EQ(file(), "{\n  \"a\": [\n    \"" + kLaptop + "\"\n  ],\n  \"b\": [\n    \"" + kLaptop + "\"\n  ]\n}");

  // With no client left, the entries stay with empty arrays.
  ASSERT_TRUE(net::forget_peer(kLaptop));
  phones::share_all();
  EXPECT_EQ(file(), "{\n  \"a\": [],\n  \"b\": []\n}");
}

TEST_F(PhonesFleet, AnUnreachableMachineIsTriedAgainAndAnswersTheReason) {
  peers({peer(kPhone, "pixel", "phone", false, 1)});
  // Registered without machine(), because that helper would start a daemon. The link says online
  // while nothing listens on the socket.
  machines::Machine m;
  m.id = "gone";
  m.name = "gone";
  m.endpoint = kA;
  machines::register_machine(m);
  machines::set_link(*state_, "gone", machines::Link{machines::Link::Online{0}});

  Status sent = phones::send_to_machine("gone", ClientMsg::Ping{});
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().text().find("does not respond"), std::string::npos) << sent.error().text();
  phones::share_all();
  // The failed machine has an entry with an empty array: it was tried, but no client is recorded
  // as sent.
  EXPECT_EQ(file(), "{\n  \"gone\": []\n}");

  // A daemon now listens at the same path, and the next run delivers the phone with no other
  // change.
  FakeDaemon back(paths::remote_machine("gone"));
  phones::share_all();
  EXPECT_EQ(endpoints(back.requests_of<ClientMsg::AddPeer>()), std::vector<std::string>{kPhone});
  EXPECT_EQ(file(), "{\n  \"gone\": [\n    \"" + kPhone + "\"\n  ]\n}");
}

TEST_F(PhonesFleet, AnErrorBeforeThePongIsTheFailure) {
  FakeDaemon* a = machine("a", kA, true, 1);
  // send_to_machine follows its message with a Ping, as an accepted message brings no reply of its
  // own. The Pong means success, and an Error that arrives before it is returned as the reason.
  a->on<ClientMsg::Ping>({ServerMsg::Error{"refused here"}});
  Status sent = phones::send_to_machine("a", ClientMsg::RemovePeer{kPhone});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "refused here");
}

TEST_F(PhonesFleet, ADaemonThatNeverAnswersRunsOutOfTime) {
  FakeDaemon* a = machine("a", kA, true, 1);
  // An unrelated message is neither success nor failure, so the wait goes on until the limit. The
  // limit is 300 ms here to keep the test short.
  a->on<ClientMsg::Ping>({ServerMsg::Sessions{}});  // something else, then nothing
  Status sent = phones::send_to_machine("a", ClientMsg::RemovePeer{kPhone}, std::chrono::milliseconds(300));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "the machine did not answer in time");
}

TEST_F(PhonesFleet, TheFleetListShowsTheMachinesWithAnEndpointInListOrder) {
  peers({peer(kPhone, "pixel", "phone", false, 1)});
  // Registered out of order: the added_at values 2, 3, 4 and 1 put a first in the list. The
  // SSH-only machine has no endpoint a phone could use and is left out.
  machine("b", kB, true, 2);
  machine("c", kC, false, 3);
  machine("ssh-only", std::nullopt, true, 4);
  machine("a", kA, true, 1);

  nlohmann::ordered_json list = phones::fleet_list();
  // The ordered JSON type keeps keys as they were inserted, so the text can be compared whole. a
  // and b are ready although this test runs no sharing, while the offline c is not.
  EXPECT_EQ(list.dump(),
            R"([{"id":"a","name":"Machine a","endpoint":")" + kA + R"(","online":true,"ready":true},)"
            R"({"id":"b","name":"Machine b","endpoint":")" + kB + R"(","online":true,"ready":true},)"
            R"({"id":"c","name":"Machine c","endpoint":")" + kC + R"(","online":false,"ready":false}])");
}

TEST_F(PhonesFleet, ADamagedRegistryReadsAsEmpty) {
  peers({peer(kPhone, "pixel", "phone", false, 1)});
  FakeDaemon* a = machine("a", kA, true, 1);
  // Each would hold the phone already if it were read.
  const std::string held = "\"" + kPhone + "\"";
  // Four kinds of damage: text after the object, an array at the top, a number among the
  // endpoints, and a string where an array belongs. One wrong value discards the whole file.
  for (const std::string& damaged : {"{\"a\": [" + held + "]} trailing", "[[" + held + "]]",
                                     "{\"a\": [" + held + ", 1]}", "{\"a\": " + held + "}"}) {
    SCOPED_TRACE(damaged);
    // Drops the copy in memory, so that the damaged file is read.
    phones::reset_for_tests();
    home_.write("net/phones.json", damaged);
    // Requests add up over the rounds of the loop, so each round compares with its own starting
    // count.
    const std::size_t before = a->requests_of<ClientMsg::AddPeer>().size();
    phones::share_all();
    // One more send shows that the phone in the damaged text was not believed. The cost of a lost
    // registry is a repeated AddPeer.
    EXPECT_EQ(a->requests_of<ClientMsg::AddPeer>().size(), before + 1);
    EXPECT_EQ(file(), "{\n  \"a\": [\n    \"" + kPhone + "\"\n  ]\n}");
  }
}

TEST_F(PhonesFleet, ABrowserLetInThroughTheAccountReachesTheOnlineMachines) {
  test_support::ScopedEnv no_browser{"VORO_NO_BROWSER", "1"};
  // Unset for this test, so a value from the developer's own environment cannot replace the fake
  // cloud.
  test_support::ScopedEnv no_env_cloud{"VORO_CLOUD", std::nullopt};
  test_support::FakeCloud fake;
  cloud::load(nullptr);
  clients::reset_for_tests();
  cloud_test::sign_in(fake.base());
  FakeDaemon* a = machine("a", kA, true, 1);

  // No peers file is written by hand in this test: the approval itself has to make the browser a
  // client, listed as a phone.
  const std::string id = fake.add_browser("Ana's phone", kPhone);
  // The request has to be known before it can be claimed, and it is read again after the claim,
  // before the answer.
  clients::refresh_requests(nullptr);
  clients::claim_request(nullptr, id);
  clients::refresh_request(nullptr, id);
  clients::answer_request(nullptr, id, true);
  // The answer starts a phones-sync run of its own.
  EXPECT_TRUE(a->wait_for<ClientMsg::AddPeer>(1));
  EXPECT_EQ(a->requests_of<ClientMsg::AddPeer>(),
            (std::vector<ClientMsg::AddPeer>{{kPhone, "Ana's phone", "phone", true}}));
  // The file is written after the send, on another thread, so seeing the request is not enough and
  // the file needs its own wait.
  EXPECT_TRUE(test_support::wait_until([&] { return file() == "{\n  \"a\": [\n    \"" + kPhone + "\"\n  ]\n}"; }));

  // The cloud and client state lives in the process and TearDown does not cover it. The checks
  // above do not stop the test when they fail, so this is still reached.
  clients::reset_for_tests();
  join::clear(nullptr);
  cloud::replace_pending(nullptr);
  cloud::reset_for_tests();
}

TEST(PhonesClients, KeepsPhonesAndFullDevicesButNeverTheMachineItself) {
  auto p = [](std::string endpoint, std::string name, net::PeerKind kind, bool full) {
    return net::Peer{std::move(endpoint), std::move(name), kind, full, 0};
  };
  // "e1" appears twice and the later entry wins, giving "pixel 8". "me" stands for the machine
  // being sent to.
  const std::vector<net::Peer> peers = {
      p("e1", "pixel", net::PeerKind::phone, false), p("e2", "laptop", net::PeerKind::device, true),
      p("e3", "shared", net::PeerKind::device, false), p("e4", "server", net::PeerKind::machine, true),
      p("me", "this one", net::PeerKind::device, true), p("e1", "pixel 8", net::PeerKind::phone, true)};
  using Entries = std::map<std::string, phones::SharedClient>;
  EXPECT_EQ(phones::client_entries(peers, std::string("me")),
            (Entries{{"e1", {"pixel 8", "phone"}}, {"e2", {"laptop", "device"}}}));
  // Without an endpoint to compare, nothing can be recognised as the machine itself, so "me" is
  // kept.
  EXPECT_EQ(phones::client_entries(peers, std::nullopt),
            (Entries{{"e1", {"pixel 8", "phone"}}, {"e2", {"laptop", "device"}}, {"me", {"this one", "device"}}}));
  EXPECT_TRUE(phones::client_entries({}, std::nullopt).empty());
}

TEST(PhonesList, OnlyPhonesOldestFirstEqualTimesInFileOrder) {
  test_support::TempHome home;
  // The laptop is the oldest entry but is not a phone, so it drops out. The rest sort by time as
  // 10, 10, 50, and the equal pair keeps its file order, which needs a stable sort.
  home.write("net/peers.json", "[" + peer(key('1'), "late", "phone", false, 50) + "," +
                                   peer(key('2'), "laptop", "device", true, 1) + "," +
                                   peer(key('3'), "first twin", "phone", false, 10) + "," +
                                   peer(key('4'), "second twin", "phone", true, 10) + "]");
  std::vector<std::string> names;
  for (const proto::PhoneView& v : phones::list()) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"first twin", "second twin", "late"}));
  EXPECT_EQ(phones::list()[0].endpoint, key('3'));
  EXPECT_EQ(phones::list()[0].added_at, 10u);
}

}  // namespace
