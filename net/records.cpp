/*
 * Turns the network's records into JSON text and back through the shared codec, and provides the
 * small byte helpers. Most records need only their VORO_CODEC line at the end, while Control has
 * its own reader and writer, which share one variant table and one tag description so that both
 * sides agree on the form.
 */
#include "net/records.h"

#include <array>

#include "core/companion/frames.h"
#include "core/digest.h"
#include "core/proto/codec.h"
#include "core/proto/tagged.h"

namespace net {

Result<std::string> peers_text(const std::vector<Peer>& peers) {
  return proto::to_json_text(peers, json::Layout::Indented);
}

Result<std::string> invites_text(const std::vector<Invite>& invites) {
  return proto::to_json_text(invites, json::Layout::Compact);
}

Result<std::string> dials_text(const Dials& dials) { return proto::to_json_text(dials, json::Layout::Indented); }

Result<std::string> status_text(const Status& status) {
  return proto::to_json_text(status, json::Layout::Indented);
}

Result<std::vector<Peer>> read_peers_text(std::string_view text) {
  return proto::from_json_text<std::vector<Peer>>(text);
}

Result<std::vector<Invite>> read_invites_text(std::string_view text) {
  return proto::from_json_text<std::vector<Invite>>(text);
}

std::vector<std::uint8_t> pack_with_header(std::string_view header, std::span<const std::uint8_t> body) {
  return companion::pack_with_header(header, body);
}

void append_hex(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Two digits per byte are added after whatever `out` already holds.
  out.reserve(out.size() + 2 * bytes.size());
  for (std::uint8_t b : bytes) {
    // High half first: 0x3c gives 3, then 12, which is written as "3c".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
}

std::string sha256_hex(std::string_view bytes) { return digest::sha256_hex(bytes); }

}  // namespace net

namespace {

// In the order in which VORO_VARIANTS lists Info and Upload; a new variant needs its spelling at
// the matching place and a larger array size.
constexpr std::array<std::string_view, 2> kControlOps{"info", "upload"};
constexpr proto::detail::TagSpelling kControlTag{net::Control::voro_name, "op", kControlOps};

const auto& control_variants() { return proto::detail::VariantTables<net::Control>::info.variants; }

}  // namespace

template <>
void proto::Codec<net::Control>::write_json(json::Writer& w, const net::Control& value) {
  proto::detail::write_tagged_json(w, control_variants(), kControlTag, value.index(), &value);
}

template <>
void proto::Codec<net::Control>::read_json(json::Reader& r, net::Control& value) {
  // No index is passed, unlike in writing: the variant follows from the "op" found in the text.
  proto::detail::read_tagged_json(r, control_variants(), kControlTag, &value);
}

// Each line pairs with a VORO_EXTERN_CODEC line in the header, so a record added here needs both.
VORO_CODEC(net::Peer);
VORO_CODEC(net::Invite);
VORO_CODEC(net::DialMachine);
VORO_CODEC(net::DialPort);
VORO_CODEC(net::Dials);
VORO_CODEC(net::DialState);
VORO_CODEC(net::Status);
VORO_CODEC(net::PairRequest);
VORO_CODEC(net::PairReply);
VORO_CODEC(net::Control);
VORO_CODEC(net::NodeInfo);
VORO_CODEC(net::UploadReply);
