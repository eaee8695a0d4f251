/*
 * Matches the header's VORO_EXTERN_CODEC lines for both handshake records, Hello and Welcome.
 */
#include "core/proto/handshake.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::Hello);
VORO_CODEC(proto::Welcome);
