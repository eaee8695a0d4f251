// plugin-host/component/binary.h: the outline of a component binary as the
// host needs it before linking: its core modules (nested components'
// included, in binary order), its top-level imports and exports, and the
// features it uses that Voro refuses (the async ABI, component-typed
// imports). Every length is checked against the bytes; a damaged binary is
// an error naming the offset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  std::uint32_t index = 0;  // in its sort's index space (an export's)
};

// The canonical options of a lift or a lower, as core indices.
struct CanonOptions {
  std::optional<std::uint32_t> memory, realloc, post_return;
  bool utf8 = true;
};

struct Linkage;

// How a component builds its core instances, and where each
// of its core functions, memories and lifted functions comes from: what a
// linker follows to instantiate it.
struct Recipe {
  // A core instance: a module instantiated with instances as its import
  // modules, or a bundle of core items under export names.
  struct CoreInstance {
    bool instantiate = true;
    std::uint32_t module = 0;
    std::vector<std::pair<std::string, std::uint32_t>> args;  // import module name, core instance
    struct Export {
      std::string name;
      std::uint8_t sort = 0;  // core sort: 0 func, 1 table, 2 memory, 3 global
      std::uint32_t index = 0;
    };
    std::vector<Export> exports;
  };
  // A core function: an export of a core instance, or a component function
  // lowered (an import, so a host function), or a resource built-in.
  struct CoreFunc {
    enum class Of : std::uint8_t { exported, lowered, resource_new, resource_drop, resource_rep } of = Of::exported;
    std::uint32_t instance = 0;  // exported; resource built-ins: the instance an imported type comes from
    std::string name;            // exported; resource built-ins: the imported type's name, empty for its own
    std::uint32_t func = 0;      // lowered: the component function; resource built-ins: the type
    CanonOptions options;        // lowered
  };
  // A core memory, table or global: an export of a core instance.
  struct CoreItem {
    std::uint32_t instance = 0;
    std::string name;
  };
  // A component function: an export of an imported instance, or a core
  // function lifted.
  struct Func {
    bool lifted = false;
    std::uint32_t instance = 0;  // imported: the component instance
    std::string name;            // imported: the export's name
    std::uint32_t core_func = 0;  // lifted
    CanonOptions options;         // lifted
    std::shared_ptr<const FuncType> type;
  };
  std::vector<CoreInstance> core_instances;
  std::vector<CoreFunc> core_funcs;
  std::vector<CoreItem> core_memories, core_tables, core_globals;
  std::vector<Func> funcs;
  // A component instance: imported by name, a nested component
  // instantiated with arguments, a bundle of items under export names, or
  // an instance exported by another instance.
  struct Instance {
    enum class Of : std::uint8_t { imported, instantiated, bundle, exported } of = Of::imported;
    std::string name;        // imported: the import's name; exported: the export's
    std::uint32_t from = 0;  // instantiated: the component; exported: the instance
    struct Arg {
      std::string name;
      Sort sort = Sort::func;
      std::uint32_t index = 0;
    };
    std::vector<Arg> args;  // instantiated: its arguments; bundle: its exports
  };
  std::vector<std::string> instance_imports;  // component instances, by import name (null name: other)
  std::vector<Instance> instances;            // the same index space, every kind
  std::vector<std::shared_ptr<const Linkage>> components;  // nested components, in their index space
  std::vector<std::uint32_t> module_of_core;   // top-level core module index -> index in core_modules
  // Types aliased from an instance's exports, by type index: the instance
  // and the export's name (a resource the host or another instance owns).
  std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::string>> aliased_types;
};

struct Outline {
  Recipe recipe;  // of the top-level component
  std::vector<std::string_view> core_modules;  // views into the binary
  std::vector<Named> imports;
  std::vector<Named> exports;
  int nested_components = 0;
};

// What linking needs of an outline, kept without the binary it was read
// from.
struct Linkage {
  Recipe recipe;
  std::vector<Named> exports;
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
