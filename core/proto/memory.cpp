/*
 * Defines the codecs that memory.h declares extern; a record added there needs its line here too.
 */
#include "core/proto/memory.h"

#include "core/proto/codec.h"

VORO_CODEC(memory::Author);
VORO_CODEC(memory::Origin);
VORO_CODEC(memory::Evidence);
VORO_CODEC(memory::Reach);
VORO_CODEC(memory::Status);
VORO_CODEC(memory::Memory);
VORO_CODEC(memory::Card);
VORO_CODEC(memory::Issue);
