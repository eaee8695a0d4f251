/*
 * Defines the codecs of the orchestrator's state, chat lines and waking events.
 */
#include "core/proto/orchestrator.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::ChatMessage);
VORO_CODEC(proto::OrchestratorEvent);
VORO_CODEC(proto::OrchestratorState);
