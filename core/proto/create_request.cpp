/*
 * Pairs each VORO_EXTERN_CODEC of the header with its VORO_CODEC.
 */
#include "core/proto/create_request.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::AgentSpec);
VORO_CODEC(proto::WorktreeRequest);
VORO_CODEC(proto::CreateRequest);
