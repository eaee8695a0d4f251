// net/records.h: the records of the fleet network's shared files
// (peers.json, invites.json, dials.json, status.json) and of its messages
// (pairing, the control socket, a machine's description, an upload's
// answer), and the small byte forms the network uses.
//
// Readers skip unknown keys and refuse a repeated or a missing required
// key; the array form of a record is read too. peers.json, dials.json and
// status.json are written indented without a final newline; invites.json
// and every message are compact.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/record.h"

namespace net {

VORO_ENUM(PeerKind, device, machine, phone);

// One entry of peers.json: who may connect to this machine's node.
struct Peer {
  std::string endpoint;
  std::string name;
  PeerKind kind = PeerKind::device;
  bool full = false;  // false: only within the stations' policies
  std::uint64_t added_at = 0;  // ms since the Unix epoch

  VORO_RECORD(Peer) {
    v("endpoint", endpoint);
    v("name", name);
    v("kind", kind);
    v("full", full);
    v("added_at", added_at);
  }
};

// One open pairing invite: the secret itself is never stored.
struct Invite {
  std::string hash;  // sha256_hex of the secret's text
  std::uint64_t expires_at = 0;  // usable while now (ms) is below it

  VORO_RECORD(Invite) {
    v("hash", hash);
    v("expires_at", expires_at);
  }
};

struct DialMachine {
  std::string id;
  std::string endpoint;
  std::optional<std::string> relay;
  std::filesystem::path socket;

  VORO_RECORD(DialMachine) {
    v("id", id);
    v("endpoint", endpoint);
    v("relay", relay);
    v("socket", socket);
  }
};

struct DialPort {
  std::string machine;
  std::string endpoint;
  std::uint16_t remote = 0;
  std::uint16_t local = 0;

  VORO_RECORD(DialPort) {
    v("machine", machine);
    v("endpoint", endpoint);
    v("remote", remote);
    v("local", local);
  }
};

// dials.json: what the node keeps connected and forwards.
struct Dials {
  std::vector<DialMachine> machines;
  std::vector<DialPort> ports;

  VORO_RECORD(Dials) {
    v("machines", machines, proto::or_default);
    v("ports", ports, proto::or_default);
  }
};

struct DialState {
  bool connected = false;
  bool direct = false;
  std::optional<std::string> error;
  std::uint64_t at = 0;

  VORO_RECORD(DialState) {
    v("connected", connected);
    v("direct", direct);
    v("error", error);
    v("at", at);
  }
};

// status.json: the running node's own report. `machines` is keyed by the
// dialled machines' ids, written in id order.
struct Status {
  std::string endpoint;
  std::optional<std::string> relay;
  std::uint32_t pid = 0;
  std::map<std::string, DialState> machines;

  VORO_RECORD(Status) {
    v("endpoint", endpoint);
    v("relay", relay);
    v("pid", pid);
    v("machines", machines);
  }
};

struct PairRequest {
  std::string secret;
  std::string name;
  PeerKind kind = PeerKind::device;
  std::string endpoint;

  VORO_RECORD(PairRequest) {
    v("secret", secret);
    v("name", name);
    v("kind", kind);
    v("endpoint", endpoint);
  }
};

struct PairReply {
  bool ok = false;
  std::string name;
  std::string error;

  VORO_RECORD(PairReply) {
    v("ok", ok);
    v("name", name, proto::or_default);
    v("error", error, proto::or_default);
  }
};

// One request on net/control.sock. Its JSON names the variant in "op",
// written first and found anywhere on reading.
struct Control {
  struct Info {
    std::string endpoint;
    VORO_RECORD(Info) { v("endpoint", endpoint); }
  };
  struct Upload {
    std::string endpoint;
    std::filesystem::path path;
    VORO_RECORD(Upload) {
      v("endpoint", endpoint);
      v("path", path);
    }
  };
  VORO_VARIANTS(Control, Info, Upload);
};

// What a node says about its own machine (a "MachineInfo" to its peers).
struct NodeInfo {
  std::string os;
  std::string arch;
  std::string build;
  std::uint32_t protocol = 0;
  std::string name;

  VORO_RECORD(NodeInfo) {
    v("os", os);
    v("arch", arch);
    v("build", build);
    v("protocol", protocol);
    v("name", name);
  }
};

struct UploadReply {
  bool ok = false;
  std::string message;

  VORO_RECORD(UploadReply) {
    v("ok", ok);
    v("message", message);
  }
};

// The JSON texts of the shared files.
Result<std::string> peers_text(const std::vector<Peer>& peers);
Result<std::string> invites_text(const std::vector<Invite>& invites);
Result<std::string> dials_text(const Dials& dials);
Result<std::string> status_text(const Status& status);
Result<std::vector<Peer>> read_peers_text(std::string_view text);
Result<std::vector<Invite>> read_invites_text(std::string_view text);

// A 4-byte big-endian length of `header`, the header, then `body`: the
// payload the companion link sends towards a phone.
std::vector<std::uint8_t> pack_with_header(std::string_view header, std::span<const std::uint8_t> body);
// Appends two lower-case hexadecimal digits per byte to `out`.
void append_hex(std::span<const std::uint8_t> bytes, std::string& out);
// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace net

template <>
void proto::Codec<net::Control>::write_json(json::Writer& w, const net::Control& value);
template <>
void proto::Codec<net::Control>::read_json(json::Reader& r, net::Control& value);

VORO_EXTERN_CODEC(net::Peer);
VORO_EXTERN_CODEC(net::Invite);
VORO_EXTERN_CODEC(net::DialMachine);
VORO_EXTERN_CODEC(net::DialPort);
VORO_EXTERN_CODEC(net::Dials);
VORO_EXTERN_CODEC(net::DialState);
VORO_EXTERN_CODEC(net::Status);
VORO_EXTERN_CODEC(net::PairRequest);
VORO_EXTERN_CODEC(net::PairReply);
VORO_EXTERN_CODEC(net::Control);
VORO_EXTERN_CODEC(net::NodeInfo);
VORO_EXTERN_CODEC(net::UploadReply);
