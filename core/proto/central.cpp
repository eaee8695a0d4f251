/*
 * Provides the definitions of the codecs that central.h declares extern; the two lists match entry
 * for entry, so a new top-level record needs a line in both.
 */
#include "core/proto/central.h"

#include "core/proto/codec.h"

VORO_CODEC(central::Item);
VORO_CODEC(central::Fix);
VORO_CODEC(central::Issue);
VORO_CODEC(central::Step);
VORO_CODEC(central::Diagnostic);
VORO_CODEC(central::Plan);
VORO_CODEC(central::memory::IndexLine);
VORO_CODEC(central::Doc);
VORO_CODEC(central::Version);
VORO_CODEC(central::FeedEntry);
VORO_CODEC(central::ToolInfo);
VORO_CODEC(central::SearchHit);
VORO_CODEC(central::Index);
