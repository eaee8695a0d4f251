/*
 * Pairs the header's VORO_EXTERN_CODEC lines with a VORO_CODEC for each record.
 */
#include "core/proto/debugger.h"

#include "core/proto/codec.h"

VORO_CODEC(debug::DebugStop);
VORO_CODEC(debug::DebugFrame);
VORO_CODEC(debug::DebugVar);
VORO_CODEC(debug::DebugState);
