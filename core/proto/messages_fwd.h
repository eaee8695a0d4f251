// core/proto/messages_fwd.h: the two message enumerations, declared only.
// A header that passes messages by reference includes this; the sources
// that build or read them include client_msg.h or server_msg.h, which cost
// seconds of compile time each.
#pragma once

namespace proto {

struct ClientMsg;
struct ServerMsg;

}  // namespace proto
