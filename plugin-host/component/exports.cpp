// plugin-host/component/exports.cpp
#include "plugin-host/component/exports.h"

#include "plugin-host/component/world.h"

namespace sandbox::v0_1 {
namespace {

using component::Val;

// Each value is the position of that export's entry in exports(), so the order here must match
// that table.
enum Export { kCallTool, kOnEvent, kRenderPanel, kRunCommand };

// `which` picks the table entry and `f` the core function to run; nothing here compares them, so
// the caller must pass a matching pair.
Result<Val> call(component::Guest& g, Export which, const CoreExport& f, std::vector<Val> args) {
  auto answer = component::call_export(g, exports()[which], args, f.call, f.post_return);
  if (!answer) return std::move(answer).error();
  // An export without a result gives an empty list, where front() would be undefined; a default
  // Val stands in.
  return answer->empty() ? Val{} : std::move(answer->front());
}

}  // namespace

Result<Result<std::string>> call_tool(component::Guest& g, const CoreExport& f, std::string_view name,
                                      std::string_view input) {
  auto answer = call(g, kCallTool, f, {Val::text(std::string(name)), Val::text(std::string(input))});
  if (!answer) return std::move(answer).error();
  const std::string& text = answer->items.at(0).bytes;
  // Case 0 is the tool's success; any other, say 1 with text "bad input", becomes an inner Error
  // inside a successful outer result, so callers check both.
  if (answer->num == 0) return Result<std::string>(text);
  return Result<std::string>(Error(text));
}

Status on_event(component::Guest& g, const CoreExport& f, const plugin::EventData& event) {
  auto answer = call(g, kOnEvent, f, {event_val(event)});
  if (!answer) return std::move(answer).error();
  // Only the call's failure is reported; the returned Val is dropped.
  return {};
}

Result<plugin::View> render_panel(component::Guest& g, const CoreExport& f, std::string_view id,
                                  const plugin::Context& context) {
  auto answer = call(g, kRenderPanel, f, {Val::text(std::string(id)), context_val(context)});
  if (!answer) return std::move(answer).error();
  return view_of(*answer);
}

Result<plugin::Outcome> run_command(component::Guest& g, const CoreExport& f, std::string_view id,
                                    const plugin::Context& context) {
  // Arguments are positional: the id, then the context.
  auto answer = call(g, kRunCommand, f, {Val::text(std::string(id)), context_val(context)});
  if (!answer) return std::move(answer).error();
  return outcome_of(*answer);
}

}  // namespace sandbox::v0_1
