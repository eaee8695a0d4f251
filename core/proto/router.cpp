#include "core/proto/router.h"

#include "core/proto/codec.h"

VORO_CODEC(router::Pick);
