// cli/daemon/phones/message.h: the Phones answer, the paired phones with a
// new pairing link when one is asked for.
#pragma once

#include <optional>
#include <string>

#include "core/proto/messages_fwd.h"

namespace vorod {

// ServerMsg::Phones with phones::list; with `pair` set also a new invite of
// the network, valid 15 minutes, as the phone app's link
// "<app>/#par=<invite percent-encoded>" (when the invite cannot be made, no
// link and the failure as the error); without it, `error` as given.
proto::ServerMsg phones_message(bool pair, std::optional<std::string> error);

}  // namespace vorod
