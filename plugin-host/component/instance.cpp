// plugin-host/component/instance.cpp
#include "plugin-host/component/instance.h"

namespace component {

using sandbox::Extern;
using sandbox::Failure;
using sandbox::HostAnswer;
using sandbox::Provided;
using sandbox::Trap;
using sandbox::Value;

namespace {

// How many links one lookup may follow: a damaged recipe can name items in
// a circle.
constexpr int kMaxHops = 64;

}  // namespace

// One instance of a component or of a component nested in it: its core
// instances, and what its instantiation was given.
struct Frame;

// A component-level item: a function or an instance, of a frame or of the
// host (an instance the outermost component imports, by name).
struct Item {
  // func and instance use frame and index together, since an index means something only within its
  // frame. The two host kinds leave frame null and are identified by their names.
  enum class Kind : std::uint8_t { func, instance, host_instance, host_func } kind = Kind::func;
  Frame* frame = nullptr;
  std::uint32_t index = 0;
  std::string instance;  // host_instance, host_func
  std::string name;      // host_func
};

struct Frame {
  // Borrowed: the top frame points at the linkage given to Instance::make and a nested frame at a
  // component inside its parent's recipe, so that linkage has to outlive the instance.
  const Linkage* linkage = nullptr;
  // Null for the outermost component, which is how instance() tells an import served by the host
  // from one the parent supplied.
  Frame* parent = nullptr;
  std::vector<std::pair<std::string, Item>> args;  // what its instantiation was given, by import name
  // Grows while make runs, so its size also says how far instantiation has come.
  std::vector<int> made;                           // per core instance: the linked one, or -1 for a bundle
  std::vector<Frame*> children;                    // per component instance: the nested instance made, or null

  const Recipe& recipe() const { return linkage->recipe; }
  // A linear search in which the first match wins. The pointer leads into args and would dangle if
  // args were extended later; make fills args before the child is built.
  const Item* arg(std::string_view name) const {
    for (const auto& [n, item] : args) {
      if (n == name) return &item;
    }
    return nullptr;
  }
};

struct Instance::Impl {
  // Set by the Instance constructor, after this object exists. run, core_func and lowered all
  // reach through it, so nothing may be resolved before then.
  Instance* self = nullptr;
  sandbox::Linked& linked;
  const std::vector<const sandbox::Module*>& modules;
  // Frames are held by pointer so that their addresses stay put while this vector grows: items,
  // guests, children and parent links all keep raw pointers or references to them.
  std::vector<std::unique_ptr<Frame>> frames;
  // Callbacks given to core instances refer to these guests, so they are kept until the whole
  // instance goes away.
  std::vector<std::unique_ptr<Guest>> guests;

  Impl(sandbox::Linked& l, const std::vector<const sandbox::Module*>& m) : linked(l), modules(m) {}

  // Runs a core function, keeping how it failed.
  Result<std::vector<Value>> run(Extern func, const std::vector<Value>& args) {
    sandbox::Answer a = linked.call(func, args);
    if (!a.ok) {
      // The first failure stays. When a nested call traps, the calls around it may fail in turn
      // with less exact errors, and those must not replace the original cause.
      if (!self->failure_) self->failure_ = a.failure;
      return Error(a.failure.message);
    }
    return std::move(a.results);
  }

  // --- core items ---------------------------------------------------------

  std::optional<Provided> core_export(Frame& f, std::uint32_t instance, std::string_view name, int hops) {
    // Bounded by made and not by the recipe's list, so a reference to a core instance that has not
    // been built yet answers none instead of reading past the end.
    if (instance >= f.made.size() || hops > kMaxHops) return std::nullopt;
    if (f.made[instance] >= 0) {
      std::optional<Extern> item = linked.export_of(f.made[instance], name);
      if (!item) return std::nullopt;
      return Provided{item, {}};
    }
    // A bundle has no linked instance behind it. Its exports are names for other items of the same
    // frame, so the lookup goes on by sort and index and counts a hop, which ends a circle of
    // bundles.
    for (const Recipe::CoreInstance::Export& e : f.recipe().core_instances[instance].exports) {
      if (e.name == name) return core_item(f, e.sort, e.index, hops + 1);
    }
    return std::nullopt;
  }

  std::optional<Provided> core_item(Frame& f, std::uint8_t sort, std::uint32_t index, int hops) {
    if (hops > kMaxHops) return std::nullopt;
    if (sort == 0) return core_func(f, index, hops);
    const Recipe& r = f.recipe();
    // Sort 0 was handled above as a function; 1, 2 and 3 choose tables, memories and globals, and
    // any other sort resolves to nothing.
    const std::vector<Recipe::CoreItem>* items = sort == 1   ? &r.core_tables
                                                 : sort == 2 ? &r.core_memories
                                                 : sort == 3 ? &r.core_globals
                                                             : nullptr;
    if (!items || index >= items->size()) return std::nullopt;
    return core_export(f, (*items)[index].instance, (*items)[index].name, hops + 1);
  }

  // Answers either an item that exists in the linked store or a host callback with no item.
  // Callers that must run a real core function, such as callable and OptionsGuest::realloc, check
  // for the item.
  std::optional<Provided> core_func(Frame& f, std::uint32_t index, int hops) {
    if (index >= f.recipe().core_funcs.size()) return std::nullopt;
    const Recipe::CoreFunc& cf = f.recipe().core_funcs[index];
    using Of = Recipe::CoreFunc::Of;
    // The table belongs to the Instance, and the callbacks below capture it by reference, so all
    // frames of one instance share the same handle numbering.
    Handles& handles = self->handles_;
    switch (cf.of) {
      case Of::exported: return core_export(f, cf.instance, cf.name, hops + 1);
      case Of::lowered: return lowered(f, cf, hops + 1);
      case Of::resource_new:
        // The argument is the component's own representation of the resource; the answer is the
        // handle issued for it.
        return Provided{std::nullopt, [&handles](const std::vector<Value>& a) {
                          return HostAnswer{true, {Value::i32(static_cast<std::int32_t>(handles.issue(std::uint32_t(a.at(0).bits))))}, {}};
                        }};
      case Of::resource_drop:
        // A resource the host owns (a WASI stream, a pollable) is dropped by
        // the host, which frees its side too; the guest's own table alone
        // would keep the host's resource for the rest of the call.
        if (!cf.name.empty()) {
          std::optional<Item> from = instance(f, cf.instance, hops + 1);
          if (from && from->kind == Item::Kind::host_instance) {
            // The drop is bound like any other host function, under the name the canonical ABI
            // gives it. It passes just a handle, so the guest is made with default options and not
            // with those of some lowering.
            std::optional<sandbox::HostFunction> host =
                self->bind_(from->instance, "[resource-drop]" + cf.name, guest_of(f, CanonOptions{}));
            if (host) return Provided{std::nullopt, std::move(*host)};
          }
        }
        // A drop that the host did not bind is served from the handle table by the code below.
        [[fallthrough]];
      case Of::resource_rep: {
        bool drop = cf.of == Of::resource_drop;
        return Provided{std::nullopt, [&handles, drop](const std::vector<Value>& a) {
                          auto index = static_cast<std::uint32_t>(a.at(0).bits);
                          // A drop takes the handle out of the table, while a rep lookup leaves it
                          // in place. An index the table refuses fails the call as a host trap.
                          Result<std::uint32_t> rep = drop ? handles.take(index) : handles.get(index);
                          if (!rep) return HostAnswer{false, {}, Failure{Trap::host, rep.error().text(), 0}};
                          if (drop) return HostAnswer{};
                          return HostAnswer{true, {Value::i32(static_cast<std::int32_t>(*rep))}, {}};
                        }};
      }
    }
    return std::nullopt;
  }

  std::optional<Extern> memory(Frame& f, const CanonOptions& o) {
    if (!o.memory) return std::nullopt;
    std::optional<Provided> p = core_item(f, 2, *o.memory, 0);
    // The kind is checked again here because the recipe says only that the item is a memory, while
    // the linked instance decides what the name really exports.
    if (!p || !p->item || p->item->kind != Extern::Kind::memory) return std::nullopt;
    return p->item;
  }

  // --- component items ----------------------------------------------------

  // The function `index` of frame `f`, followed to where it is defined.
  std::optional<Item> func(Frame& f, std::uint32_t index, int hops) {
    // Follows the function through three kinds of step: a lifted function ends the search, an
    // import goes on in the frame that supplied it, and an alias goes on through an instance's
    // exports. For example, if a child imports `f` and its parent gave function 5, the search goes
    // on as function 5 of the parent's frame.
    if (index >= f.recipe().funcs.size() || hops > kMaxHops) return std::nullopt;
    const Recipe::Func& fn = f.recipe().funcs[index];
    if (fn.lifted) return Item{Item::Kind::func, &f, index, {}, {}};
    if (fn.instance == ~0u) {  // imported by name
      const Item* given = f.arg(fn.name);
      if (!given) return std::nullopt;
      // A given item that is not a plain function is returned as it stands, since there is no
      // frame left to follow it in.
      return given->kind == Item::Kind::func ? func(*given->frame, given->index, hops + 1) : std::optional<Item>(*given);
    }
    return instance_export(f, fn.instance, fn.name, hops + 1);
  }

  // The instance `index` of frame `f`, followed to where it is defined.
  std::optional<Item> instance(Frame& f, std::uint32_t index, int hops) {
    if (index >= f.recipe().instances.size() || hops > kMaxHops) return std::nullopt;
    const Recipe::Instance& in = f.recipe().instances[index];
    switch (in.of) {
      case Recipe::Instance::Of::imported: {
        // The outermost component has no parent to supply arguments, so its import is named as an
        // instance of the host. Whether the host knows that name is settled later, by bind_.
        if (!f.parent) return Item{Item::Kind::host_instance, nullptr, 0, in.name, {}};
        const Item* given = f.arg(in.name);
        if (!given || given->kind == Item::Kind::func) return std::nullopt;
        return given->kind == Item::Kind::instance ? instance(*given->frame, given->index, hops + 1)
                                                   : std::optional<Item>(*given);
      }
      case Recipe::Instance::Of::exported: {
        std::optional<Item> from = instance(f, in.from, hops + 1);
        if (!from) return std::nullopt;
        return export_of(*from, in.name, hops + 1);
      }
      case Recipe::Instance::Of::instantiated:
      // Both kinds are defined in this frame, so the search ends here and export_of reads their
      // exports.
      case Recipe::Instance::Of::bundle: return Item{Item::Kind::instance, &f, index, {}, {}};
    }
    return std::nullopt;
  }

  std::optional<Item> instance_export(Frame& f, std::uint32_t index, std::string_view name, int hops) {
    std::optional<Item> in = instance(f, index, hops);
    if (!in) return std::nullopt;
    return export_of(*in, name, hops + 1);
  }

  // The export `name` of the instance `in` (already followed).
  std::optional<Item> export_of(const Item& in, std::string_view name, int hops) {
    if (hops > kMaxHops) return std::nullopt;
    // No check is made that the host has such a function; lowered finds out when bind_ answers
    // none.
    if (in.kind == Item::Kind::host_instance) return Item{Item::Kind::host_func, nullptr, 0, in.instance, std::string(name)};
    if (in.kind != Item::Kind::instance) return std::nullopt;
    Frame& f = *in.frame;
    const Recipe::Instance& ri = f.recipe().instances[in.index];
    // A bundle's arguments are indices into the frame that wrote the bundle, so they are followed
    // in f. For a nested component, below, the indices belong to the child's frame.
    if (ri.of == Recipe::Instance::Of::bundle) {
      for (const Recipe::Instance::Arg& a : ri.args) {
        if (a.name != name) continue;
        if (a.sort == Sort::func) return func(f, a.index, hops + 1);
        if (a.sort == Sort::instance) return instance(f, a.index, hops + 1);
        return std::nullopt;
      }
      return std::nullopt;
    }
    // An instance of a nested component: its own exports.
    Frame* child = in.index < f.children.size() ? f.children[in.index] : nullptr;
    // The slot is null until make reaches that nested instance, so an item that refers to one not
    // yet begun resolves to nothing.
    if (!child) return std::nullopt;
    for (const Named& e : child->linkage->exports) {
      if (e.name != name) continue;
      if (e.sort == Sort::func) return func(*child, e.index, hops + 1);
      if (e.sort == Sort::instance) return instance(*child, e.index, hops + 1);
      return std::nullopt;
    }
    return std::nullopt;
  }

  Guest& guest_of(Frame& f, const CanonOptions& options);

  // A lifted function ready to call from the host: the guest its options
  // name, its core function and post-return.
  Result<std::unique_ptr<Instance::Export>> callable(const Item& lifted, std::string_view name);

  // The host side of a core function that frame `f` lowers.
  std::optional<Provided> lowered(Frame& f, const Recipe::CoreFunc& cf, int hops) {
    // The target is found while the import is being linked, so a function that cannot be resolved
    // shows up as a missing import and not as a failure at the first call.
    std::optional<Item> target = func(f, cf.func, hops);
    if (!target) return std::nullopt;
    // The callbacks below capture this guest by reference, which is why guest_of keeps it in
    // guests.
    Guest& caller = guest_of(f, cf.options);
    if (target->kind == Item::Kind::host_func) {
      std::optional<sandbox::HostFunction> host = self->bind_(target->instance, target->name, caller);
      if (!host) return std::nullopt;
      return Provided{std::nullopt, std::move(*host)};
    }
    if (target->kind != Item::Kind::func) return std::nullopt;
    // A function of another component instance: lifted from the caller's
    // memory, lowered into the callee's, and its answer back.
    auto type = target->frame->recipe().funcs[target->index].type;
    if (!type) return std::nullopt;
    auto callee = callable(*target, type->name);
    if (!callee) return std::nullopt;
    // A callback holding a unique_ptr could not be copied. Sharing the export lets each copy keep
    // the callee's guest and core functions alive.
    std::shared_ptr<Instance::Export> e = std::move(*callee);
    return Provided{std::nullopt, [&caller, e, type](const std::vector<Value>& flat) {
                      auto answer = call_import(caller, *type, flat, [&](std::vector<Val> args) {
                        return call_export(*e->guest, *type, args, e->f.call, e->f.post_return);
                      });
                      // Whether the fault lay in a value from either side or in a trap of the
                      // callee, the calling core code sees a trap. If a core call was behind it,
                      // run has already kept the original failure.
                      if (!answer) return HostAnswer{false, {}, Failure{Trap::host, answer.error().text(), 0}};
                      return HostAnswer{true, std::move(*answer), {}};
                    }};
  }

  // Makes frame `f`'s core instances, then its nested component instances.
  bool make(Frame& f, Failure* failure, int depth) {
    const Recipe& recipe = f.recipe();
    for (std::size_t k = 0; k < recipe.core_instances.size(); ++k) {
      const Recipe::CoreInstance& ci = recipe.core_instances[k];
      if (!ci.instantiate) {
        // A bundle still takes a place, so that made[k] goes on standing for core instance k.
        f.made.push_back(-1);
        continue;
      }
      if (ci.module >= recipe.module_of_core.size() || recipe.module_of_core[ci.module] >= modules.size()) {
        *failure = Failure{Trap::instantiate, "core instance " + std::to_string(k) + " names no module", 0};
        return false;
      }
      // A core import has two names: the module name picks one of this instance's arguments, the
      // second name an export of it. With the argument `env` bound to core instance 0, the import
      // `env` `f` becomes the export `f` of core instance 0.
      auto resolve = [&](std::string_view module, std::string_view name) -> std::optional<Provided> {
        for (const auto& [arg, from] : ci.args) {
          if (arg == module) return core_export(f, from, name, 0);
        }
        return std::nullopt;
      };
      std::optional<int> made = linked.instantiate(*modules[recipe.module_of_core[ci.module]], resolve, failure);
      if (!made) return false;
      f.made.push_back(*made);
    }
    // One slot per component instance, including those that are not instantiated, so that children
    // and the recipe's instances share their indices.
    f.children.assign(recipe.instances.size(), nullptr);
    for (std::size_t i = 0; i < recipe.instances.size(); ++i) {
      const Recipe::Instance& ri = recipe.instances[i];
      if (ri.of != Recipe::Instance::Of::instantiated) continue;
      // The depth check ends a recipe whose components nest too far: the outermost frame has depth
      // 0, and a frame at depth 65 may not make another.
      if (ri.from >= recipe.components.size() || depth > kMaxHops) {
        *failure = Failure{Trap::instantiate, "component instance " + std::to_string(i) + " names no component", 0};
        return false;
      }
      auto child = std::make_unique<Frame>();
      child->linkage = recipe.components[ri.from].get();
      child->parent = &f;
      for (const Recipe::Instance::Arg& a : ri.args) {
        // Arguments are resolved in the parent's frame, since their indices were written there.
        std::optional<Item> given = a.sort == Sort::func       ? func(f, a.index, 0)
                                    : a.sort == Sort::instance ? instance(f, a.index, 0)
                                                               : std::nullopt;
        // An argument that does not resolve is left out, and other sorts are too. The child then
        // finds no such import when it looks the name up, so an import it never follows does not
        // stop it from being made.
        if (given) child->args.emplace_back(a.name, *given);
      }
      // The raw pointer stays valid after the move on the next line, because moving the unique_ptr
      // does not move the frame.
      f.children[i] = child.get();
      frames.push_back(std::move(child));
      // Passing the frame by reference is sound although the nested call may grow frames: the
      // vector's pointers move, the frame does not.
      if (!make(*frames.back(), failure, depth + 1)) return false;
    }
    return true;
  }
};

namespace {

// The guest as one lift or lower's options see it: their memory and realloc.
class OptionsGuest : public Guest {
 public:
  OptionsGuest(Instance::Impl& impl, Frame& frame, CanonOptions options)
      : impl_(impl), frame_(frame), options_(options) {}

  std::span<std::uint8_t> memory() override {
    // Looked up on first use and then kept. A guest may be made while its component's core
    // instances are still being built, when the memory does not exist yet; a lookup that fails is
    // simply tried again.
    if (!memory_) memory_ = impl_.memory(frame_, options_);
    if (!memory_) return {};
    // The address and size are asked for on each call because a WebAssembly memory can grow and
    // move. A span taken before a call into the guest must not be used after it.
    return {impl_.linked.memory_data(*memory_), static_cast<std::size_t>(impl_.linked.memory_size(*memory_))};
  }
  Result<std::uint32_t> realloc(std::uint32_t old_ptr, std::uint32_t old_size, std::uint32_t align,
                                std::uint32_t new_size) override {
    if (!options_.realloc) return Error("the component names no cabi_realloc");
    if (!realloc_) {
      std::optional<Provided> p = impl_.core_func(frame_, *options_.realloc, 0);
      // A host callback has no item and cannot be run through the linked store, so realloc has to
      // be a real core function.
      if (!p || !p->item) return Error("the component's cabi_realloc is not a function of its own");
      realloc_ = p->item;
    }
    // Goes through run so that a trap inside the guest's allocator is kept as the instance's
    // failure. The arguments follow the canonical order: old pointer, old size, alignment, new
    // size.
    auto answer = impl_.run(*realloc_, {Value::i32(std::int32_t(old_ptr)), Value::i32(std::int32_t(old_size)),
                                        Value::i32(std::int32_t(align)), Value::i32(std::int32_t(new_size))});
    if (!answer) return std::move(answer).error();
    if (answer->size() != 1) return Error("cabi_realloc answered " + std::to_string(answer->size()) + " values");
    // The answer is an address, so its low 32 bits are read as unsigned; one above 2 GiB would
    // otherwise look negative.
    return static_cast<std::uint32_t>(answer->front().bits);
  }
  Handles& handles() override { return impl_.self->handles(); }

 private:
  Instance::Impl& impl_;
  Frame& frame_;
  CanonOptions options_;
  std::optional<Extern> memory_, realloc_;
};

}  // namespace

// Makes a new guest on each call, even for the same options. The reference stays valid as guests
// grows, because the vector holds pointers.
Guest& Instance::Impl::guest_of(Frame& f, const CanonOptions& options) {
  guests.push_back(std::make_unique<OptionsGuest>(*this, f, options));
  return *guests.back();
}

// Unlike guest_of, this gives the guest to the export itself. The calls it builds still capture
// this object, so an Export must not outlive its Instance.
Result<std::unique_ptr<Instance::Export>> Instance::Impl::callable(const Item& lifted, std::string_view name) {
  Frame& f = *lifted.frame;
  const Recipe::Func& fn = f.recipe().funcs[lifted.index];
  std::optional<Provided> core = core_func(f, fn.core_func, 0);
  if (!core || !core->item) return Error("export `" + std::string(name) + "` lifts no core function");
  auto out = std::make_unique<Export>();
  out->guest = std::make_unique<OptionsGuest>(*this, f, fn.options);
  Extern c = *core->item;
  out->f.call = [this, c](const std::vector<Value>& args) { return run(c, args); };
  // Post-return is optional, but once named it has to resolve to a core function, or the export is
  // refused before anything runs.
  if (fn.options.post_return) {
    std::optional<Provided> post = core_func(f, *fn.options.post_return, 0);
    if (!post || !post->item) return Error("export `" + std::string(name) + "` names no post-return function");
    Extern p = *post->item;
    out->post_return = [this, p](const std::vector<Value>& args) { return run(p, args); };
    // Points at a member of the same Export. Moving the unique_ptr is harmless, while moving or
    // copying the Export itself would leave the pointer on the old one.
    out->f.post_return = &out->post_return;
  }
  return out;
}

Instance::Instance(std::unique_ptr<Impl> impl, Bind bind) : impl_(std::move(impl)), bind_(std::move(bind)) {
  impl_->self = this;
}
Instance::~Instance() = default;

std::unique_ptr<Instance> Instance::make(sandbox::Linked& linked, const Linkage& linkage,
                                         const std::vector<const sandbox::Module*>& modules, const Bind& bind,
                                         Failure* failure) {
  // The constructor is private, so make_unique could not reach it. bind is copied into the
  // instance, while linked and modules are kept by reference and have to outlive it.
  std::unique_ptr<Instance> instance(new Instance(std::make_unique<Impl>(linked, modules), bind));
  Impl& impl = *instance->impl_;
  auto top = std::make_unique<Frame>();
  top->linkage = &linkage;
  impl.frames.push_back(std::move(top));
  // On failure the half-built instance is destroyed here, along with its frames and guests, while
  // `linked` keeps whatever was already instantiated in it.
  if (!impl.make(*impl.frames.front(), failure, 0)) return nullptr;
  return instance;
}

Result<std::unique_ptr<Instance::Export>> Instance::export_named(std::string_view name) {
  Frame& top = *impl_->frames.front();
  const Named* named = nullptr;
  for (const Named& e : top.linkage->exports) {
    // The sort is compared too, so an instance exported under this name is passed over.
    if (e.name == name && e.sort == Sort::func) named = &e;
  }
  if (!named) return Error("no export `" + std::string(name) + "` found");
  std::optional<Item> lifted = impl_->func(top, named->index, 0);
  // An export may lead to a function the host supplied. That one has no core function to call, so
  // only a function lifted by some frame is accepted.
  if (!lifted || lifted->kind != Item::Kind::func) {
    return Error("export `" + std::string(name) + "` is not a function this component lifts");
  }
  return impl_->callable(*lifted, name);
}

}  // namespace component
