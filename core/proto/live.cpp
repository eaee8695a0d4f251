/*
 * Provides the codecs that live.h declares extern, with one line here for each declaration there.
 */
#include "core/proto/live.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::LiveTab);
VORO_CODEC(proto::LiveDialog);
VORO_CODEC(proto::LiveNote);
VORO_CODEC(proto::LivePointer);
VORO_CODEC(proto::Control);
VORO_CODEC(proto::Emulation);
VORO_CODEC(proto::Recording);
VORO_CODEC(proto::LiveState);
VORO_CODEC(proto::BrowserOutput);
