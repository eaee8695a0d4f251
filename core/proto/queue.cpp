/*
 * Instantiates the task and routine codecs that the header declares extern.
 */
#include "core/proto/queue.h"
#include "core/proto/pilot.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::QueuedTask);
VORO_CODEC(proto::When);
VORO_CODEC(proto::RunOutcome);
VORO_CODEC(proto::ScheduleRun);
VORO_CODEC(proto::Schedule);
