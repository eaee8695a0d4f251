/*
 * Provides the codecs of both board records, matching board.h's VORO_EXTERN_CODEC lines.
 */
#include "core/proto/board.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::BoardPost);
VORO_CODEC(proto::WorktreeEntry);
