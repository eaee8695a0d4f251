// The generated checks of the records that proto_features1_conflicts_test.cpp lists, compiled here once.
#include "core/proto/conflicts.h"
#include "core/tests/proto_subject.h"

VORO_SUBJECT(intel::Suggestion);
VORO_SUBJECT(intel::Conflict);
VORO_SUBJECT(intel::ConflictHunk);
VORO_SUBJECT(intel::ConflictFile);
VORO_SUBJECT(intel::Question);
VORO_SUBJECT(intel::LimitNote);
VORO_SUBJECT(intel::PreflightReport);
