// cli/daemon/access/requirement.h: the bridge between a decoded request and the
// request rules (request_rules.h): what this request demands of its caller,
// with the sessions its payload names, and the typed reply that carries a
// refusal for the requests that wait for one.
#pragma once

#include <optional>
#include <string>

#include "cli/daemon/access/request_rules.h"
#include "core/proto/messages_fwd.h"

namespace vorod {

// The requirement of `msg`: its row's fixed rule with the sessions its target
// fields name (in the row's order), or the rule its payload decides.
Requirement requirement_of(const proto::ClientMsg& msg);

// For a request whose refusal is answered with its own reply (Refusal::OwnReply):
// that reply carrying `text` as its failure, with the request's number and
// fields copied back. None for other requests, and for a reply whose record
// cannot carry a failure yet.
std::optional<proto::ServerMsg> refusal_reply(const proto::ClientMsg& msg, std::string text);

}  // namespace vorod
