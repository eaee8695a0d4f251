// cli/daemon/phones/registry.h: the phones paired with this machine and the
// clients it shares with the fleet's other machines.
//
// A client paired here (a phone, or a computer let in with full rights) is
// sent to every online fleet machine with an endpoint as AddPeer, and
// withdrawn with RemovePeer once it is no longer paired, so that it reaches
// the whole fleet. What each machine has confirmed is kept in
// net/phones.json: machine id to the endpoints it holds. The table has one
// lock, held only to copy an entry and to store one with its file write;
// requests to other machines go out without it. It is read on first use; a
// missing or damaged file reads as empty and stays until the next save.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/approvals.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"
#include "net/records.h"

namespace phones {

// The paired phones, oldest first (equal times in the peers file's order).
std::vector<proto::PhoneView> list();

// <home>/net/phones.json.
std::filesystem::path registry_path();

// What a fleet machine is told about one client.
struct SharedClient {
  std::string name;
  std::string kind;  // "phone" or "device"
  bool operator==(const SharedClient&) const = default;
};

// The clients a machine whose endpoint is `machine_endpoint` should hold,
// by endpoint: the phones and the full devices of `peers`, never the
// machine itself nor machines; a later entry of one endpoint wins.
std::map<std::string, SharedClient> client_entries(const std::vector<net::Peer>& peers,
                                                   const std::optional<std::string>& machine_endpoint);

// Brings what machine `id` holds up to date: the missing clients added, the
// ones no longer paired forgotten, the confirmed changes stored. A failed
// send is logged "client at <id>: <error>" and leaves that endpoint as it
// was, for the next run. Nothing is sent or written when nothing differs.
void share_clients(const std::string& id);

// share_clients for every fleet machine with an endpoint whose link is
// online, in the list's order.
void share_all();

// Starts the detached thread "phones-sync", one share_all; a thread that
// cannot start is dropped without a word.
void start_sync();

// Sends `request` to machine `id`'s daemon through its forwarded socket,
// then a Ping, and waits for the Pong: the handshake within 10 s, the answer
// within `answer_wait` more. Its Error, "the daemon closed the connection"
// or "the machine did not answer in time" otherwise.
Status send_to_machine(const std::string& id, const proto::ClientMsg& request,
                       std::chrono::milliseconds answer_wait = std::chrono::seconds(10));

// The phone's fleet list: after share_all, one object per fleet machine
// with an endpoint, in the list's order: "id", "name", "endpoint",
// "online", and "ready" when the machine holds at least one shared client.
std::vector<nlohmann::ordered_json> fleet_list();

// Forgets the table read, so that the next use reads the current home's
// file.
void reset_for_tests();

}  // namespace phones
