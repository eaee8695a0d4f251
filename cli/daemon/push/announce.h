// cli/daemon/push/announce.h: the web push key a phone needs to
// subscribe, told to each phone as it connects.
#pragma once

#include "cli/daemon/companion/session.h"

namespace push {

// The body of "companion-push": {"t":"push","key":…} to the phone when the
// cloud gives a key; nothing otherwise (a failed send is not retried).
void announce_key(companion::PhoneLink& phone);

}  // namespace push
