/*
 * Instantiates the question records' codecs, which the header declares extern.
 */
#include "core/proto/questions.h"

#include "core/proto/codec.h"

VORO_CODEC(ask::Choice);
VORO_CODEC(ask::Question);
VORO_CODEC(ask::Reply);
VORO_CODEC(ask::Outcome);
