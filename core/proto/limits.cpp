/*
 * Provides the codecs that limits.h declares extern for the quota types.
 */
#include "core/proto/limits.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::LimitWindow);
VORO_CODEC(proto::LimitStatus);
VORO_CODEC(proto::ProviderLimits);
