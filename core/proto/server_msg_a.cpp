// The operations of replies and events 0 to 59 (see core/proto/split.h).
#include "core/proto/server_msg.h"
#include "core/proto/split_codec.h"

VORO_SPLIT_PART(proto::ServerMsg, server_msg_part_a, 0, 60);
