// plugin-host/tests/fixtures.h: the test extensions that the build assembles
// with wat2wasm into build/plugin-fixtures/<name>/.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "plugin-host/sandbox/outside.h"
#include "plugin-host/wasm/engine.h"

namespace host_test {

inline std::filesystem::path fixture_dir(const std::string& name) {
  return std::filesystem::path(VORO_PLUGIN_FIXTURES) / name;
}

// The bytes of the fixture's plugin.wasm.
std::string fixture_wasm(const std::string& name);

// The fixture's module after the rewriter, loaded; fails the test otherwise.
std::unique_ptr<sandbox::Module> fixture_module(const std::string& name);

// The entries of a /proc/self folder ("/proc/self/task": the threads;
// "/proc/self/fd": the descriptors, the reading's own the same every time).
std::size_t proc_entries(const char* folder);

// Outside services that reach nothing: HTTP and the fleet fail, notices
// are dropped.
class Silent : public sandbox::Outside {
 public:
  Result<sandbox::HttpResponse> http(sandbox::HttpRequest, std::chrono::milliseconds) override {
    return Error("no network in this test");
  }
  Status notify(const std::string&, const std::string&) override { return {}; }
  Result<std::vector<plugin::Agent>> fleet(const std::optional<std::string>&) override { return Error("no fleet"); }
};

}  // namespace host_test
