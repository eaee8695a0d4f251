// plugin-host/tests/fixtures.h: the test extensions that the build assembles
// with wat2wasm into build/plugin-fixtures/<name>/.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "plugin-host/wasm/engine.h"

namespace host_test {

inline std::filesystem::path fixture_dir(const std::string& name) {
  return std::filesystem::path(VORO_PLUGIN_FIXTURES) / name;
}

// The bytes of the fixture's plugin.wasm.
std::string fixture_wasm(const std::string& name);

// The fixture's module after the rewriter, loaded; fails the test otherwise.
std::unique_ptr<sandbox::Module> fixture_module(const std::string& name);

}  // namespace host_test
