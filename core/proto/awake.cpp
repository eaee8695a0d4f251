/*
 * Provides the codecs awake.h declares extern; AwakeEnd, which AwakeTemp holds, has its own in
 * awake_change.cpp.
 */
#include "core/proto/awake.h"

#include "core/proto/codec.h"

VORO_CODEC(awake::AwakeTemp);
VORO_CODEC(awake::Reason);
VORO_CODEC(awake::Released);
VORO_CODEC(awake::Power);
VORO_CODEC(awake::Lid);
VORO_CODEC(awake::SleepCause);
VORO_CODEC(awake::SleepEpisode);
VORO_CODEC(awake::AwakeState);
