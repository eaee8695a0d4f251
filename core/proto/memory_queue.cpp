/*
 * Defines the codecs of the learner's queue and its two entry records.
 */
#include "core/proto/memory_queue.h"

#include "core/proto/codec.h"

VORO_CODEC(memory::Candidate);
VORO_CODEC(memory::Pair);
VORO_CODEC(memory::Queue);
