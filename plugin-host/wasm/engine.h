// plugin-host/wasm/engine.h: the sandbox's WebAssembly engine, as the rest of
// the plug-in host sees it. The engine is libwabt's interpreter; its headers
// build only as C++17, so they stay inside plugin-host/wasm/ and this header
// names none of them (it is C++17 as well, and included from C++20 code).
//
// Every core module the host runs went through `Engine::rewrite` first: it
// counts fuel at function entries and loop headers and calls the added
// import `tick` when the fuel runs out, which traps once the call's deadline
// has passed and the engine's epoch was advanced; `memory.grow` and
// `table.grow` become calls of added imports that apply the call's budget;
// table maxima are clamped to `kMaxTableElements`. `Engine::load` reads such
// a module back and validates it again.
//
// Thread safety: the engine is shared by the whole process; `advance_epoch`
// and `epoch` may be called from any thread. A `Store` belongs to one call at
// a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// Largest number of elements a table may reach.
inline constexpr std::uint32_t kMaxTableElements = 100000;
// Linear memory of one call, in bytes (64 MiB).
inline constexpr std::uint64_t kMemoryBudget = 64ull << 20;
// The guest's value stack and call stack, in bytes each.
inline constexpr std::uint32_t kGuestStackBytes = 1u << 20;
// Store limits of every call.
inline constexpr int kMaxInstances = 8;
inline constexpr int kMaxTables = 4;
inline constexpr int kMaxMemories = 2;

// The memory budget of one call (consulted whenever its memories grow).
struct Limits {
  std::uint64_t budget = kMemoryBudget;
  std::uint64_t used = 0;  // linear-memory bytes of the call
  bool hit = false;        // set when a growth was refused for the budget
};

// How a call failed.
enum class Trap {
  stack_overflow,
  out_of_bounds,  // memory, table or array access out of bounds
  arithmetic,     // integer overflow, bad conversion to integer
  divide_by_zero,
  unreachable,  // how a panic inside an extension ends
  interrupt,    // the call's deadline passed
  memory,       // a growth or an initial size over the budget
  instantiate,  // the module could not be instantiated
  exit,         // the guest asked to exit (WASI)
  host,         // a host function refused to go on (an invalid value across the boundary)
  other,
};

struct Failure {
  Trap kind = Trap::other;
  std::string message;  // the runtime's own text, for the log
  int exit_code = 0;    // of Trap::exit
};

// A core WebAssembly value of a number type.
struct Value {
  enum class Type : std::uint8_t { i32, i64, f32, f64 };
  Type type = Type::i32;
  std::uint64_t bits = 0;  // the value's bits, zero-extended

  static Value i32(std::int32_t v) { return {Type::i32, static_cast<std::uint32_t>(v)}; }
  static Value i64(std::int64_t v) { return {Type::i64, static_cast<std::uint64_t>(v)}; }
  std::int32_t as_i32() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)); }
  std::int64_t as_i64() const { return static_cast<std::int64_t>(bits); }
};

// The answer of one export call: its results, or how it failed.
struct Answer {
  bool ok = false;
  std::vector<Value> results;
  Failure failure;
};

// What bounds one call: its deadline and its memory budget.
struct Bounds {
  std::chrono::steady_clock::time_point deadline;
  Limits limits;
};

// A rewritten core module, read and validated once, ready to instantiate.
class Module {
 public:
  virtual ~Module() = default;
  // The imports the module asks for besides the sandbox's own, as
  // "module::name", in order.
  virtual std::vector<std::string> foreign_imports() const = 0;
  // The names of its exported functions, in order.
  virtual std::vector<std::string> exported_functions() const = 0;
};

// An item of a call's linked instances: a function, table, memory or
// global of the runtime store, by its reference there.
struct Extern {
  enum class Kind : std::uint8_t { func, table, memory, global };
  Kind kind = Kind::func;
  std::size_t ref = 0;
};

// What a host function answers the guest: its results, or the failure that
// ends the call (the guest traps with its message).
struct HostAnswer {
  bool ok = true;
  std::vector<Value> results;
  Failure failure;
};
using HostFunction = std::function<HostAnswer(const std::vector<Value>& args)>;

// What the linker gives one import: an item of an instance already made, or
// a host function (of the type the import declares).
struct Provided {
  std::optional<Extern> item;
  HostFunction host;
};

// The core instances of one call, linked to each other and to the host.
// Made by `Store::link`; everything in it ends with the call.
class Linked {
 public:
  virtual ~Linked() = default;
  using Resolve = std::function<std::optional<Provided>(std::string_view module, std::string_view name)>;
  // Instantiates `module` with each import from `resolve` (none: the
  // instantiation fails naming the import). At most kMaxInstances
  // instances, kMaxTables tables and kMaxMemories memories in all; initial
  // sizes are checked against the bounds before anything is allocated.
  // Answers the instance's number.
  virtual std::optional<int> instantiate(const Module& module, const Resolve& resolve, Failure* failure) = 0;
  virtual std::optional<Extern> export_of(int instance, std::string_view name) const = 0;
  // Calls a function; a host function may call back into the guest.
  virtual Answer call(Extern func, const std::vector<Value>& args) = 0;
  // A memory's bytes as they are now (a growth may move them).
  virtual std::uint8_t* memory_data(Extern memory) = 0;
  virtual std::uint64_t memory_size(Extern memory) const = 0;
};

// The runtime's store: the objects of the calls made in it. Each call
// instantiates its module afresh and drops the instance afterwards; the
// module itself is built in the store once.
class Store {
 public:
  virtual ~Store() = default;
  // Instantiates `module` within `bounds` (initial memory and table sizes are
  // checked before anything is allocated), calls its export `name` with
  // `args`, and collects the call's objects.
  virtual Answer call(const Module& module, std::string_view name, const std::vector<Value>& args,
                      Bounds& bounds) = 0;
  // Runs `body` with a `Linked` of its own within `bounds` (the deadline and
  // the memory budget of the call), then collects the call's objects.
  virtual Answer link(Bounds& bounds, const std::function<Answer(Linked&)>& body) = 0;
  // How many objects the store holds (the module and its own after collecting).
  virtual std::size_t object_count() const = 0;
};

// What a rewrite or a load gives: the bytes or module, or the error text.
struct Rewritten {
  bool ok = false;
  std::string bytes;
  std::string error;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Everything that decides whether rewritten modules from another run can be
  // loaded here: the runtime's version, its features and the rewriter's
  // version, as one text (the engine hash is taken over it).
  virtual std::string identity() const = 0;
  // Reads a core module, adds the fuel, growth and table limits, writes it
  // again and validates the result.
  virtual Rewritten rewrite(std::string_view wasm) const = 0;
  // Reads a rewritten module back, validating it again. Null and `error` set
  // on failure.
  virtual std::unique_ptr<Module> load(std::string_view rewritten, std::string* error) const = 0;
  virtual std::unique_ptr<Store> new_store() const = 0;
  // The epoch the watchdogs advance when a call's deadline passes.
  virtual void advance_epoch() = 0;
  virtual std::uint64_t epoch() const = 0;
};

// The process's one engine, created on first use.
Engine& engine();

}  // namespace sandbox
