#include "core/proto/client_msg.h"

#include "core/proto/split_codec.h"

void proto::SecretValue::voro_debug(DebugWriter& d) const { d.quoted("***"); }

VORO_CODEC(proto::SecretValue);
VORO_SPLIT_CODEC(proto::ClientMsg, 87, client_msg_part_a, 87, client_msg_part_b);
