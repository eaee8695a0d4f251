/*
 * Provides the codec for LiveTarget, one for all four kinds of view.
 */
#include "core/proto/live_target.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::LiveTarget);
