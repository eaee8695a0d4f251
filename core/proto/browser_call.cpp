/*
 * Provides the definitions of the three codecs that browser_call.h declares extern.
 */
#include "core/proto/browser_call.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::FillField);
VORO_CODEC(proto::WaitFor);
VORO_CODEC(proto::BrowserCall);
