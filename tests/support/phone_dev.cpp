/*
 * Hosts the daemon on a detached thread and drives one phone connection to it from the terminal.
 * The main thread sets the environment, waits for the companion socket, connects through the
 * relay, identifies itself and then turns input lines into requests, while another detached thread
 * prints the frames that arrive. Those two threads share the one phone, one sending and the other
 * reading. Once requests are over the sessions are ended through a separate client connection, and
 * the process leaves without unwinding.
 */
#include "tests/support/phone_dev.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/companion/link.h"
#include "cli/daemon/daemon.h"
#include "cli/daemon/runtime/state.h"
#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/session.h"
#include "net/files.h"
#include "net/peers.h"
#include "tests/support/phone_client.h"
#include "tests/support/wait.h"

namespace phone_dev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

int fail(const std::string& text) {
  std::cerr << "voro-dev phone: " << text << "\n";
  return 1;
}

// The voro program beside this one's build folder: the daemon links
// bin/voro to it and sessions run its helpers.
fs::path voro_program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // For /w/a/b/prog this gives /w/voro: the first parent_path drops the file name, the other two a
  // folder each. If the link can't be read, self is empty and the result is the relative path
  // "voro".
  return self.parent_path().parent_path().parent_path() / "voro";
}

// A given name must match exactly, or there is no peer. Without a name the first peer with `full`
// set wins, then the first one listed; an empty list gives none.
std::optional<net::Peer> chosen_peer(const std::optional<std::string>& name) {
  std::optional<net::Peer> first;
  for (const net::Peer& peer : net::read_peers()) {
    if (name ? peer.name == *name : peer.full) return peer;
    if (!first) first = peer;
  }
  return name ? std::nullopt : first;
}

// Every session of the home ends, so nothing the phone started outlives
// this program.
void end_sessions() {
  Result<client::Connection> c = client::Connection::open(proto::ClientKind::Cli);
  if (!c) return;
  Result<std::vector<proto::SessionInfo>> list = c->request<std::vector<proto::SessionInfo>>(
      proto::ClientMsg{proto::ClientMsg::ListSessions{}},
      [](proto::ServerMsg& m) -> std::optional<std::vector<proto::SessionInfo>> {
        if (auto* s = m.get_if<proto::ServerMsg::Sessions>()) return s->sessions;
        return std::nullopt;
      });
  if (!list) return;
  for (const proto::SessionInfo& s : *list) {
    (void)c->send(proto::ClientMsg{proto::ClientMsg::Kill{s.id}});
    (void)c->send(proto::ClientMsg{proto::ClientMsg::Remove{s.id, false}});
  }
  (void)test_support::wait_until(
      [] {
        // Kill and Remove were only sent above, so each try asks on a new connection whether the
        // list is empty yet. A failed connection or request also ends the wait, as there is then
        // no daemon left to ask.
        Result<client::Connection> again = client::Connection::open(proto::ClientKind::Cli);
        if (!again) return true;
        Result<bool> none = again->request<bool>(proto::ClientMsg{proto::ClientMsg::ListSessions{}},
                                                 [](proto::ServerMsg& m) -> std::optional<bool> {
                                                   if (auto* s = m.get_if<proto::ServerMsg::Sessions>()) {
                                                     return s->sessions.empty();
                                                   }
                                                   return std::nullopt;
                                                 });
        return !none || *none;
      },
      std::chrono::seconds(30));
}

}  // namespace

int phone_command(int argc, char** argv) {
  std::optional<std::string> home, peer_name;
  bool board = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--board") {
      board = true;
    } else if ((flag == "--home" || flag == "--peer") && i + 1 < argc) {
      (flag == "--home" ? home : peer_name) = argv[++i];
    } else {
      return fail("unknown option " + std::string(flag));
    }
  }
  // Both variables below are set before this function starts a thread, because setenv must not
  // race with a getenv elsewhere.
  if (!home) return fail("usage: voro-dev phone --home H [--peer NAME] [--board]");
  ::setenv("VORO_HOME", fs::absolute(*home).c_str(), 1);
  // The node is this program's relay child, published below; no real one.
  ::setenv("VORO_NO_NET", "1", 1);
  std::optional<net::Peer> peer = chosen_peer(peer_name);
  if (!peer) return fail("no paired phone in " + net::peers_path().string());
  // The main thread may be blocked reading input when the daemon stops, so this thread ends the
  // whole process itself, with status 1.
  std::thread([] {
    Status ran = vorod::run(voro_program());
    if (!ran) std::cerr << "voro-dev phone: the daemon: " << ran.error().text() << "\n";
    std::_Exit(1);
  }).detach();
  // The socket's file alone isn't enough: the pid callback below dereferences served_state(),
  // which must be set by then.
  const bool up = test_support::wait_until(
      [] { return companion::served_state() != nullptr && fs::exists(net::companion_path()); },
      test_support::kPatience);
  if (!up) return fail("the daemon did not open " + net::companion_path().string());
  Result<test_support::PhoneClient> phone = test_support::PhoneClient::connect(
      net::companion_path(), [](pid_t relay) { companion::served_state()->node_pid.store(relay); });
  if (!phone) return fail(phone.error().text());
  if (!phone->identify(peer->endpoint, peer->name, "phone", peer->full) || !phone->hello(board ? std::optional<std::string>("board") : std::nullopt)) {
    return fail("the phone's socket closed");
  }
  std::mutex out_mu;
  std::thread([&phone, &out_mu] {
    for (;;) {
      std::optional<test_support::PhoneFrame> frame = phone->next(std::chrono::hours(24 * 365));
      if (!frame) break;
      // A kind 0 frame that wasn't valid JSON has neither json nor header, so it prints as
      // {"binary":null,"bytes":0}.
      Json line = frame->json ? *frame->json
                              : Json{{"binary", frame->header.value_or(Json())}, {"bytes", frame->bytes.size()}};
      std::lock_guard<std::mutex> lock(out_mu);
      // Invalid UTF-8 is replaced, where the default handler would throw and so end the process
      // from this thread. std::endl flushes, so a program reading the output gets each record at
      // once.
      std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    }
    std::lock_guard<std::mutex> lock(out_mu);
    std::cout << "{\"closed\":true}" << std::endl;
  }).detach();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json request = Json::parse(line, nullptr, false);
    // A bad line is reported and skipped; only the end of the input or a failed send leaves the
    // loop.
    if (request.is_discarded()) {
      std::cerr << "voro-dev phone: not JSON: " << line << "\n";
      continue;
    }
    if (!phone->send_json(request)) break;
  }
  end_sessions();
  // _Exit flushes no streams, hence this call. It also runs no destructors, so `phone` and
  // `out_mu` outlive the printing thread that refers to them.
  std::fflush(stdout);
  // The daemon's threads end with the process.
  std::_Exit(0);
}

}  // namespace phone_dev
