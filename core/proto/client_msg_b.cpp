// The operations of requests 87 to 173 (see core/proto/split.h).
#include "core/proto/client_msg.h"
#include "core/proto/split_codec.h"

VORO_SPLIT_PART(proto::ClientMsg, client_msg_part_b, 87, 87);
