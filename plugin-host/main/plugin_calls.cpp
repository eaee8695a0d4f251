// plugin-host/main/plugin_calls.cpp
#include "plugin-host/main/plugin_calls.h"

#include "plugin-host/sandbox/cache.h"
#include "plugin-host/sandbox/plugin.h"
#include "plugin-host/serve/daemon.h"

namespace host_main {
namespace {

// Puts a sandboxed plugin behind the `serve::Extension` interface, so its callers need not know
// the sandbox. The two openers differ in where the code comes from, an installed folder or bytes
// compiled in memory, and in who builds the shared state. Both then meet in `create`, which joins
// code and state into a plugin and wraps it. The adapter is the plugin's sole owner and passes
// calls on unchanged; a failure on the way returns before an adapter exists.
class Calls : public serve::Extension {
 public:
  explicit Calls(std::unique_ptr<sandbox::Plugin> plugin) : plugin_(std::move(plugin)) {}

  sandbox::ToolAnswer call_tool(std::string_view name, std::string_view input) override {
    return plugin_->call_tool(name, input);
  }
  Status on_event(const plugin::EventData& event) override { return plugin_->on_event(event); }
  Result<plugin::View> render_panel(std::string_view id, const plugin::Context& context) override {
    return plugin_->render_panel(id, context);
  }
  Result<plugin::Outcome> run_command(std::string_view id, const plugin::Context& context) override {
    return plugin_->run_command(id, context);
  }
  // Goes straight to the log in the shared state, without calling into the extension.
  void note(std::string_view text) override { plugin_->shared().log.write(text); }

 private:
  std::unique_ptr<sandbox::Plugin> plugin_;
};

Result<std::shared_ptr<serve::Extension>> create(sandbox::Code code, std::shared_ptr<sandbox::Shared> shared) {
  Result<std::unique_ptr<sandbox::Plugin>> plugin = sandbox::Plugin::create(std::move(code), std::move(shared));
  if (!plugin) return std::move(plugin).error();
  return std::shared_ptr<serve::Extension>(std::make_shared<Calls>(std::move(*plugin)));
}

}  // namespace

Result<std::shared_ptr<serve::Extension>> open_installed(const plugin::Boot& boot, const plugin::Manifest& manifest,
                                                         std::shared_ptr<serve::Wire> wire) {
  // The code is loaded first, so a failure here leaves the log and the store untouched.
  Result<sandbox::Code> code = sandbox::load(boot.dir, boot);
  if (!code) return std::move(code).error();
  auto shared = std::make_shared<sandbox::Shared>(manifest.name, manifest.permissions.network, boot.dir / "log",
                                                  std::make_shared<serve::Daemon>(std::move(wire)),
                                                  sandbox::Kv::open(boot.dir / "data.json"));
  return create(std::move(*code), std::move(shared));
}

// The caller supplies the shared state, and with it the services and the store; only the code is
// made here.
Result<std::shared_ptr<serve::Extension>> open_in_memory(std::string_view wasm,
                                                         std::shared_ptr<sandbox::Shared> shared) {
  Result<sandbox::Code> code = sandbox::compile_in_memory(wasm);
  if (!code) return std::move(code).error();
  return create(std::move(*code), std::move(shared));
}

}  // namespace host_main
