// plugin-host/serve/extension.h: the four calls of a loaded extension as the
// serve loop and the test mode make them. The sandboxed extension answers
// them in the host; tests put a scripted one in its place.
#pragma once

#include <string>
#include <string_view>

#include "core/plugin/records.h"
#include "core/proto/plugin.h"
#include "core/result.h"
#include "plugin-host/sandbox/plugin.h"

namespace serve {

class Extension {
 public:
  virtual ~Extension() = default;
  // All four may be called from several threads at once.
  virtual sandbox::ToolAnswer call_tool(std::string_view name, std::string_view input) = 0;
  virtual Status on_event(const plugin::EventData& event) = 0;
  virtual Result<plugin::View> render_panel(std::string_view id, const plugin::Context& context) = 0;
  virtual Result<plugin::Outcome> run_command(std::string_view id, const plugin::Context& context) = 0;
  // Writes one line to the extension's log.
  virtual void note(std::string_view text) = 0;
};

}  // namespace serve
