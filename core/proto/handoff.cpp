/*
 * Carries the VORO_CODEC line that matches the header's VORO_EXTERN_CODEC for Package.
 */
#include "core/proto/handoff.h"

#include "core/proto/codec.h"

VORO_CODEC(handoff::Package);
