/*
 * Provides the codecs that interim.h declares extern for its three types.
 */
#include "core/proto/interim.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::LiveNote);
VORO_CODEC(proto::McpState);
VORO_CODEC(show::Series);
