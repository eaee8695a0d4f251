/*
 * Carries a task to the daemon, or to the desktop app as an address. send() moves its arguments to
 * a detached thread, which runs send_blocking(); that opens a fresh connection, and the visit
 * picks the over() that fits the destination's alternative. A connection that cannot be opened
 * ends the delivery with that error as its Outcome. draft() opens no connection: it encodes the
 * text into an address and gives it to the launcher.
 */
#include "menubar/quick/deliver.h"

#include <thread>

#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/create_request.h"
#include "core/proto/server_msg.h"
#include "menubar/app/launch.h"

namespace deliver {
namespace {

proto::CreateRequest create_request(const Destination::New& to, const std::string& text) {
  proto::CreateRequest request;
  request.agent.kind = to.kind;
  request.cwd = to.folder;
  request.prompt = text;
  request.cols = 120;
  request.rows = 36;
  return request;
}

Outcome over(client::Connection& conn, const Destination::New& to, const std::string& text) {
  return conn.request<std::optional<proto::SessionId>>(
      proto::ClientMsg(proto::ClientMsg::CreateSession{create_request(to, text)}),
      [](proto::ServerMsg& reply) -> std::optional<std::optional<proto::SessionId>> {
        // Two optionals are nested: the outer one says whether this reply is the awaited one, the
        // inner one is the value the Outcome carries.
        if (auto* made = reply.get_if<proto::ServerMsg::Created>()) return std::optional(made->id);
        return std::nullopt;
      });
}

Outcome over(client::Connection& conn, const Destination::Orchestrator& to, const std::string& text) {
  VORO_TRY_STATUS(conn.send(proto::ClientMsg(proto::ClientMsg::TellOrchestrator{to.folder, text})));
  // The daemon answers the ping only after the request before it: a barrier.
  VORO_TRY_STATUS(conn.request_until(proto::ClientMsg(proto::ClientMsg::Ping{}), [](proto::ServerMsg& reply) {
    return reply.get_if<proto::ServerMsg::Pong>() != nullptr;
  }));
  return std::optional<proto::SessionId>();
}

Outcome over(client::Connection& conn, const Destination::Session& to, const std::string& text) {
  VORO_TRY_STATUS(conn.send(proto::ClientMsg(proto::ClientMsg::SendText{{to.id}, text})));
  return std::optional(to.id);
}

}  // namespace

Outcome send_blocking(const Destination& to, const std::string& text) {
  Result<client::Connection> conn = client::Connection::open(proto::ClientKind::Cli);
  if (!conn) return std::move(conn).error();
  return std::visit([&](const auto& where) { return over(*conn, where, text); }, to.to);
}

void send(Destination to, std::string text, std::function<void(Outcome)> done) {
  // The closure owns all it uses, because the caller's frame may be gone before the thread runs.
  std::thread([to = std::move(to), text = std::move(text), done = std::move(done)] {
    Outcome outcome = send_blocking(to, text);
    if (done) done(std::move(outcome));
  }).detach();
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    // A plain char may be signed; without the cast a byte above 0x7F could give a negative index
    // into kHex.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (plain) {
      out += c;
    } else {
      // The high half comes first: a space, 0x20, becomes %20, and é, the UTF-8 bytes C3 A9,
      // becomes %C3%A9.
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string draft_url(std::string_view text) { return "voro://new?task=" + percent_encode(text); }

void draft(mac::Launcher& launcher, std::string_view text) { launcher.open_url(draft_url(text)); }

}  // namespace deliver
