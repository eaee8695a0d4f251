/*
 * Builds the codecs of three plain records declared in secrets.h.
 */
#include "core/proto/secrets.h"

#include "core/proto/codec.h"

VORO_CODEC(vault::ProjectSecrets);
VORO_CODEC(proto::Tally);
VORO_CODEC(proto::Tallies);
