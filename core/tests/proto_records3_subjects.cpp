// The generated checks of the records that proto_records3_test.cpp lists, compiled here once.
#include "core/proto/activity.h"
#include "core/proto/board.h"
#include "core/proto/limits.h"
#include "core/proto/memory.h"
#include "core/proto/queue.h"
#include "core/tests/proto_subject.h"

// Expands one macro per record type in a single translation unit, so the code behind
// proto_checks::subject is built here rather than in the test source. Every type named here is
// also a parameter of one of the three ProtoCodec suites, so a type renamed in one place must
// follow in the other.
VORO_SUBJECT(proto::ActivityEntry);
VORO_SUBJECT(proto::ActivityKind);
VORO_SUBJECT(proto::Typist);
VORO_SUBJECT(proto::Lane);
VORO_SUBJECT(proto::SearchHit);
VORO_SUBJECT(proto::BoardPost);
VORO_SUBJECT(proto::WorktreeEntry);
VORO_SUBJECT(memory::Memory);
VORO_SUBJECT(memory::Author);
VORO_SUBJECT(memory::Origin);
VORO_SUBJECT(memory::Evidence);
VORO_SUBJECT(memory::Reach);
VORO_SUBJECT(memory::Status);
VORO_SUBJECT(memory::Card);
VORO_SUBJECT(memory::Issue);
VORO_SUBJECT(proto::QueuedTask);
VORO_SUBJECT(proto::Schedule);
VORO_SUBJECT(proto::When);
VORO_SUBJECT(proto::ScheduleRun);
VORO_SUBJECT(proto::RunOutcome);
VORO_SUBJECT(proto::ProviderLimits);
VORO_SUBJECT(proto::LimitWindow);
VORO_SUBJECT(proto::LimitStatus);
