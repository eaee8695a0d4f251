// bench/plugin_host/plain.cpp
#include "bench/plugin_host/plain.h"

#include <string>

#include "plugin-host/wasm/wabt_engine.h"
#include "wabt/binary-reader.h"
#include "wabt/interp/binary-reader-interp.h"
#include "wabt/interp/interp.h"

namespace plain {
namespace {

namespace interp = wabt::interp;

// Keeps one parsed module for the object's life, while each call makes its own instance, so memory
// and globals never carry over.
class Bare : public Module {
 public:
  explicit Bare(interp::ModuleDesc desc) : store_(wabt_engine::features()) {
    module_ = interp::Module::New(store_, std::move(desc));
  }

  using Module::call;
  std::int32_t call(std::string_view name, const std::vector<std::int32_t>& args) override {
    // Stays -1 when no export matches or the call traps, which a caller can't tell from a real -1.
    std::int32_t answer = -1;
    {
      // These handles root their objects in the store, so this block must close before Collect, or
      // the instance would survive it.
      interp::Trap::Ptr trap;
      interp::Instance::Ptr instance = interp::Instance::Instantiate(store_, module_.ref(), {}, &trap);
      const auto& exports = module_->export_types();
      for (std::size_t i = 0; i < exports.size(); ++i) {
        if (exports[i].name != name) continue;
        // Instance exports follow the order of the module's export types, so one index serves
        // both.
        auto func = store_.UnsafeGet<interp::Func>(instance->exports()[i]);
        interp::Values params, results;
        for (std::int32_t a : args) params.push_back(interp::Value::Make(static_cast<interp::u32>(a)));
        interp::Thread thread(store_);
        if (wabt::Succeeded(func->Call(thread, params, results, &trap))) {
          answer = static_cast<std::int32_t>(results[0].Get<interp::u32>());
        }
      }
    }
    store_.Collect();
    return answer;
  }

 private:
  // Declared before module_ so that it is destroyed after it: the handle releases its root in this
  // store.
  interp::Store store_;
  interp::Module::Ptr module_;
};

}  // namespace

std::unique_ptr<Module> load(std::string_view wasm) {
  interp::ModuleDesc desc;
  wabt::Errors errors;
  // No log, debug names skipped, stop at the first error, and a bad custom section doesn't fail
  // the load.
  wabt::ReadBinaryOptions read(wabt_engine::features(), nullptr, false, true, false);
  if (wabt::Failed(interp::ReadBinaryInterp("plugin.wasm", wasm.data(), wasm.size(), read, &errors, &desc))) {
    return nullptr;
  }
  return std::make_unique<Bare>(std::move(desc));
}

}  // namespace plain
