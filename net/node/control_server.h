// net/node/control_server.h: the node's side of net/control.sock. Each
// connection carries one JSON request, read to its end, and gets one
// compact JSON reply: the machine's own answer, or {"error": text}.
//   {"op":"info","endpoint":E}            the machine's NodeInfo
//   {"op":"upload","endpoint":E,"path":P} P sent as an update
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/node/node.h"

namespace net {

// Binds control.sock (a stale file removed first, mode 0600) and serves
// each connection on a thread of its own; "[net] control: <error>" when
// it cannot bind.
void start_control(std::shared_ptr<Node> node);

// The reply to one request's bytes.
std::string control_reply(Node& node, std::string_view request);

}  // namespace net
