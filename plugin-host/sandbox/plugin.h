// plugin-host/sandbox/plugin.h: a loaded extension and the runner every one
// of its calls goes through: a slot, a deadline with its watchdog, a fresh
// instance within the call's limits, then the store saved, the printed
// output logged and any failure turned into one sentence.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin/records.h"
#include "core/proto/plugin.h"
#include "core/result.h"
#include "plugin-host/sandbox/cache.h"
#include "plugin-host/sandbox/host.h"
#include "plugin-host/sandbox/slots.h"
#include "plugin-host/wasm/engine.h"

namespace component {
class Instance;
}

namespace sandbox {

// How long a call may take: the seconds its sentences name, and the length
// the deadline is set by (the same, unless a test drives the deadline).
struct Limit {
  int seconds = 0;
  std::chrono::milliseconds length{0};

  static Limit of(int seconds) { return {seconds, std::chrono::seconds(seconds)}; }
};

// The time limits of the four operations, in seconds.
inline constexpr int kToolSeconds = 60;
inline constexpr int kEventSeconds = 10;
inline constexpr int kPanelSeconds = 5;
inline constexpr int kCommandSeconds = 15;

// What a tool call gave: the tool's output, the tool's own error (its text
// as the extension wrote it), or the host's failure sentence.
struct ToolAnswer {
  enum class Kind : std::uint8_t { output, tool_error, failure };
  Kind kind = Kind::failure;
  std::string text;
};

class Plugin {
 public:
  // The extension of `code` ready for calls: its component's imports
  // linked and its four exports found and type-checked. Fails with the
  // sentences of `compile` ("This extension does not export what Voro
  // expects (...): no export `render-panel` found").
  static Result<std::unique_ptr<Plugin>> create(Code code, std::shared_ptr<Shared> shared);

  // A lone core module's extension, for calls of its core exports by `run`.
  Plugin(Code code, std::shared_ptr<Shared> shared);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The four operations, callable from several threads at once. Every
  // failure is one sentence for the user; the whole error went to the
  // extension's log first.
  // `call-tool` with the tool's name and its arguments as compact JSON; 60 s.
  ToolAnswer call_tool(std::string_view tool, std::string_view input);
  // `on-event`; 10 s.
  Status on_event(const plugin::EventData& event);
  // `render-panel`, its view clamped; 5 s.
  Result<plugin::View> render_panel(std::string_view panel, const plugin::Context& context);
  // `run-command`, its outcome clamped; 15 s.
  Result<plugin::Outcome> run_command(std::string_view command, const plugin::Context& context);

  // What a call gave: its results, or the sentence for the user (the whole
  // error went to the extension's log first).
  struct Outcome {
    bool ok = false;
    std::vector<Value> results;
    std::string failure;
  };

  // Runs the core export `name` of a lone core module with `args`.
  Outcome run(std::string_view name, const std::vector<Value>& args, Limit limit);

  // Tests drive the deadlines: the limit each operation's seconds stand for.
  void drive_deadlines(std::function<Limit(int seconds)> limit_of) { limit_of_ = std::move(limit_of); }

  Shared& shared() { return *shared_; }
  int calls_in_flight() const { return slots_.in_flight(); }
  // The objects held by the runtime stores, for leak checks.
  std::size_t object_count() const;

 public:
  // One call of a component's export: `body` runs it on the call's
  // instance and gives an error when the export's answer could not be read.
  using Body = std::function<Status(component::Instance&, State&)>;

 private:
  // The failure sentence, or none when the call answered.
  std::optional<std::string> run_component(int seconds, const Body& body);
  // The runner's steps around the call itself: the slot, the deadline,
  // the store saved, the printed output and the failure logged.
  using Call = std::function<Answer(Store&, State&, Bounds&)>;
  Outcome runner(Limit limit, const Call& call);

  Code code_;
  std::shared_ptr<Shared> shared_;
  Slots slots_;
  std::array<std::unique_ptr<Store>, kSlots> stores_;  // one per slot
  std::vector<const Module*> modules_;
  std::function<Limit(int seconds)> limit_of_ = Limit::of;
};

}  // namespace sandbox
