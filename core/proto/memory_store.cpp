/*
 * Defines the codecs of a project's memory store and its call counts.
 */
#include "core/proto/memory_store.h"

#include "core/proto/codec.h"

VORO_CODEC(memory::Calls);
VORO_CODEC(memory::Store);
