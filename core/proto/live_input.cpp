/*
 * Provides the codec for LiveInput; its nested alternatives have no line of their own.
 */
#include "core/proto/live_input.h"
#include "core/proto/cli_action.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::LiveInput);
