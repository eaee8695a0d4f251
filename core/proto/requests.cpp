/*
 * Pairs each VORO_EXTERN_CODEC of the header with its VORO_CODEC.
 */
#include "core/proto/requests.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::Rgb);
VORO_CODEC(proto::ColorTheme);
VORO_CODEC(memory::Edit);
