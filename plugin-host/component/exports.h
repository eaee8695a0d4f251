// plugin-host/component/exports.h: the four exports of the world as the
// host calls them, in the daemon's records: arguments lowered into the
// guest, the core function run, the answer lifted and turned back into a
// record, post-return called once after a lifted answer.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "plugin-host/component/abi.h"
#include "plugin-host/component/records.h"

namespace sandbox::v0_1 {

// An export's core function in the running instance, and its post-return
// function when the component names one.
struct CoreExport {
  component::CoreCall call;
  const component::CoreCall* post_return = nullptr;
};

// The outer result fails with the call (a trap, an invalid value); the
// inner one is the tool's own answer, `err` included.
Result<Result<std::string>> call_tool(component::Guest& g, const CoreExport& f, std::string_view name,
                                      std::string_view input);
Status on_event(component::Guest& g, const CoreExport& f, const plugin::EventData& event);
Result<plugin::View> render_panel(component::Guest& g, const CoreExport& f, std::string_view id,
                                  const plugin::Context& context);
Result<plugin::Outcome> run_command(component::Guest& g, const CoreExport& f, std::string_view id,
                                    const plugin::Context& context);

}  // namespace sandbox::v0_1
