#include "core/proto/activity.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::Typist);
VORO_CODEC(proto::ActivityKind);
VORO_CODEC(proto::ActivityEntry);
VORO_CODEC(proto::Lane);
VORO_CODEC(proto::SearchHit);
