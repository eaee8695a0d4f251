// plugin-host/tests/fixtures.cpp
#include "plugin-host/tests/fixtures.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include "core/versioned.h"

namespace host_test {

// Loads prebuilt fixtures for the tests by two paths, which both begin with the bytes of
// plugin.wasm. One rewrites and loads a core module; the other compiles a component and makes a
// Plugin of it with a log and store in a temporary folder. An unreadable file fails the test here
// but still gives an empty string, so the caller runs on. A component that is refused only fills
// `failure`, which leaves the verdict to the test.
std::string fixture_wasm(const std::string& name) {
  auto bytes = versioned::read_bytes(fixture_dir(name) / "plugin.wasm");
  EXPECT_TRUE(bytes && *bytes) << name;
  return bytes && *bytes ? **bytes : std::string();
}

std::unique_ptr<sandbox::Module> fixture_module(const std::string& name) {
  sandbox::Rewritten r = sandbox::engine().rewrite(fixture_wasm(name));
  EXPECT_TRUE(r.ok) << name << ": " << r.error;
  std::string error;
  auto module = sandbox::engine().load(r.bytes, &error);
  EXPECT_TRUE(module) << name << ": " << error;
  return module;
}

Component::Component(const std::string& fixture, const std::string& name, std::vector<std::string> hosts,
                     std::shared_ptr<sandbox::Outside> outside) {
  if (!outside) outside = counting;
  auto code = sandbox::compile_in_memory(fixture_wasm(fixture));
  if (!code) {
    failure = code.error().text();
    return;
  }
  // The log and the store live in `dir`, which is declared before `plugin` and so is removed only
  // after the plugin is destroyed.
  auto shared = std::make_shared<sandbox::Shared>(name, std::move(hosts), dir.path() / "log", outside,
                                                  sandbox::Kv::open(dir.path() / "data.json"));
  auto made = sandbox::Plugin::create(std::move(*code), std::move(shared));
  if (made) {
    plugin = std::move(*made);
  } else {
    failure = made.error().text();
  }
}

std::size_t proc_entries(const char* folder) {
  std::size_t n = 0;
  DIR* dir = opendir(folder);
  while (dirent* e = readdir(dir)) {
    // Skipping names with a leading dot leaves out the `.` and `..` entries.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

}  // namespace host_test
