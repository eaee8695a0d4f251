/*
 * Provides the codec definition for shipyard::Action, which cli_action.h declares extern.
 */
#include "core/proto/cli_action.h"

#include "core/proto/codec.h"

VORO_CODEC(shipyard::Action);
