/*
 * Joins the two halves of ClientMsg's codec, 87 kinds each.
 */
#include "core/proto/client_msg.h"

#include "core/proto/split_codec.h"

VORO_SPLIT_CODEC(proto::ClientMsg, 87, client_msg_part_a, 87, client_msg_part_b);
