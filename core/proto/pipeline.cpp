#include "core/proto/pipeline.h"

#include "core/proto/codec.h"
#include "core/proto/operation.h"

VORO_CODEC(pipeline::Step);
VORO_CODEC(pipeline::Stage);
VORO_CODEC(pipeline::Run);
VORO_CODEC(pipeline::Control);

VORO_CODEC(operation::StepAction);
VORO_CODEC(operation::OpState);
VORO_CODEC(operation::Step);
VORO_CODEC(operation::Operation);
