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
