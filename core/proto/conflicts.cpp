/*
 * Holds the VORO_CODEC line for each type the header lists under VORO_EXTERN_CODEC.
 */
#include "core/proto/conflicts.h"

#include "core/proto/codec.h"

VORO_CODEC(intel::Suggestion);
VORO_CODEC(intel::Conflict);
VORO_CODEC(intel::ConflictHunk);
VORO_CODEC(intel::ConflictFile);
VORO_CODEC(intel::Question);
VORO_CODEC(intel::LimitNote);
VORO_CODEC(intel::PreflightReport);
