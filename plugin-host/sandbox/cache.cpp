// plugin-host/sandbox/cache.cpp
#include "plugin-host/sandbox/cache.h"

#include <cerrno>
#include <cstring>

#include "core/digest.h"
#include "core/plugin/extension.h"
#include "core/versioned.h"
#include "plugin-host/component/binary.h"
#include "plugin-host/component/world.h"
#include "plugin-host/sandbox/engine_hash.h"
#include "plugin-host/sandbox/files.h"

namespace sandbox {
namespace {

// Turns the bytes of plugin.wasm into modules the engine has rewritten, and keeps them in a cache
// file tied to the engine hash. Both compile and compile_in_memory send a component through
// prepare_component and a lone core module through prepare; the first then serializes the bytes to
// disk, the second returns loaded modules. When loading, the hash of plugin.wasm is checked first,
// then the engine and the cache file's hash, and a cache that cannot be used leads to compiling in
// memory. The cache holds no links between modules, so load reads those from plugin.wasm.
constexpr std::string_view kMagic = "voro-cwasm 1\n";

// Lowest byte first whatever the machine, so 258 is written as 02 01 and six zero bytes.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Consumes the eight bytes from `in` on success; on shorter input both arguments stay as they
// were.
bool take_u64(std::string_view& in, std::uint64_t* v) {
  if (in.size() < 8) return false;
  *v = 0;
  for (int i = 0; i < 8; ++i) *v |= std::uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(8);
  return true;
}

// Rewrites and loads the module of `wasm`, and refuses one that asks for
// imports the host does not give.
Result<std::pair<std::string, std::unique_ptr<Module>>> prepare(std::string_view wasm) {
  Rewritten r = engine().rewrite(wasm);
  if (!r.ok) return Error("plugin.wasm is not a valid WebAssembly component: " + r.error);
  std::string error;
  // Loading the rewritten bytes both validates them and gives the module whose imports are
  // examined next.
  std::unique_ptr<Module> module = engine().load(r.bytes, &error);
  if (!module) return Error("plugin.wasm is not a valid WebAssembly component: " + error);
  std::vector<std::string> foreign = module->foreign_imports();
  if (!foreign.empty()) return Error("This extension does not run on Voro: unknown import `" + foreign[0] + "`");
  // The caller picks what it needs: compile stores the bytes, compile_in_memory keeps the module.
  return std::pair{std::move(r.bytes), std::move(module)};
}

// The four exports by name and type, in the order they are looked up.
Status check_exports(const std::vector<component::Named>& exports) {
  // The first export that fails decides the message, so an author sees one problem at a time.
  for (const component::FuncType& wanted : v0_1::exports()) {
    const component::Named* found = nullptr;
    for (const component::Named& e : exports) {
      if (e.name == wanted.name) found = &e;
    }
    std::string why;
    if (!found) {
      why = "no export `" + wanted.name + "` found";
    } else if (found->sort != component::Sort::func) {
      why = "export `" + wanted.name + "` is not a function";
    } else if (found->func) {
      std::string differs = component::mismatch(wanted, *found->func);
      if (!differs.empty()) why = "type-checking export func `" + wanted.name + "`: " + differs;
    }
    if (!why.empty()) {
      return Error("This extension does not export what Voro expects (call-tool, on-event, run-command, "
                   "render-panel): " + why);
    }
  }
  return {};
}

constexpr const char* kInvalid = "plugin.wasm is not a valid WebAssembly component: ";

// Checks a component's imports and exports against the world and rewrites
// each of its core modules.
Result<std::vector<std::string>> prepare_component(std::string_view wasm,
                                                   std::shared_ptr<const component::Linkage>* linkage = nullptr) {
  auto outline = component::read_outline(wasm);
  if (!outline) {
    // kRefused gets its own sentence, so that the user is not told that the file is invalid.
    if (outline.error().code() == component::kRefused) {
      return Error("This extension does not run on Voro: " + outline.error().text());
    }
    return Error(kInvalid + outline.error().text());
  }
  for (const component::Named& import : outline->imports) {
    if (import.sort == component::Sort::type) continue;  // the world's own types, checked with the exports
    // Apart from types, an import has to be an instance whose name the world offers. Single
    // functions inside an instance are looked at in prepare(const Code&), not here.
    if (import.sort != component::Sort::instance || !v0_1::offers(import.name)) {
      return Error("This extension asks for something Voro does not offer: " + import.name + ".");
    }
  }
  // Done before the rewriting, so a component with the wrong exports fails without that work.
  VORO_TRY_STATUS(check_exports(outline->exports));
  std::vector<std::string> modules;
  // Modules keep the outline's order, and one that cannot be rewritten fails the whole component.
  for (std::string_view core : outline->core_modules) {
    Rewritten r = engine().rewrite(core);
    if (!r.ok) return Error(kInvalid + r.error);
    modules.push_back(std::move(r.bytes));
  }
  // Moving out of the outline has to come last, since check_exports reads its exports above.
  // compile passes no pointer, because the links are not stored.
  if (linkage) {
    *linkage = std::make_shared<component::Linkage>(component::Linkage{std::move(outline->recipe),
                                                                       std::move(outline->exports)});
  }
  return modules;
}

// Loads the modules in the given order; one failure discards them all. `component` is left null
// for the caller to fill in.
Result<Code> code_of(const std::vector<std::string>& modules) {
  Code code;
  for (const std::string& bytes : modules) {
    std::string error;
    std::unique_ptr<Module> module = engine().load(bytes, &error);
    if (!module) return Error(error);
    code.modules.push_back(std::move(module));
  }
  return code;
}

}  // namespace

// A lone core module compiles and loads without complaint, and is turned away here because it has
// no linkage to check.
Status prepare(const Code& code) {
  if (!code.component) {
    return Error("This extension does not export what Voro expects (call-tool, on-event, run-command, "
                 "render-panel): no export `call-tool` found");
  }
  const component::Recipe& recipe = code.component->recipe;
  for (const component::Recipe::CoreFunc& f : recipe.core_funcs) {
    // Only lowered functions lead to an import. The bounds tests here and below come before the
    // indexing, so an index outside its table is skipped, not read.
    if (f.of != component::Recipe::CoreFunc::Of::lowered || f.func >= recipe.funcs.size()) continue;
    const component::Recipe::Func& imported = recipe.funcs[f.func];
    if (imported.lifted || imported.instance >= recipe.instance_imports.size()) continue;
    const std::string& instance = recipe.instance_imports[imported.instance];
    if (instance != v0_1::kHostInstance) continue;
    bool known = false;
    // Names alone are compared; the signature of the import plays no part.
    for (const component::FuncType& h : v0_1::host_functions()) known = known || h.name == imported.name;
    if (!known) {
      return Error("This extension asks for something Voro does not offer: " + instance + "#" + imported.name + ".");
    }
  }
  return check_exports(code.component->exports);
}

// Layout: magic line, engine hash line, module count, then a size and the bytes for each module.
// One module of 3 bytes gives 13 + 17 + 8 + 8 + 3 = 49 bytes.
std::string serialize(const std::vector<std::string>& modules) {
  std::string out(kMagic);
  out += engine_hash();
  out += '\n';
  put_u64(out, modules.size());
  for (const std::string& m : modules) {
    put_u64(out, m.size());
    out += m;
  }
  return out;
}

Result<std::vector<std::string>> deserialize(std::string_view in) {
  // substr clamps to the input's length, so a file shorter than the magic fails the comparison
  // instead of throwing.
  if (in.substr(0, kMagic.size()) != kMagic) return Error("not a compiled extension");
  in.remove_prefix(kMagic.size());
  std::string hash = engine_hash() + "\n";
  if (in.substr(0, hash.size()) != hash) return Error("compiled by another engine");
  in.remove_prefix(hash.size());
  std::uint64_t count = 0;
  if (!take_u64(in, &count)) return Error("the compiled extension is cut short");
  std::vector<std::string> modules;
  // Nothing is reserved from `count`: an exaggerated number just runs out of input and ends in the
  // error below.
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t size = 0;
    // take_u64 has already removed the size field, so `size` is compared with what remains after
    // it.
    if (!take_u64(in, &size) || size > in.size()) return Error("the compiled extension is cut short");
    modules.emplace_back(in.substr(0, size));
    in.remove_prefix(size);
  }
  if (!in.empty()) return Error("the compiled extension has bytes past its end");
  return modules;
}

Result<Compiled> compile(std::string_view wasm, const std::filesystem::path& out) {
  std::vector<std::string> modules;
  if (component::is_component(wasm)) {
    auto rewritten = prepare_component(wasm);
    if (!rewritten) return std::move(rewritten).error();
    modules = std::move(*rewritten);
  } else {
    auto prepared = prepare(wasm);
    if (!prepared) return std::move(prepared).error();
    modules.push_back(std::move(prepared->first));
  }
  std::string bytes = serialize(modules);
  // A result other than zero is an errno value, which strerror puts into words.
  if (int err = replace_through_tmp(out, bytes)) {
    return Error("Could not write " + out.string() + ": " + std::strerror(err));
  }
  // Hashes the same bytes that were written; load compares this digest and engine with the boot
  // record's.
  return Compiled{digest::sha256_hex(bytes), engine_hash()};
}

Result<Code> load(const std::filesystem::path& dir, const plugin::Boot& boot) {
  auto wasm = versioned::read_bytes(dir / "plugin.wasm");
  if (!wasm) return Error("Could not find plugin.wasm: " + wasm.error().root_cause());
  // Reading can succeed and still yield no file, which is reported as ENOENT.
  if (!*wasm) return Error(std::string("Could not find plugin.wasm: ") + std::strerror(ENOENT));
  // Comes before anything else uses the bytes, since both the links and the in-memory compile
  // below depend on them.
  if (digest::sha256_hex(**wasm) != boot.wasm_sha256) {
    return Error("The extension code changed since it was installed.");
  }
  // No failure inside this block is reported: each one falls through to the compile at the end.
  if (boot.engine == engine_hash()) {
    auto cwasm = versioned::read_bytes(dir / "plugin.cwasm");
    // Loading precompiled code trusts it: only the file the boot record
    // vouches for is read.
    if (cwasm && *cwasm && digest::sha256_hex(**cwasm) == boot.cwasm_sha256) {
      auto modules = deserialize(**cwasm);
      if (modules) {
        auto code = code_of(*modules);
        // The links between a component's modules are read again from
        // plugin.wasm, whose hash was checked above: reading them is cheap
        // beside compiling.
        if (code && component::is_component(**wasm)) {
          auto outline = component::read_outline(**wasm);
          // The cached modules must be as many as the outline names, as the recipe comes from
          // plugin.wasm and the modules from the cache.
          if (outline && outline->core_modules.size() == code->modules.size()) {
            code->component = std::make_shared<component::Linkage>(
                component::Linkage{std::move(outline->recipe), std::move(outline->exports)});
            return code;
          }
        } else if (code) {
          return code;
        }
      }
    }
  }
  // The cache file is not replaced here, so the next load with the same files and record compiles
  // again.
  auto code = compile_in_memory(**wasm);
  if (!code) return Error("plugin.wasm does not compile: " + code.error().text());
  return code;
}

Result<Code> compile_in_memory(std::string_view wasm) {
  if (component::is_component(wasm)) {
    std::shared_ptr<const component::Linkage> linkage;
    auto modules = prepare_component(wasm, &linkage);
    if (!modules) return std::move(modules).error();
    auto code = code_of(*modules);
    if (!code) return std::move(code).error();
    // Attached only after every module has loaded, so a component returned from here has its
    // linkage.
    code->component = std::move(linkage);
    return code;
  }
  auto prepared = prepare(wasm);
  if (!prepared) return std::move(prepared).error();
  Code code;
  code.modules.push_back(std::move(prepared->second));
  return code;
}

}  // namespace sandbox
