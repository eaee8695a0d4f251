// plugin-host/sandbox/plugin.cpp
#include "plugin-host/sandbox/plugin.h"

#include <optional>

#include "plugin-host/component/exports.h"
#include "plugin-host/component/instance.h"
#include "plugin-host/component/link.h"
#include "plugin-host/component/records.h"
#include "plugin-host/component/wasi.h"
#include "plugin-host/sandbox/explain.h"
#include "plugin-host/sandbox/printed.h"
#include "plugin-host/sandbox/watchdog.h"

namespace sandbox {

// Runs an extension's calls in layers. Each operation wraps its export in a `Body`,
// `run_component` makes a component instance and runs the body on it, and `runner` surrounds that
// with the slot, deadline, saving and logging. The runtime stores are made once and picked by
// slot, while the key-value store and the log are shared by all calls. The module pointers borrow
// from `code_`, which therefore must not change while the plugin lives.
Plugin::Plugin(Code code, std::shared_ptr<Shared> shared) : code_(std::move(code)), shared_(std::move(shared)) {
  for (auto& store : stores_) store = engine().new_store();
  for (const auto& m : code_.modules) modules_.push_back(m.get());
}

Plugin::~Plugin() = default;

Result<std::unique_ptr<Plugin>> Plugin::create(Code code, std::shared_ptr<Shared> shared) {
  // Works on `code` before it is moved into the plugin, whose constructor collects the modules.
  VORO_TRY_STATUS(prepare(code));
  return std::make_unique<Plugin>(std::move(code), std::move(shared));
}

std::size_t Plugin::object_count() const {
  std::size_t n = 0;
  for (const auto& store : stores_) n += store->object_count();
  return n;
}

// The order of steps matters. The clock starts before the wait for a slot; the data is saved and
// the printed output logged before the answer is judged. A failed call therefore keeps its data
// changes, and its output stands in the log ahead of its "failed:" line.
Plugin::Outcome Plugin::runner(Limit limit, const Call& call) {
  State state;
  state.start = std::chrono::steady_clock::now();
  Bounds bounds;
  bounds.deadline = state.start + limit.length;
  state.deadline = bounds.deadline;
  state.shared = shared_.get();
  // The wait for a slot counts against the call's own deadline.
  std::optional<Slot> slot = slots_.take(bounds.deadline);
  // Nothing has run yet, so there is nothing to save or log.
  if (!slot) return {false, {}, shared_->name + " is busy with other calls."};

  // The call's standard output and error: what the guest prints is kept
  // here and goes to the log after the call.
  Printed out, err;
  state.out = &out;
  state.err = &err;
  state.wasi = std::make_shared<wasi::Resources>(out, err, CallClock(state.start, bounds.deadline));
  Answer answer;
  {
    // The scope ends the watchdog with the call, before the saving and logging below.
    Watchdog watchdog(bounds.deadline);
    answer = call(*stores_[slot->index()], state, bounds);
  }
  {
    std::lock_guard<std::mutex> lock(shared_->kv_mu);
    // The store is shared, so this also saves changes made so far by other calls still running. A
    // failed save is logged but doesn't fail the call.
    if (auto failed = shared_->kv.flush()) shared_->log.write(*failed);
  }
  out.copy_to(shared_->log);
  err.copy_to(shared_->log);
  if (!answer.ok) {
    shared_->log.write("failed: " + answer.failure.message);
    // The log line above has the raw message; the user gets the sentence, with `limits.hit`
    // telling whether memory growth was refused.
    return {false, {}, explain(shared_->name, limit.seconds, answer.failure, bounds.limits.hit)};
  }
  return {true, std::move(answer.results), {}};
}

Plugin::Outcome Plugin::run(std::string_view name, const std::vector<Value>& args, Limit limit) {
  // `back()` needs at least one module, so an extension without code is answered before a slot is
  // taken.
  if (modules_.empty()) return {false, {}, shared_->name + " failed: it has no code"};
  return runner(limit, [&](Store& store, State&, Bounds& bounds) {
    return store.call(*modules_.back(), name, args, bounds);
  });
}

std::optional<std::string> Plugin::run_component(int seconds, const Body& body) {
  if (!code_.component) return shared_->name + " failed: it is not a component";
  Outcome o = runner(limit_of_(seconds), [&](Store& store, State& state, Bounds& bounds) {
    // The instance exists only inside this callback, so a body must move its answer out before
    // returning. `Answer::results` stays unused for components.
    return store.link(bounds, [&](Linked& linked) {
      Answer answer;
      auto instance = component::Instance::make(linked, *code_.component, modules_, v0_1::bind(state),
                                                &answer.failure);
      // `make` was given `answer.failure` for its reason, so the answer goes back as it stands.
      if (!instance) return answer;
      Status done = body(*instance, state);
      if (done) {
        answer.ok = true;
      } else if (instance->failure()) {
        // A failure recorded by the instance wins over the status, because it carries the trap
        // kind `explain` chooses its sentence by.
        answer.failure = *instance->failure();
      } else {
        // An error without a recorded failure, such as a missing export, counts as the host's, so
        // its text reaches the user.
        answer.failure = Failure{Trap::host, done.error().text(), 0};
      }
      return answer;
    });
  });
  if (o.ok) return std::nullopt;
  return o.failure;
}

namespace {

// Runs the export `name` with `call`, keeping what it answered in `out`.
template <class T, class Call>
Plugin::Body answer_into(std::optional<T>& out, std::string_view name, Call call) {
  // `out` is captured by reference and `name` is a view, so both must outlive the call. `out` is
  // filled only on success: callers check for a failure before reading it.
  return [&out, name, call](component::Instance& instance, State&) -> Status {
    auto e = instance.export_named(name);
    if (!e) return std::move(e).error();
    auto answer = call(**e);
    if (!answer) return std::move(answer).error();
    out = std::move(*answer);
    return {};
  };
}

}  // namespace

ToolAnswer Plugin::call_tool(std::string_view tool, std::string_view input) {
  // Two layers: the optional is empty until the export has answered, and the result inside holds
  // either the tool's output or the tool's own error.
  std::optional<Result<std::string>> answered;
  auto failed = run_component(kToolSeconds, answer_into(answered, "call-tool", [&](component::Instance::Export& e) {
    return v0_1::call_tool(*e.guest, e.f, tool, input);
  }));
  if (failed) return {ToolAnswer::Kind::failure, std::move(*failed)};
  // To the runner this call succeeded, so the tool's text is passed on without a failure sentence
  // or a "failed:" entry.
  if (!*answered) return {ToolAnswer::Kind::tool_error, answered->error().text()};
  return {ToolAnswer::Kind::output, std::move(**answered)};
}

Status Plugin::on_event(const plugin::EventData& event) {
  std::optional<bool> answered;
  auto failed = run_component(kEventSeconds, answer_into(answered, "on-event", [&](component::Instance::Export& e) {
    Status done = v0_1::on_event(*e.guest, e.f, event);
    // The event has no answer to keep; `true` merely gives `answer_into` a value to store.
    return done ? Result<bool>(true) : Result<bool>(std::move(done).error());
  }));
  if (failed) return Error(std::move(*failed));
  return {};
}

Result<plugin::View> Plugin::render_panel(std::string_view panel, const plugin::Context& context) {
  std::optional<plugin::View> view;
  auto failed = run_component(kPanelSeconds, answer_into(view, "render-panel", [&](component::Instance::Export& e) {
    return v0_1::render_panel(*e.guest, e.f, panel, context);
  }));
  if (failed) return Error(std::move(*failed));
  // No failure means `view` was filled. Clamping happens after the runner has returned, outside
  // the call's time limit.
  return plugin::View::clamp(std::move(*view));
}

Result<plugin::Outcome> Plugin::run_command(std::string_view command, const plugin::Context& context) {
  std::optional<plugin::Outcome> outcome;
  auto failed = run_component(kCommandSeconds, answer_into(outcome, "run-command", [&](component::Instance::Export& e) {
    return v0_1::run_command(*e.guest, e.f, command, context);
  }));
  if (failed) return Error(std::move(*failed));
  return plugin::Outcome::clamp(std::move(*outcome));
}

}  // namespace sandbox
