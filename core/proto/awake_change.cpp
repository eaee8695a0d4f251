/*
 * Provides the codecs awake_change.h declares extern, one VORO_CODEC for each VORO_EXTERN_CODEC.
 */
#include "core/proto/awake_change.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::AwakeEnd);
VORO_CODEC(proto::AwakeChange);
