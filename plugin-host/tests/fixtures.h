// plugin-host/tests/fixtures.h: the test extensions that the build assembles
// with wat2wasm into build/plugin-fixtures/<name>/.
#pragma once

#include <filesystem>
#include <atomic>
#include <memory>
#include <string>

#include "plugin-host/sandbox/outside.h"
#include "plugin-host/sandbox/plugin.h"
#include "tests/support/temp_home.h"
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

// Answers every request 200 and counts what reached it.
class Counting : public Silent {
 public:
  Result<sandbox::HttpResponse> http(sandbox::HttpRequest, std::chrono::milliseconds) override {
    ++requests;
    return sandbox::HttpResponse{200, {}, "fine"};
  }
  std::atomic<int> requests{0};
};

// An extension of a component fixture, with its folder for the log and
// the store.
struct Component {
  test_support::TempDir dir{"voro-plugin"};
  std::shared_ptr<Counting> counting = std::make_shared<Counting>();
  std::unique_ptr<sandbox::Plugin> plugin;
  std::string failure;

  // The fixture's component compiled in memory and made a Plugin of, named
  // `name`, reaching `hosts` through `outside` (`counting` when none);
  // `failure` says why when it was not made.
  Component(const std::string& fixture, const std::string& name, std::vector<std::string> hosts = {},
            std::shared_ptr<sandbox::Outside> outside = nullptr);
  std::string log() const { return dir.read("log"); }
};

}  // namespace host_test
