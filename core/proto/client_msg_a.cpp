// The operations of requests 0 to 86 (see core/proto/split.h).
#include "core/proto/client_msg.h"
#include "core/proto/split_codec.h"

VORO_SPLIT_PART(proto::ClientMsg, client_msg_part_a, 0, 87);
