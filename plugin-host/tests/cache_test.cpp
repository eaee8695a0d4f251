// Compiling into plugin.cwasm and loading it back: the same file every time,
// refusals before anything is written, a changed plugin.wasm refused, and a
// plugin.cwasm that the boot record does not vouch for never loaded.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "core/digest.h"
#include "core/plugin/extension.h"
#include "plugin-host/sandbox/cache.h"
#include "plugin-host/sandbox/engine_hash.h"
#include "plugin-host/tests/fixtures.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An extension folder holding the fixture's plugin.wasm.
struct Folder {
  test_support::TempDir dir{"voro-plugin-cache"};
  std::string wasm;

  explicit Folder(const std::string& fixture) : wasm(host_test::fixture_wasm(fixture)) {
    dir.write("plugin.wasm", wasm);
  }
  fs::path cwasm() const { return dir.path() / "plugin.cwasm"; }

  plugin::Boot boot(const sandbox::Compiled& c) const {
    plugin::Boot b;
    b.dir = dir.path();
    b.wasm_sha256 = digest::sha256_hex(wasm);
    b.cwasm_sha256 = c.cwasm_sha256;
    b.engine = c.engine;
    return b;
  }
};

// The first module of `code` answers `hello` with `want` within a short
// deadline (a spinning module would not).
void expect_answers(const sandbox::Code& code, std::int32_t want) {
  ASSERT_EQ(code.modules.size(), 1u);
  auto store = sandbox::engine().new_store();
  sandbox::Bounds bounds;
  bounds.deadline = std::chrono::steady_clock::now() + 60s;
  sandbox::Answer a = store->call(*code.modules[0], "hello", {}, bounds);
  ASSERT_TRUE(a.ok) << a.failure.message;
  EXPECT_EQ(a.results[0].as_i32(), want);
}

TEST(PluginCache, CompileWritesTheSameFileEveryTime) {
  Folder f("hello-core");
  auto first = sandbox::compile(f.wasm, f.cwasm());
  ASSERT_TRUE(first) << first.error().text();
  std::string bytes = f.dir.read("plugin.cwasm");
  EXPECT_EQ(first->cwasm_sha256, digest::sha256_hex(bytes));
  EXPECT_EQ(first->engine, sandbox::engine_hash());
  EXPECT_FALSE(fs::exists(f.dir.path() / "plugin.tmp"));
  auto second = sandbox::compile(f.wasm, f.cwasm());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->cwasm_sha256, first->cwasm_sha256);
  EXPECT_EQ(f.dir.read("plugin.cwasm"), bytes);
}

// A module whose one function declares 50,001 i64 locals (too many to write
// in a text fixture).
std::string many_locals() {
  const unsigned char bytes[] = {
      0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,                    // header
      0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7f,                          // type () -> i32
      0x03, 0x02, 0x01, 0x00,                                            // one function
      0x07, 0x09, 0x01, 0x05, 'h', 'e', 'l', 'l', 'o', 0x00, 0x00,        // export "hello"
      0x0a, 0x0a, 0x01, 0x08, 0x01, 0xd1, 0x86, 0x03, 0x7e, 0x41, 0x00, 0x0b,  // 50001 x i64
  };
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A module whose one function nests `depth` empty blocks.
std::string nested(std::size_t depth) {
  std::string body(1, '\0');  // no locals
  for (std::size_t i = 0; i < depth; ++i) body += "\x02\x40";
  body.append(depth, '\x0b');
  body.append("\x41\x00\x0b", 3);
  auto leb = [](std::size_t n) {
    std::string out;
    do {
      unsigned char b = n & 0x7f;
      n >>= 7;
      out += static_cast<char>(n ? b | 0x80 : b);
    } while (n);
    return out;
  };
  std::string code = leb(1) + leb(body.size()) + body;
  return std::string("\x00" "asm\x01\x00\x00\x00" "\x01\x05\x01\x60\x00\x01\x7f" "\x03\x02\x01\x00", 19) +
         "\x0a" + leb(code.size()) + code;
}

TEST(PluginCache, RefusedCodeWritesNothing) {
  struct Row {
    std::string wasm;
    std::string message;
  };
  for (const Row& row : {Row{host_test::fixture_wasm("unwired"),
                             "This extension does not run on Voro: unknown import `env::missing`"},
                         Row{"not wasm", "plugin.wasm is not a valid WebAssembly component: "},
                         Row{many_locals(), "plugin.wasm is not a valid WebAssembly component: function 0 has "
                                            "more than 50000 locals"},
                         // Three million levels would overflow the host's stack if walked (or
                         // freed) by recursion.
                         Row{nested(3000000), "plugin.wasm is not a valid WebAssembly component: function 0 "
                                              "nests blocks more than 10000 deep"}}) {
    SCOPED_TRACE(row.message);
    test_support::TempDir dir("voro-plugin-cache");
    auto r = sandbox::compile(row.wasm, dir.path() / "plugin.cwasm");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind(row.message, 0), 0u) << r.error().text();
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(PluginCache, AFailedWriteKeepsTheOldFile) {
  Folder f("hello-core");
  ASSERT_TRUE(sandbox::compile(f.wasm, f.cwasm()));
  std::string old = f.dir.read("plugin.cwasm");
  // The temporary file cannot be made (the tests run as root, so a read-only
  // folder would not stop them).
  fs::create_directory(f.dir.path() / "plugin.tmp");
  auto r = sandbox::compile(host_test::fixture_wasm("spin"), f.cwasm());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Could not write " + f.cwasm().string() + ": Is a directory");
  EXPECT_EQ(f.dir.read("plugin.cwasm"), old);
}

TEST(PluginCache, LoadsTheCompiledFileTheBootRecordVouchesFor) {
  Folder f("hello-core");
  auto c = sandbox::compile(f.wasm, f.cwasm());
  ASSERT_TRUE(c);
  auto code = sandbox::load(f.dir.path(), f.boot(*c));
  ASSERT_TRUE(code) << code.error().text();
  expect_answers(*code, 42);
}

TEST(PluginCache, AChangedPluginWasmIsRefused) {
  Folder f("hello-core");
  auto c = sandbox::compile(f.wasm, f.cwasm());
  ASSERT_TRUE(c);
  plugin::Boot boot = f.boot(*c);
  std::string changed = f.wasm;
  changed.back() ^= 1;
  f.dir.write("plugin.wasm", changed);
  auto code = sandbox::load(f.dir.path(), boot);
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().text(), "The extension code changed since it was installed.");
}

TEST(PluginCache, AReplacedOrForeignCompiledFileIsNotLoaded) {
  Folder f("hello-core");
  auto c = sandbox::compile(f.wasm, f.cwasm());
  ASSERT_TRUE(c);
  plugin::Boot boot = f.boot(*c);
  // Spinning code put where hello's was: were it loaded, the call would spin
  // to its deadline instead of answering 42 from plugin.wasm.
  Folder spin("spin");
  ASSERT_TRUE(sandbox::compile(spin.wasm, f.cwasm()));
  std::string spinning = f.dir.read("plugin.cwasm");
  auto replaced = sandbox::load(f.dir.path(), boot);
  ASSERT_TRUE(replaced) << replaced.error().text();
  expect_answers(*replaced, 42);
  // The fallback compiles in memory and leaves the file as it found it.
  EXPECT_EQ(f.dir.read("plugin.cwasm"), spinning);

  // Another engine's file, and a missing one, load from plugin.wasm too.
  plugin::Boot other = boot;
  other.engine = "0000000000000000";
  auto foreign = sandbox::load(f.dir.path(), other);
  ASSERT_TRUE(foreign);
  expect_answers(*foreign, 42);
  fs::remove(f.cwasm());
  auto missing = sandbox::load(f.dir.path(), boot);
  ASSERT_TRUE(missing);
  expect_answers(*missing, 42);
}

// A component's cache holds each of its core modules, QuickJS's eight
// included; without the file they come from plugin.wasm.
TEST(PluginCache, AComponentLoadsAllItsModulesFromEitherFile) {
  Folder f("quickjs");
  auto c = sandbox::compile(f.wasm, f.cwasm());
  ASSERT_TRUE(c) << c.error().text();
  auto cached = sandbox::load(f.dir.path(), f.boot(*c));
  ASSERT_TRUE(cached) << cached.error().text();
  EXPECT_EQ(cached->modules.size(), 8u);
  fs::remove(f.cwasm());
  auto compiled = sandbox::load(f.dir.path(), f.boot(*c));
  ASSERT_TRUE(compiled) << compiled.error().text();
  EXPECT_EQ(compiled->modules.size(), 8u);
  EXPECT_FALSE(fs::exists(f.cwasm()));
}

TEST(PluginCache, ModulesThatSkippedTheRewriterAreNotLoaded) {
  std::string error;
  EXPECT_FALSE(sandbox::engine().load(host_test::fixture_wasm("hello-core"), &error));
  EXPECT_EQ(error, "the module was not prepared for the sandbox");
  // Nor a file cut short or with bytes past its end.
  std::string whole = sandbox::serialize({"abc"});
  EXPECT_TRUE(sandbox::deserialize(whole));
  EXPECT_FALSE(sandbox::deserialize(whole.substr(0, whole.size() - 1)));
  EXPECT_FALSE(sandbox::deserialize(whole + "x"));
}

}  // namespace
