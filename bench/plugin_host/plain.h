// bench/plugin_host/plain.h: a core module run on the bare interpreter, with
// no rewriting and no limits: the floor of the sandbox's own costs.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace plain {

class Module {
 public:
  virtual ~Module() = default;
  // Instantiates the module afresh in its store, calls `name` with i32
  // arguments, answers its i32 result, and collects the store, as the
  // sandbox does.
  virtual std::int32_t call(std::string_view name, const std::vector<std::int32_t>& args) = 0;
  std::int32_t call(std::string_view name, std::int32_t arg) { return call(name, std::vector<std::int32_t>{arg}); }
};

// The module of `wasm` (which imports nothing); null when it does not load.
std::unique_ptr<Module> load(std::string_view wasm);

}  // namespace plain
