// plugin-host/component/binary.h: the outline of a component binary as the
// host needs it before linking: its core modules (nested components'
// included, in binary order), its top-level imports and exports, and the
// features it uses that Voro refuses (the async ABI, component-typed
// imports). Every length is checked against the bytes; a damaged binary is
// an error naming the offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "plugin-host/component/abi.h"

namespace component {

// What an import or export is (the component model's sort).
enum class Sort : std::uint8_t { core = 0, func = 1, value = 2, type = 3, component = 4, instance = 5 };

struct Named {
  std::string name;
  Sort sort = Sort::func;
  // An exported function's type, when the binary says it (a function of a
  // nested component's instance is left unknown).
  std::shared_ptr<const FuncType> func;
};

struct Outline {
  std::vector<std::string_view> core_modules;  // views into the binary
  std::vector<Named> imports;
  std::vector<Named> exports;
  int nested_components = 0;
};

// How `got` differs from `want` ("parameter 2: expected string, found
// u32"); empty when they are the same function type.
std::string mismatch(const FuncType& want, const FuncType& got);

// True when `bytes` start like a component (not a core module).
bool is_component(std::string_view bytes);

// The code of an outline's error that Voro refuses (not a damaged binary).
inline constexpr int kRefused = 1;

// The outline, or what is wrong with the binary; a component that uses the
// async ABI or imports a component fails with what it uses, the error's
// code `kRefused`.
Result<Outline> read_outline(std::string_view bytes);

}  // namespace component
