// The four operations on extensions made as toolchains make them: each
// export called in a fresh instance of the component, its answer read back
// as the daemon's records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin-host/sandbox/plugin.h"
#include "plugin-host/tests/fixtures.h"
#include "tests/support/temp_home.h"

namespace {

struct Component {
  test_support::TempDir dir{"voro-plugin"};
  std::unique_ptr<sandbox::Plugin> plugin;
  std::string failure;

  Component(const std::string& fixture, const std::string& name) {
    auto code = sandbox::compile_in_memory(host_test::fixture_wasm(fixture));
    if (!code) {
      failure = code.error().text();
      return;
    }
    auto shared = std::make_shared<sandbox::Shared>(name, std::vector<std::string>{}, dir.path() / "log",
                                                    std::make_shared<host_test::Silent>(),
                                                    sandbox::Kv::open(dir.path() / "data.json"));
    auto made = sandbox::Plugin::create(std::move(*code), std::move(shared));
    if (made) {
      plugin = std::move(*made);
    } else {
      failure = made.error().text();
    }
  }
  std::string log() const { return dir.read("log"); }
};

plugin::Context some_context() {
  plugin::Context c;
  c.project = "voro";
  return c;
}

TEST(ComponentCalls, HelloAnswersEachOfTheFourOperations) {
  Component hello("hello-component", "Hello");
  ASSERT_TRUE(hello.plugin) << hello.failure;
  for (int i = 0; i < 2; ++i) {  // a second call runs in a fresh instance
    sandbox::ToolAnswer tool = hello.plugin->call_tool("greet", "{}");
    EXPECT_EQ(tool.kind, sandbox::ToolAnswer::Kind::output) << tool.text;
    EXPECT_EQ(tool.text, "hello");
  }
  auto view = hello.plugin->render_panel("main", some_context());
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_NE(view->get_if<plugin::View::Empty>(), nullptr);
  auto outcome = hello.plugin->run_command("go", some_context());
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_NE(outcome->get_if<plugin::Outcome::Done>(), nullptr);
  plugin::EventData event;
  event.topic = "agent.started";
  Status done = hello.plugin->on_event(event);
  EXPECT_TRUE(done) << done.error().text();
  EXPECT_EQ(hello.plugin->calls_in_flight(), 0);
}

TEST(ComponentCalls, AnExtensionWithoutAnExportIsNotCreated) {
  Component no_panel("no-panel", "No panel");
  EXPECT_EQ(no_panel.plugin, nullptr);
  EXPECT_EQ(no_panel.failure,
            "This extension does not export what Voro expects (call-tool, on-event, run-command, render-panel): "
            "no export `render-panel` found");
}

}  // namespace
