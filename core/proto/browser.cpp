/*
 * Provides the codecs browser.h declares extern, and those of three point records.
 */
#include "core/proto/browser.h"

#include "core/proto/codec.h"
#include "core/proto/point.h"

VORO_CODEC(proto::LoginView);
VORO_CODEC(proto::FlowView);
VORO_CODEC(proto::ProjectBrowser);
VORO_CODEC(proto::BrowserChange);
VORO_CODEC(proto::Visit);
VORO_CODEC(proto::AgentDomains);

// Not declared in browser.h, hence the include of point.h.
VORO_CODEC(point::Area);
VORO_CODEC(point::Chip);
VORO_CODEC(point::Route);
