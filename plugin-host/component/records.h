// plugin-host/component/records.h: the daemon's records (core/plugin) in
// their component-model form and back: the event and context an export is
// given, the view and outcome it answers. A value lifted from the guest has
// passed every check of its type, so reading it cannot fail.
#pragma once

#include "core/plugin/records.h"
#include "core/proto/plugin.h"
#include "plugin-host/component/abi.h"

namespace sandbox::v0_1 {

component::Val event_val(const plugin::EventData& event);
component::Val context_val(const plugin::Context& context);
plugin::View view_of(const component::Val& view);
plugin::Outcome outcome_of(const component::Val& outcome);

}  // namespace sandbox::v0_1

namespace sandbox {

// The names the calls know them by: a record `Context` as the interface's
// `context`, and the interface's `view` and `outcome` as the host's records
// (not yet clamped).
inline component::Val context(const plugin::Context& c) { return v0_1::context_val(c); }
inline plugin::View view(const component::Val& v) { return v0_1::view_of(v); }
inline plugin::Outcome outcome(const component::Val& v) { return v0_1::outcome_of(v); }

}  // namespace sandbox
