// plugin-host/wasm/engine.cpp: the engine on libwabt's interpreter: loading
// rewritten modules, one runtime store per `Store`, and the sandbox's own
// imports that the rewriter wired into every module.
#include <atomic>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>

#include "plugin-host/wasm/engine.h"
#include "plugin-host/wasm/wabt_engine.h"
#include "wabt/binary-reader.h"
#include "wabt/config.h"
#include "wabt/interp/binary-reader-interp.h"
#include "wabt/interp/interp.h"

namespace wabt_engine {
namespace {

namespace interp = wabt::interp;
using namespace sandbox;

// Debian's libwabt 1.0.32 declares Thread::Options but its Thread constructor
// ignores them and reserves 64 KiB for each stack; the interpreter finds the
// call stack full when its reserved capacity is. Reserving more before the
// first call is what a constructor taking the options does. Explicit
// instantiations may name private members, which is how these two are
// reached without touching the library.
template <class Tag, typename Tag::type Member>
struct Reach {
  // The friend is defined inside the template, so each explicit instantiation below emits a plain
  // function `member(Tag)` that returns the private member's address as a pointer to member.
  friend typename Tag::type member(Tag) { return Member; }
};
// The tag fixes the pointer type and declares the friend, which lets argument-dependent lookup
// find `member(ThreadFrames{})`. The type has to match the library's field exactly, or the
// instantiation below does not compile.
struct ThreadFrames {
  using type = std::vector<interp::Frame> interp::Thread::*;
  friend type member(ThreadFrames);
};
struct ThreadValues {
  using type = std::vector<interp::Value> interp::Thread::*;
  friend type member(ThreadValues);
};
// These two lines are what define the `member` functions. Without them the tags only declare the
// functions and the uses further down would fail to link.
template struct Reach<ThreadFrames, &interp::Thread::frames_>;
template struct Reach<ThreadValues, &interp::Thread::values_>;

// Both limits are entry counts worked out from a byte size, so they follow the library's struct
// sizes: with a 1 MiB stack and a 16-byte entry the limit would be 65536 entries.
constexpr std::size_t kMaxFrames = kGuestStackBytes / sizeof(interp::Frame);
constexpr std::size_t kMaxValues = kGuestStackBytes / sizeof(interp::Value);
// Bytes in a WebAssembly page; 64-bit, so that page counts multiplied by it are computed in 64
// bits.
constexpr std::uint64_t kPage = 65536;

// The interpreter does not bound its value stack: the `tick` import does.
bool values_overflowed(interp::Thread& thread) {
  return (thread.*member(ThreadValues{})).size() > kMaxValues;
}

// The text has to keep starting with "memory above", because `classify` recognises a memory
// failure by that prefix. A budget of 67108864 bytes reads "memory above 64 MB"; the division
// drops a partial megabyte.
std::string memory_text(std::uint64_t budget) {
  return "memory above " + std::to_string(budget / (1024 * 1024)) + " MB";
}

// Turns a trap's text into a kind by its prefix, since the interpreter reports traps as text. Some
// prefixes are this file's own: `tick` raises "value stack exhausted" and "interrupt", and
// `memory_text` starts with "memory above". Reword one of those and the prefix here has to change
// too, or the failure falls through to `other`.
Trap classify(const std::string& m) {
  // `rfind` with position 0 can match only at the very start, so this is a prefix test that does
  // not search the rest of the message.
  auto starts = [&](const char* p) { return m.rfind(p, 0) == 0; };
  if (starts("call stack exhausted") || starts("value stack exhausted")) return Trap::stack_overflow;
  if (starts("out of bounds") || starts("undefined table index") || starts("uninitialized table element")) {
    return Trap::out_of_bounds;
  }
  if (starts("integer overflow") || starts("invalid conversion to integer")) return Trap::arithmetic;
  if (starts("integer divide by zero")) return Trap::divide_by_zero;
  if (starts("unreachable")) return Trap::unreachable;
  if (starts("interrupt")) return Trap::interrupt;
  if (starts("memory above")) return Trap::memory;
  return Trap::other;
}

// Leaves `ok` as a new `Answer` has it; the success path in `WabtLinked::call` sets it to true
// explicitly.
Answer failure(Trap kind, std::string message) {
  Answer a;
  a.failure.kind = kind;
  a.failure.message = std::move(message);
  return a;
}

// Holds the parsed description, not tied to a store. A store builds its own runtime module from
// `desc()` the first time it instantiates this one and finds it again by `id()`.
class WabtModule : public Module {
 public:
  explicit WabtModule(interp::ModuleDesc desc) : desc_(std::move(desc)) {}

  std::vector<std::string> foreign_imports() const override {
    std::vector<std::string> out;
    for (const interp::ImportDesc& i : desc_.imports) {
      // The sandbox's own imports are left out because the store supplies them itself; what
      // remains is what a `Resolve` function has to provide, written as "module::name".
      if (i.type.module != kImportModule) out.push_back(i.type.module + "::" + i.type.name);
    }
    return out;
  }
  std::vector<std::string> exported_functions() const override {
    std::vector<std::string> out;
    for (const interp::ExportDesc& e : desc_.exports) {
      if (e.type.type->kind == interp::ExternKind::Func) out.push_back(e.type.name);
    }
    return out;
  }
  const interp::ModuleDesc& desc() const { return desc_; }
  // Stores key the modules they built by this, never by address: a module
  // loaded later may live where a dropped one did.
  std::uint64_t id() const { return id_; }

 private:
  static std::uint64_t next_id() {
    // Atomic, so that modules loaded on different threads still get different ids. The first id
    // handed out is 1.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
  }

  interp::ModuleDesc desc_;
  std::uint64_t id_ = next_id();
};

// Packs the arguments into interpreter values in the same order. `bits` is 64 wide, so the 32-bit
// types keep the low half: 0x100000005 becomes 5.
interp::Values to_values(const std::vector<Value>& args) {
  interp::Values out;
  for (const Value& v : args) {
    switch (v.type) {
      case Value::Type::i32: out.push_back(interp::Value::Make(static_cast<interp::u32>(v.bits))); break;
      case Value::Type::i64: out.push_back(interp::Value::Make(static_cast<interp::u64>(v.bits))); break;
      case Value::Type::f32: {
        interp::Value x;
        // Floats are stored through the integer type of the same width, so the bit pattern passes
        // unchanged, NaN payloads included; converting by value would turn the bits into a
        // different number.
        x.Set<interp::u32>(static_cast<interp::u32>(v.bits));
        out.push_back(x);
        break;
      }
      case Value::Type::f64: {
        interp::Value x;
        x.Set<interp::u64>(v.bits);
        out.push_back(x);
        break;
      }
    }
  }
  return out;
}

// The reverse of `to_values`: the interpreter's values carry no type of their own, so `types` says
// how to read each one. Conversion stops at the shorter of the two lists.
std::vector<Value> from_values(const interp::ValueTypes& types, const interp::Values& values) {
  std::vector<Value> out;
  for (std::size_t i = 0; i < values.size() && i < types.size(); ++i) {
    switch (types[i]) {
      case wabt::Type::I32: out.push_back({Value::Type::i32, values[i].Get<interp::u32>()}); break;
      case wabt::Type::I64: out.push_back({Value::Type::i64, values[i].Get<interp::u64>()}); break;
      case wabt::Type::F32: out.push_back({Value::Type::f32, values[i].Get<interp::u32>()}); break;
      case wabt::Type::F64: out.push_back({Value::Type::f64, values[i].Get<interp::u64>()}); break;
      // A type with no counterpart in the switch, such as a reference, still takes a slot, so
      // later values keep their positions.
      default: out.push_back({}); break;
    }
  }
  return out;
}

class WabtEngine;
class WabtLinked;

// One interpreter store with what outlives a single call: built modules, the sandbox's import
// functions and the spare stacks. `link` sets up `running_` and a `WabtLinked` for one call, and
// the imports read `running_` while the guest runs.
class WabtStore : public Store {
 public:
  explicit WabtStore(const WabtEngine& engine);

  Answer call(const Module& module, std::string_view name, const std::vector<Value>& args,
              Bounds& bounds) override;
  Answer link(Bounds& bounds, const std::function<Answer(Linked&)>& body) override;
  std::size_t object_count() const override { return store_.object_count(); }

 private:
  friend class WabtLinked;
  // What the sandbox's imports need of the call running in this store.
  struct Running {
    // Borrowed from the caller of `link` and cleared when it ends. The imports dereference it
    // without a check, so guest code must run only inside `link`.
    Bounds* bounds = nullptr;
    // The epoch at which `tick` next reads the clock, not the moment the call ends;
    // `Bounds::deadline` decides that.
    std::uint64_t epoch_deadline = 0;
    // The first failure a host function ended the call with: it says what
    // happened better than the trap it turned into.
    std::optional<Failure> host_failure;
  };

  std::string check_initial_sizes(const interp::ModuleDesc& desc, Limits& limits) const;
  // A call's thread gets the store's stacks, reserved once: reserving a
  // mebibyte each for every call cost more than a small call itself.
  void lend_stacks(interp::Thread& thread) {
    // The first call pays for the reservation. Later calls find the capacity still there, because
    // `clear` empties a vector without giving up its memory.
    if (spare_frames_.capacity() < kMaxFrames) spare_frames_.reserve(kMaxFrames);
    if (spare_values_.capacity() < kMaxValues) spare_values_.reserve(kMaxValues);
    spare_frames_.clear();
    spare_values_.clear();
    (thread.*member(ThreadFrames{})).swap(spare_frames_);
    (thread.*member(ThreadValues{})).swap(spare_values_);
  }
  // Swaps the large buffers back before the thread is destroyed; otherwise they would be freed
  // with it and the next call would have to reserve them again.
  void take_back_stacks(interp::Thread& thread) {
    (thread.*member(ThreadFrames{})).swap(spare_frames_);
    (thread.*member(ThreadValues{})).swap(spare_values_);
    spare_frames_.clear();
    spare_values_.clear();
  }
  interp::Trap::Ptr trap(const std::string& text) { return interp::Trap::New(store_, text); }
  wabt::Result tick(interp::Thread& thread, interp::Values& results, interp::Trap::Ptr* out_trap);
  wabt::Result grow_memory(interp::Thread& thread, const interp::Values& params, interp::Values& results,
                           interp::Trap::Ptr* out_trap);
  wabt::Result grow_table(interp::Thread& thread, const interp::Values& params, interp::Values& results);
  interp::Ref import_for(const interp::ImportType& type);

  // A reference, so the engine has to outlive its stores; the shared engine from `engine()` is
  // never destroyed.
  const WabtEngine& engine_;
  // Declared before the maps below, so it is destroyed after them: their pointers are roots
  // registered in this store and have to be released while it still exists.
  interp::Store store_;
  // Built modules by `WabtModule::id()`. Entries stay for the store's lifetime, so repeated calls
  // skip the building step.
  std::map<std::uint64_t, interp::Module::Ptr> modules_;
  // Kept across calls. This works because the callbacks capture the store and look up `running_`
  // when invoked, instead of holding on to one call's bounds.
  std::map<std::string, interp::HostFunc::Ptr, std::less<>> imports_;
  Running running_;
  std::vector<interp::Frame> spare_frames_;
  std::vector<interp::Value> spare_values_;
};

// The instances of one call. Their pointers root them in the store until
// the call ends; then the store collects them.
class WabtLinked : public Linked {
 public:
  // Only this outer thread borrows the store's stacks; a thread made for a nested call keeps those
  // its own constructor gave it.
  explicit WabtLinked(WabtStore& store) : s_(store), thread_(store.store_) { s_.lend_stacks(thread_); }
  ~WabtLinked() override { s_.take_back_stacks(thread_); }

  std::optional<int> instantiate(const Module& module, const Resolve& resolve, Failure* out) override;
  std::optional<Extern> export_of(int instance, std::string_view name) const override;
  Answer call(Extern func, const std::vector<Value>& args) override;
  std::uint8_t* memory_data(Extern memory) override {
    return s_.store_.UnsafeGet<interp::Memory>(interp::Ref{memory.ref})->UnsafeData();
  }
  std::uint64_t memory_size(Extern memory) const override {
    return s_.store_.UnsafeGet<interp::Memory>(interp::Ref{memory.ref})->ByteSize();
  }

 private:
  interp::HostFunc::Ptr host_func(const interp::FuncType& type, HostFunction f);

  WabtStore& s_;
  interp::Thread thread_;
  int depth_ = 0;  // calls in progress: a host function calling back runs on a thread of its own
  // Running totals over the instances of this call, so the limits hold for linked modules together
  // and not just for each one.
  int memories_ = 0, tables_ = 0;
  std::vector<std::pair<interp::Instance::Ptr, interp::Module::Ptr>> instances_;
  // Roots the host functions made for this call. Their callbacks capture this object, so they must
  // not be called after it is gone.
  std::vector<interp::HostFunc::Ptr> hosts_;
};

class WabtEngine : public Engine {
 public:
  // Describes what shapes the engine's behaviour: library version, enabled features, rewriter
  // version and stack sizes. Two engines that differ in one of these give different text.
  std::string identity() const override {
    std::string text = "wabt " WABT_VERSION_STRING "; features";
    wabt::Features f = features();
// An X-macro: including `feature.def` expands this line once per feature the library knows, so a
// feature added by a library upgrade shows up in the identity without an edit here.
#define WABT_FEATURE(variable, flag, default_, help) \
  if (f.variable##_enabled()) text += " " flag;
#include "wabt/feature.def"
#undef WABT_FEATURE
    text += "; rewriter " + std::to_string(kRewriterVersion);
    text += "; stacks " + std::to_string(kGuestStackBytes) + " " + std::to_string(kGuestStackBytes);
    return text;
  }

  // The namespace qualifier matters: a bare `rewrite` would find this member first and call
  // itself.
  Rewritten rewrite(std::string_view wasm) const override { return wabt_engine::rewrite(wasm); }

  std::unique_ptr<Module> load(std::string_view rewritten, std::string* error) const override {
    interp::ModuleDesc desc;
    wabt::Errors errors;
    // No log stream and no debug names; reading stops at the first error, and a malformed custom
    // section does not fail the load.
    wabt::ReadBinaryOptions read(features(), nullptr, false, true, false);
    if (wabt::Failed(interp::ReadBinaryInterp("plugin.cwasm", rewritten.data(), rewritten.size(), read,
                                              &errors, &desc))) {
      *error = errors.empty() ? "unknown error" : errors.front().message;
      return nullptr;
    }
    // A module that did not go through the rewriter could run unbounded.
    int own = 0;
    // Counts imports by module name only. Four matches the names `import_for` serves, so adding or
    // removing a sandbox import means changing both places; a wrong name is refused later, at
    // instantiation.
    for (const interp::ImportDesc& i : desc.imports) {
      if (i.type.module == kImportModule) ++own;
    }
    if (own != 4) {
      *error = "the module was not prepared for the sandbox";
      return nullptr;
    }
    return std::make_unique<WabtModule>(std::move(desc));
  }

  std::unique_ptr<Store> new_store() const override { return std::make_unique<WabtStore>(*this); }
  // Relaxed order is enough, because the epoch is a bare counter and publishes no other data
  // between threads.
  void advance_epoch() override { epoch_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t epoch() const override { return epoch_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> epoch_{0};
};

WabtStore::WabtStore(const WabtEngine& engine) : engine_(engine), store_(features()) {}

// Frames one call: set `running_`, run `body` with a fresh `WabtLinked`, then clean up. `call`
// goes through here as well, so a lone module and a linked set follow the same path.
Answer WabtStore::link(Bounds& bounds, const std::function<Answer(Linked&)>& body) {
  running_ = Running{};
  running_.bounds = &bounds;
  // One past the current epoch keeps ticks cheap. Started at epoch 7, the call compares integers
  // until the epoch reaches 8, and only then does `tick` read the clock.
  running_.epoch_deadline = engine_.epoch() + 1;
  Answer answer;
  {
    // The inner scope makes the instances drop their roots before `Collect` below; collected any
    // earlier, they would still be reachable and stay in the store.
    WabtLinked linked(*this);
    answer = body(linked);
  }
  // Drops the pointer to the caller's bounds, which may not live beyond this call.
  running_ = Running{};
  store_.Collect();
  return answer;
}

Answer WabtStore::call(const Module& module, std::string_view name, const std::vector<Value>& args,
                       Bounds& bounds) {
  return link(bounds, [&](Linked& linked) {
    Failure failed;
    // A lone module gets the sandbox's own imports and nothing else.
    auto none = [](std::string_view, std::string_view) { return std::optional<Provided>{}; };
    // Instances are not kept between calls: each call makes a new one, so globals and memory start
    // from their initial state.
    std::optional<int> instance = linked.instantiate(module, none, &failed);
    if (!instance) return failure(failed.kind, failed.message);
    std::optional<Extern> func = linked.export_of(*instance, name);
    if (!func || func->kind != Extern::Kind::func) {
      return failure(Trap::instantiate, "no export `" + std::string(name) + "` found");
    }
    return linked.call(*func, args);
  });
}

// Checks one module's declared sizes against the limits and, if they fit, charges its memories to
// `limits.used`. Returns the reason for refusal, or an empty string. `hit` is set just for the
// memory budget, which is how `instantiate` tells a memory failure from a bad module.
std::string WabtStore::check_initial_sizes(const interp::ModuleDesc& desc, Limits& limits) const {
  if (desc.memories.size() > static_cast<std::size_t>(kMaxMemories)) {
    return "more than " + std::to_string(kMaxMemories) + " memories";
  }
  if (desc.tables.size() > static_cast<std::size_t>(kMaxTables)) {
    return "more than " + std::to_string(kMaxTables) + " tables";
  }
  for (const interp::TableDesc& t : desc.tables) {
    if (t.type.limits.initial > kMaxTableElements) {
      return "a table of " + std::to_string(t.type.limits.initial) + " elements, more than " +
             std::to_string(kMaxTableElements);
    }
  }
  // Starts from what is already charged, so several modules share one budget. With 40 MiB used, a
  // module declaring 480 pages (30 MiB) brings the total to 70 MiB and is refused under a 64 MiB
  // budget.
  std::uint64_t total = limits.used;
  for (const interp::MemoryDesc& d : desc.memories) {
    std::uint64_t pages = d.type.limits.initial;
    // Both the product and the sum stop at the largest 64-bit value instead of wrapping. 2^48
    // pages times 65536 would wrap to 0 and pass as an empty memory.
    std::uint64_t bytes = pages > std::numeric_limits<std::uint64_t>::max() / kPage
                              ? std::numeric_limits<std::uint64_t>::max()
                              : pages * kPage;
    total = bytes > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                      : total + bytes;
  }
  if (total > limits.budget) {
    limits.hit = true;
    return memory_text(limits.budget);
  }
  limits.used = total;
  return {};
}

// Limits first, then the runtime module, then the imports, then the instance itself. Returns the
// instance's index for `export_of`, or fills `out` and returns nothing.
std::optional<int> WabtLinked::instantiate(const Module& module, const Resolve& resolve, Failure* out) {
  // The cast is unchecked, so the module has to come from this engine's `load`.
  const auto& m = static_cast<const WabtModule&>(module);
  auto fail = [&](Trap kind, std::string text) {
    *out = Failure{kind, std::move(text), 0};
    return std::nullopt;
  };
  if (instances_.size() >= static_cast<std::size_t>(kMaxInstances)) {
    return fail(Trap::instantiate, "more than " + std::to_string(kMaxInstances) + " instances");
  }
  memories_ += static_cast<int>(m.desc().memories.size());
  tables_ += static_cast<int>(m.desc().tables.size());
  if (memories_ > kMaxMemories) return fail(Trap::instantiate, "more than " + std::to_string(kMaxMemories) + " memories");
  if (tables_ > kMaxTables) return fail(Trap::instantiate, "more than " + std::to_string(kMaxTables) + " tables");
  Limits& limits = s_.running_.bounds->limits;
  // Before anything is allocated: a declared 100 MiB memory fails here.
  std::string refused = s_.check_initial_sizes(m.desc(), limits);
  if (!refused.empty()) return fail(limits.hit ? Trap::memory : Trap::instantiate, refused);

  // A module met before in this store is reused; otherwise it is built now and remembered by id.
  auto built = s_.modules_.find(m.id());
  if (built == s_.modules_.end()) {
    built = s_.modules_.emplace(m.id(), interp::Module::New(s_.store_, m.desc())).first;
  }
  interp::Module::Ptr mod = built->second;

  interp::RefVec imports;
  // The interpreter matches imports by position, so one reference is pushed per import type, in
  // the declared order.
  for (const interp::ImportType& type : mod->import_types()) {
    interp::Ref ref = interp::Ref::Null;
    // The sandbox's own names are settled before `resolve` is asked, so a caller's resolver cannot
    // replace `tick` or the grow functions.
    if (type.module == kImportModule) {
      ref = s_.import_for(type);
    } else if (std::optional<Provided> given = resolve(type.module, type.name)) {
      if (given->item) {
        ref = interp::Ref{given->item->ref};
      } else if (given->host && type.type->kind == interp::ExternKind::Func) {
        interp::HostFunc::Ptr f = host_func(*static_cast<const interp::FuncType*>(type.type.get()), given->host);
        ref = f.ref();
        // Keeps the host function rooted; `ref` alone is a plain index and would not stop the
        // store from collecting it.
        hosts_.push_back(std::move(f));
      }
    }
    if (ref == interp::Ref::Null) return fail(Trap::instantiate, "unknown import `" + type.module + "::" + type.name + "`");
    imports.push_back(ref);
  }
  interp::Trap::Ptr trap;
  // A start function runs in here, so this step can trap like an ordinary call. A recognised trap
  // keeps its kind, while other text is reported as `instantiate`.
  interp::Instance::Ptr instance = interp::Instance::Instantiate(s_.store_, mod.ref(), imports, &trap);
  if (!instance) {
    std::string text = trap ? trap->message() : "instantiation failed";
    Trap kind = classify(text);
    return fail(kind == Trap::other ? Trap::instantiate : kind, text);
  }
  // The module pointer is kept beside the instance because `export_of` needs the export names,
  // which come from the module.
  instances_.emplace_back(std::move(instance), std::move(mod));
  return static_cast<int>(instances_.size() - 1);
}

std::optional<Extern> WabtLinked::export_of(int instance, std::string_view name) const {
  if (instance < 0 || static_cast<std::size_t>(instance) >= instances_.size()) return std::nullopt;
  const auto& [inst, mod] = instances_[instance];
  const auto& exports = mod->export_types();
  // Names and kinds come from the module, references from the instance; the two export lists run
  // in the same order, so one index serves both.
  for (std::size_t i = 0; i < exports.size(); ++i) {
    if (exports[i].name != name) continue;
    Extern::Kind kind = Extern::Kind::func;
    switch (exports[i].type->kind) {
      case interp::ExternKind::Func: kind = Extern::Kind::func; break;
      case interp::ExternKind::Table: kind = Extern::Kind::table; break;
      case interp::ExternKind::Memory: kind = Extern::Kind::memory; break;
      case interp::ExternKind::Global: kind = Extern::Kind::global; break;
      default: return std::nullopt;
    }
    return Extern{kind, inst->exports()[i].index};
  }
  return std::nullopt;
}

// Wraps a host function for the interpreter: values are converted on the way in and out, and a
// failure becomes a trap. The parameter and result types are copied into the callback, so it does
// not depend on `type` after this returns.
interp::HostFunc::Ptr WabtLinked::host_func(const interp::FuncType& type, HostFunction f) {
  interp::ValueTypes params = type.params, result_types = type.results;
  auto callback = [this, f = std::move(f), params, result_types](interp::Thread&, const interp::Values& in,
                                                                 interp::Values& results,
                                                                 interp::Trap::Ptr* out_trap) {
    HostAnswer answer = f(from_values(params, in));
    if (!answer.ok) {
      // Only the first failure is kept. `WabtLinked::call` returns it with its kind intact, which
      // the trap's text alone could not carry.
      if (!s_.running_.host_failure) s_.running_.host_failure = answer.failure;
      *out_trap = s_.trap(answer.failure.message);
      return wabt::Result::Error;
    }
    interp::Values out = to_values(answer.results);
    // Checked before writing, because the loop below assigns by index and does not append.
    if (out.size() != result_types.size()) {
      *out_trap = s_.trap("a host function answered " + std::to_string(out.size()) + " values for " +
                          std::to_string(result_types.size()));
      return wabt::Result::Error;
    }
    for (std::size_t i = 0; i < out.size(); ++i) results[i] = out[i];
    return wabt::Result::Ok;
  };
  return interp::HostFunc::New(s_.store_, type, std::move(callback));
}

Answer WabtLinked::call(Extern f, const std::vector<Value>& args) {
  if (f.kind != Extern::Kind::func) return failure(Trap::instantiate, "not a function");
  interp::Func::Ptr func = s_.store_.UnsafeGet<interp::Func>(interp::Ref{f.ref});
  Limits& limits = s_.running_.bounds->limits;
  interp::Values params = to_values(args);
  interp::Values results;
  interp::Trap::Ptr trap;
  // The interpreter's thread runs one call to its end: a call back into the
  // guest from a host function gets its own.
  std::optional<interp::Thread> nested;
  // When a guest calls a host function that calls the guest again, `depth_` is already 1 and
  // `thread_` is still in the middle of the outer call, so the inner one runs on `nested`.
  if (depth_ > 0) nested.emplace(s_.store_);
  interp::Thread& thread = nested ? *nested : thread_;
  ++depth_;
  wabt::Result result = func->Call(thread, params, results, &trap);
  --depth_;
  if (wabt::Failed(result)) {
    // The order decides which cause is reported: an exceeded memory budget first, then a host
    // function's own failure, and the trap's text last.
    if (limits.hit) return failure(Trap::memory, trap ? trap->message() : memory_text(limits.budget));
    if (s_.running_.host_failure) {
      Answer a;
      a.failure = *s_.running_.host_failure;
      return a;
    }
    std::string text = trap ? trap->message() : "the call failed";
    return failure(classify(text), text);
  }
  Answer ok;
  ok.ok = true;
  ok.results = from_values(func->type().results, results);
  return ok;
}

// Finds or creates the store's function for one sandbox import. A null reference means the name is
// not one of ours, and `instantiate` reports that as an unknown import.
interp::Ref WabtStore::import_for(const interp::ImportType& type) {
  if (type.module != kImportModule || type.type->kind != interp::ExternKind::Func) return interp::Ref::Null;
  // Looked up by name alone: the first module to ask fixes the function's type, so modules in a
  // store have to declare a given name with the same signature. The two table names stay separate
  // for this reason, though they share `grow_table`.
  auto found = imports_.find(type.name);
  if (found != imports_.end()) return found->second.ref();
  const auto& want = *static_cast<const interp::FuncType*>(type.type.get());
  interp::HostFunc::Callback callback;
  if (type.name == kTick) {
    callback = [this](interp::Thread& t, const interp::Values&, interp::Values& results,
                      interp::Trap::Ptr* out_trap) { return tick(t, results, out_trap); };
  } else if (type.name == kMemoryGrow) {
    callback = [this](interp::Thread& t, const interp::Values& params, interp::Values& results,
                      interp::Trap::Ptr* out_trap) { return grow_memory(t, params, results, out_trap); };
  } else if (type.name == kTableGrowFuncref || type.name == kTableGrowExternref) {
    callback = [this](interp::Thread& t, const interp::Values& params, interp::Values& results,
                      interp::Trap::Ptr*) { return grow_table(t, params, results); };
  } else {
    return interp::Ref::Null;
  }
  interp::HostFunc::Ptr func = interp::HostFunc::New(store_, want, std::move(callback));
  interp::Ref ref = func.ref();
  imports_.emplace(type.name, std::move(func));
  return ref;
}

// Called by the guest to go on running. It checks the value stack, then the time, and answers with
// `kFuel` if the call may continue.
wabt::Result WabtStore::tick(interp::Thread& thread, interp::Values& results, interp::Trap::Ptr* out_trap) {
  if (values_overflowed(thread)) {
    *out_trap = trap("value stack exhausted");
    return wabt::Result::Error;
  }
  // Comparing the epoch costs one atomic load, so the clock is read only after the epoch has
  // moved.
  std::uint64_t now = engine_.epoch();
  if (now >= running_.epoch_deadline) {
    // Another call's watchdog may have advanced the epoch: only this call's
    // own deadline ends it.
    if (std::chrono::steady_clock::now() >= running_.bounds->deadline) {
      *out_trap = trap("interrupt");
      return wabt::Result::Error;
    }
    // The epoch moved but time is left, so the clock check is put off until the next advance: seen
    // at epoch 8, the next look is at 9.
    running_.epoch_deadline = now + 1;
  }
  results[0] = interp::Value::Make(static_cast<interp::u32>(kFuel));
  return wabt::Result::Ok;
}

// Stands in for the guest's memory growth so that the shared budget is checked before the
// interpreter allocates. Over budget it traps; if the memory itself refuses, the guest gets -1 and
// nothing is charged.
wabt::Result WabtStore::grow_memory(interp::Thread& thread, const interp::Values& params,
                                    interp::Values& results, interp::Trap::Ptr* out_trap) {
  interp::u32 delta = params[0].Get<interp::u32>();
  interp::u32 which = params[1].Get<interp::u32>();
  // `which` is an index in the calling module's own numbering, so it has to be looked up in the
  // instance that made the call.
  interp::Instance* instance = thread.GetCallerInstance();
  auto memory = store_.UnsafeGet<interp::Memory>(instance->memories()[which]);
  Limits& limits = running_.bounds->limits;
  std::uint64_t current = memory->ByteSize();
  // Widened before multiplying: a 32-bit delta times 65536 needs up to 48 bits.
  std::uint64_t desired = current + static_cast<std::uint64_t>(delta) * kPage;
  // Takes this memory's present size out of the total and puts the new size in. With 10 MiB used,
  // 4 MiB of it here, growing by 16 pages (1 MiB) gives 6 + 5 = 11 MiB. The comparison keeps the
  // subtraction from going below zero.
  std::uint64_t total = (limits.used > current ? limits.used - current : 0) + desired;
  if (total > limits.budget) {
    limits.hit = true;
    *out_trap = trap(memory_text(limits.budget));
    return wabt::Result::Error;
  }
  // Read before growing, because the guest expects the previous size in pages as the result.
  interp::u64 old_pages = memory->PageSize();
  if (wabt::Failed(memory->Grow(delta))) {
    results[0] = interp::Value::Make(static_cast<interp::u32>(-1));
    return wabt::Result::Ok;
  }
  // Charged only after the growth succeeded, so a refused one leaves the budget as it was.
  limits.used = total;
  results[0] = interp::Value::Make(static_cast<interp::u32>(old_pages));
  return wabt::Result::Ok;
}

// Serves both table imports, since the fill value is handled as a reference whether it is a
// funcref or an externref. Tables are bounded by element count and do not draw on the memory
// budget.
wabt::Result WabtStore::grow_table(interp::Thread& thread, const interp::Values& params,
                                   interp::Values& results) {
  interp::Ref init = params[0].Get<interp::Ref>();
  interp::u32 delta = params[1].Get<interp::u32>();
  interp::u32 which = params[2].Get<interp::u32>();
  interp::Instance* instance = thread.GetCallerInstance();
  auto table = store_.UnsafeGet<interp::Table>(instance->tables()[which]);
  // The old size is the guest's result on success. Below it is widened to 64 bits before `delta`
  // is added, so a delta of 0xFFFFFFFF cannot wrap round to a small sum and pass the limit.
  interp::u32 old_size = table->size();
  // Refused without a trap: the guest sees -1 and goes on.
  if (static_cast<std::uint64_t>(old_size) + delta > kMaxTableElements ||
      wabt::Failed(table->Grow(store_, delta, init))) {
    results[0] = interp::Value::Make(static_cast<interp::u32>(-1));
  } else {
    results[0] = interp::Value::Make(old_size);
  }
  return wabt::Result::Ok;
}

}  // namespace
}  // namespace wabt_engine

namespace sandbox {

// One engine for the process, created on first use; the language makes that initialisation happen
// once even with several threads. It is never deleted, so stores still alive during program exit
// keep a valid engine.
Engine& engine() {
  static wabt_engine::WabtEngine* shared = new wabt_engine::WabtEngine;
  return *shared;
}

}  // namespace sandbox
