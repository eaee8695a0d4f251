// cli/daemon/gateway/neighbours.h: small JSON forms that other features
// share with the gateway: one mark of a departures-board route (a step
// state and an optional note), which the board itself declares.
#pragma once

#include "core/departures/mark.h"
