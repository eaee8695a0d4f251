// Reading a component binary: a real toolchain's output, and damaged ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin-host/component/binary.h"
#include "plugin-host/component/world.h"
#include "plugin-host/tests/fixtures.h"

namespace {

void expect_the_worlds_exports(const component::Outline& outline) {
  for (const component::FuncType& want : sandbox::v0_1::exports()) {
    const component::Named* found = nullptr;
    for (const component::Named& e : outline.exports) {
      if (e.name == want.name) found = &e;
    }
    ASSERT_NE(found, nullptr) << want.name;
    ASSERT_NE(found->func, nullptr) << want.name << ": its type was not followed";
    EXPECT_EQ(component::mismatch(want, *found->func), "") << want.name;
  }
}

TEST(ComponentBinary, ReadsTheToolsOutputWithEveryExportsType) {
  std::string wasm = host_test::fixture_wasm("hello-component");
  ASSERT_TRUE(component::is_component(wasm));
  auto outline = component::read_outline(wasm);
  ASSERT_TRUE(outline) << outline.error().text();
  EXPECT_EQ(outline->core_modules.size(), 1u);
  ASSERT_EQ(outline->imports.size(), 5u);  // the types instance, then the four types the world uses
  EXPECT_EQ(outline->imports[0].name, "voro:plugin/types@0.1.0");
  EXPECT_EQ(outline->imports[0].sort, component::Sort::instance);
  expect_the_worlds_exports(*outline);
  // The world's types differ from each other where it matters.
  const auto& ex = sandbox::v0_1::exports();
  EXPECT_EQ(component::mismatch(ex[2], ex[3]), "result: the variant's fields or cases differ");
}

// QuickJS's toolchain nests its components; the exports come from an
// instance of one of them, typed there.
TEST(ComponentBinary, FollowsTheExportsOfNestedComponents) {
  auto outline = component::read_outline(host_test::fixture_wasm("quickjs"));
  ASSERT_TRUE(outline) << outline.error().text();
  EXPECT_GE(outline->nested_components, 2);
  EXPECT_EQ(outline->core_modules.size(), 8u);
  for (const component::Named& import : outline->imports) {
    if (import.sort == component::Sort::instance) {
      EXPECT_TRUE(sandbox::v0_1::offers(import.name)) << import.name;
    }
  }
  expect_the_worlds_exports(*outline);
}

// A toolchain drops a WASI stream with the resource built-in on the type it
// aliased from the imported interface: the recipe keeps where that type
// came from, so the drop reaches the host's table and not only the guest's.
TEST(ComponentBinary, ADropOfAnImportedResourceNamesItsInterface) {
  auto outline = component::read_outline(host_test::fixture_wasm("wasi-exits"));
  ASSERT_TRUE(outline) << outline.error().text();
  const component::Recipe& r = outline->recipe;
  std::vector<std::string> dropped;
  for (const component::Recipe::CoreFunc& cf : r.core_funcs) {
    if (cf.of != component::Recipe::CoreFunc::Of::resource_drop || cf.name.empty()) continue;
    ASSERT_LT(cf.instance, r.instances.size());
    const component::Recipe::Instance& from = r.instances[cf.instance];
    EXPECT_EQ(from.of, component::Recipe::Instance::Of::imported) << cf.name;
    EXPECT_EQ(from.name.rfind("wasi:", 0), 0u) << from.name;
    dropped.push_back(from.name.substr(0, from.name.find('@')) + " " + cf.name);
  }
  EXPECT_EQ(dropped, std::vector<std::string>{"wasi:io/streams output-stream"});
}

// What a linker follows: the one core instance, the lifted exports with
// the memory and allocator they name.
TEST(ComponentBinary, TheRecipeNamesEveryCoreItemALiftUses) {
  auto outline = component::read_outline(host_test::fixture_wasm("hello-component"));
  ASSERT_TRUE(outline) << outline.error().text();
  const component::Recipe& r = outline->recipe;
  ASSERT_EQ(r.core_instances.size(), 1u);
  EXPECT_TRUE(r.core_instances[0].instantiate);
  EXPECT_EQ(r.core_instances[0].module, 0u);
  EXPECT_TRUE(r.core_instances[0].args.empty());
  ASSERT_EQ(r.core_memories.size(), 1u);
  EXPECT_EQ(r.core_memories[0].name, "memory");
  // Each lift, then its export under the same function.
  ASSERT_EQ(r.funcs.size(), 8u);
  for (std::size_t i = 0; i < r.funcs.size(); i += 2) {
    const component::Recipe::Func& lift = r.funcs[i];
    ASSERT_TRUE(lift.lifted);
    const component::Recipe::CoreFunc& core = r.core_funcs.at(lift.core_func);
    EXPECT_EQ(core.of, component::Recipe::CoreFunc::Of::exported);
    EXPECT_EQ(core.instance, 0u);
    EXPECT_EQ(lift.options.memory, 0u);
    ASSERT_TRUE(lift.options.realloc);
    EXPECT_EQ(r.core_funcs.at(*lift.options.realloc).name, "cabi_realloc");
    EXPECT_FALSE(lift.options.post_return);
    EXPECT_EQ(r.funcs[i + 1].core_func, lift.core_func);
  }
  EXPECT_EQ(r.core_funcs.at(r.funcs[0].core_func).name, "call-tool");
  EXPECT_EQ(r.instance_imports, std::vector<std::string>{"voro:plugin/types@0.1.0"});
}

TEST(ComponentBinary, ADamagedBinaryIsAnErrorNeverARead) {
  std::string wasm = host_test::fixture_wasm("hello-component");
  for (std::size_t n = 8; n < wasm.size(); ++n) {
    auto outline = component::read_outline(std::string_view(wasm).substr(0, n));
    if (outline) continue;  // cut between sections
    EXPECT_NE(outline.error().text().find("offset"), std::string::npos) << n << ": " << outline.error().text();
  }
  EXPECT_FALSE(component::is_component(host_test::fixture_wasm("hello-core")));
}

}  // namespace

namespace {

std::string leb(std::uint32_t v) {
  std::string out;
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    out.push_back(char(v ? b | 0x80 : b));
  } while (v);
  return out;
}

std::string section(char id, const std::string& body) { return std::string(1, id) + leb(std::uint32_t(body.size())) + body; }

const std::string kHeader("\0asm\x0d\0\x01\0", 8);

// Shapes no toolchain writes, whose walk would otherwise recurse as deep
// as the binary asks.
TEST(ComponentBinary, DeepNestingIsRefusedBeforeItIsWalked) {
  std::string chain = leb(1000);
  for (std::uint32_t i = 0; i < 1000; ++i) chain += i == 0 ? std::string("\x70\x7d") : "\x70" + leb(i - 1);
  auto types = component::read_outline(kHeader + section(7, chain));
  ASSERT_FALSE(types);
  EXPECT_NE(types.error().text().find("a type nesting deeper than 100"), std::string::npos) << types.error().text();

  std::string nested = kHeader;
  for (int i = 0; i < 40; ++i) nested = kHeader + section(4, nested);
  auto components = component::read_outline(nested);
  ASSERT_FALSE(components);
  EXPECT_NE(components.error().text().find("components nested more than 16 deep"), std::string::npos)
      << components.error().text();
}

}  // namespace
