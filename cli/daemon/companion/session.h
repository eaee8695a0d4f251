// cli/daemon/companion/session.h: one phone served on the companion socket.
// The session's own thread reads the phone's requests and turns each into
// daemon requests (`dispatch`); the relay thread turns what the daemon sends
// back into the phone's records. What both sides share is here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/companion/frames.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace companion {

// The writer every thread of one phone connection sends its frames through.
using PhoneLink = SharedWriter;

struct PhoneSession {
  std::shared_ptr<PhoneLink> phone;  // shared with the relay, the push-key and the fleet-list threads
  std::string endpoint;              // the peer's endpoint: it keys the phone's push subscription
  std::uint64_t number = 0;          // the connection number, from 1 up, for the push foreground table
};

// The daemon requests one phone request becomes, in the order they are
// sent. Requests the companion answers itself (the shows, a brand's tile,
// the machines, a shown image) are answered on `session.phone` here and
// give none; a request without a text "t", or with an unknown one, gives none.
std::vector<proto::ClientMsg> dispatch(PhoneSession& session, const nlohmann::ordered_json& message);

// Answers, on the phone, the requests the companion answers itself ("shows",
// "brand", "machines", "show-image"); true when `message` was one of them.
bool answer_own(PhoneSession& session, const nlohmann::ordered_json& message);

// Sends `value` to the phone as one JSON frame (invalid UTF-8 replaced);
// whether it went out whole.
bool send_json(PhoneLink& phone, const nlohmann::ordered_json& value);

// Serves a phone that passed the link's checks until either side ends: its
// own daemon connection of kind 4, the relay, the push key, then the
// phone's requests. The session owns `fd` and closes it on every way out.
Status serve_phone(UniqueFd fd, std::shared_ptr<PhoneLink> phone, std::string endpoint);

// The body of "companion-daemon": what the daemon sends the session's
// connection `daemon`, as the phone's records, until that connection or the
// phone ends; then the phone's connection is shut down.
void relay(std::shared_ptr<PhoneLink> phone, UniqueFd daemon);

// The language code the phone is told: "en", "es" or "pt-BR".
std::string phone_language();

}  // namespace companion
