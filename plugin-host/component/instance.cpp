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

struct Instance::Impl {
  Instance* self = nullptr;
  sandbox::Linked& linked;
  const Linkage& linkage;
  std::vector<int> made;  // per core instance: the linked instance, or -1 for a bundle
  std::vector<std::unique_ptr<Guest>> lowering_guests;

  Impl(sandbox::Linked& l, const Linkage& k) : linked(l), linkage(k) {}

  const Recipe& recipe() const { return linkage.recipe; }

  // Runs a core function, keeping how it failed.
  Result<std::vector<Value>> run(Extern func, const std::vector<Value>& args) {
    sandbox::Answer a = linked.call(func, args);
    if (!a.ok) {
      if (!self->failure_) self->failure_ = a.failure;
      return Error(a.failure.message);
    }
    return std::move(a.results);
  }

  std::optional<Provided> export_of(std::uint32_t instance, std::string_view name, int hops) {
    if (instance >= made.size() || hops > kMaxHops) return std::nullopt;
    if (made[instance] >= 0) {
      std::optional<Extern> item = linked.export_of(made[instance], name);
      if (!item) return std::nullopt;
      return Provided{item, {}};
    }
    for (const Recipe::CoreInstance::Export& e : recipe().core_instances[instance].exports) {
      if (e.name == name) return item(e.sort, e.index, hops + 1);
    }
    return std::nullopt;
  }

  std::optional<Provided> item(std::uint8_t sort, std::uint32_t index, int hops) {
    if (hops > kMaxHops) return std::nullopt;
    if (sort == 0) return func(index, hops);
    const std::vector<Recipe::CoreItem>* items = sort == 1   ? &recipe().core_tables
                                                 : sort == 2 ? &recipe().core_memories
                                                 : sort == 3 ? &recipe().core_globals
                                                             : nullptr;
    if (!items || index >= items->size()) return std::nullopt;
    return export_of((*items)[index].instance, (*items)[index].name, hops + 1);
  }

  std::optional<Provided> func(std::uint32_t index, int hops) {
    if (index >= recipe().core_funcs.size()) return std::nullopt;
    const Recipe::CoreFunc& f = recipe().core_funcs[index];
    using Of = Recipe::CoreFunc::Of;
    Handles& handles = self->handles_;
    switch (f.of) {
      case Of::exported: return export_of(f.instance, f.name, hops + 1);
      case Of::lowered: return lowered(f);
      case Of::resource_new:
        return Provided{std::nullopt, [&handles](const std::vector<Value>& a) {
                          return HostAnswer{true, {Value::i32(static_cast<std::int32_t>(handles.issue(std::uint32_t(a.at(0).bits))))}, {}};
                        }};
      case Of::resource_drop:
      case Of::resource_rep: {
        bool drop = f.of == Of::resource_drop;
        return Provided{std::nullopt, [&handles, drop](const std::vector<Value>& a) {
                          auto index = static_cast<std::uint32_t>(a.at(0).bits);
                          Result<std::uint32_t> rep = drop ? handles.take(index) : handles.get(index);
                          if (!rep) return HostAnswer{false, {}, Failure{Trap::host, rep.error().text(), 0}};
                          if (drop) return HostAnswer{};
                          return HostAnswer{true, {Value::i32(static_cast<std::int32_t>(*rep))}, {}};
                        }};
      }
    }
    return std::nullopt;
  }

  std::optional<Provided> lowered(const Recipe::CoreFunc& f);
  std::optional<Extern> memory(const CanonOptions& o);
};

namespace {

// The guest as one lift or lower's options see it: their memory and realloc.
class OptionsGuest : public Guest {
 public:
  OptionsGuest(Instance::Impl& impl, CanonOptions options) : impl_(impl), options_(options) {}

  std::span<std::uint8_t> memory() override {
    if (!memory_) memory_ = impl_.memory(options_);
    if (!memory_) return {};
    return {impl_.linked.memory_data(*memory_), static_cast<std::size_t>(impl_.linked.memory_size(*memory_))};
  }
  Result<std::uint32_t> realloc(std::uint32_t old_ptr, std::uint32_t old_size, std::uint32_t align,
                                std::uint32_t new_size) override {
    if (!options_.realloc) return Error("the component names no cabi_realloc");
    if (!realloc_) {
      std::optional<Provided> p = impl_.func(*options_.realloc, 0);
      if (!p || !p->item) return Error("the component's cabi_realloc is not a function of its own");
      realloc_ = p->item;
    }
    auto answer = impl_.run(*realloc_, {Value::i32(std::int32_t(old_ptr)), Value::i32(std::int32_t(old_size)),
                                        Value::i32(std::int32_t(align)), Value::i32(std::int32_t(new_size))});
    if (!answer) return std::move(answer).error();
    if (answer->size() != 1) return Error("cabi_realloc answered " + std::to_string(answer->size()) + " values");
    return static_cast<std::uint32_t>(answer->front().bits);
  }
  Handles& handles() override { return impl_.self->handles(); }

 private:
  Instance::Impl& impl_;
  CanonOptions options_;
  std::optional<Extern> memory_, realloc_;
};

}  // namespace

std::optional<Extern> Instance::Impl::memory(const CanonOptions& o) {
  if (!o.memory) return std::nullopt;
  std::optional<Provided> p = item(2, *o.memory, 0);
  if (!p || !p->item || p->item->kind != Extern::Kind::memory) return std::nullopt;
  return p->item;
}

std::optional<Provided> Instance::Impl::lowered(const Recipe::CoreFunc& f) {
  if (f.func >= recipe().funcs.size()) return std::nullopt;
  const Recipe::Func& imported = recipe().funcs[f.func];
  if (imported.lifted) return std::nullopt;  // a function of the component's own, lowered again
  std::string_view instance = imported.instance < recipe().instance_imports.size()
                                  ? std::string_view(recipe().instance_imports[imported.instance])
                                  : std::string_view();
  lowering_guests.push_back(std::make_unique<OptionsGuest>(*this, f.options));
  std::optional<sandbox::HostFunction> host = self->bind_(instance, imported.name, *lowering_guests.back());
  if (!host) return std::nullopt;
  return Provided{std::nullopt, std::move(*host)};
}

Instance::Instance(std::unique_ptr<Impl> impl, Bind bind) : impl_(std::move(impl)), bind_(std::move(bind)) {
  impl_->self = this;
}
Instance::~Instance() = default;

std::unique_ptr<Instance> Instance::make(sandbox::Linked& linked, const Linkage& linkage,
                                         const std::vector<const sandbox::Module*>& modules, const Bind& bind,
                                         Failure* failure) {
  std::unique_ptr<Instance> instance(new Instance(std::make_unique<Impl>(linked, linkage), bind));
  Impl& impl = *instance->impl_;
  const Recipe& recipe = linkage.recipe;
  for (std::size_t k = 0; k < recipe.core_instances.size(); ++k) {
    const Recipe::CoreInstance& ci = recipe.core_instances[k];
    if (!ci.instantiate) {
      impl.made.push_back(-1);
      continue;
    }
    if (ci.module >= recipe.module_of_core.size() || recipe.module_of_core[ci.module] >= modules.size()) {
      *failure = Failure{Trap::instantiate, "core instance " + std::to_string(k) + " names no module", 0};
      return nullptr;
    }
    auto resolve = [&](std::string_view module, std::string_view name) -> std::optional<Provided> {
      for (const auto& [arg, from] : ci.args) {
        if (arg == module) return impl.export_of(from, name, 0);
      }
      return std::nullopt;
    };
    std::optional<int> made =
        linked.instantiate(*modules[recipe.module_of_core[ci.module]], resolve, failure);
    if (!made) return nullptr;
    impl.made.push_back(*made);
  }
  return instance;
}

Result<std::unique_ptr<Instance::Export>> Instance::export_named(std::string_view name) {
  const Recipe& recipe = impl_->recipe();
  const Named* named = nullptr;
  for (const Named& e : impl_->linkage.exports) {
    if (e.name == name && e.sort == Sort::func) named = &e;
  }
  if (!named) return Error("no export `" + std::string(name) + "` found");
  if (named->index >= recipe.funcs.size() || !recipe.funcs[named->index].lifted) {
    return Error("export `" + std::string(name) + "` is not a function this component lifts");
  }
  const Recipe::Func& lifted = recipe.funcs[named->index];
  std::optional<Provided> core = impl_->func(lifted.core_func, 0);
  if (!core || !core->item) return Error("export `" + std::string(name) + "` lifts no core function");
  auto out = std::make_unique<Export>();
  out->guest = std::make_unique<OptionsGuest>(*impl_, lifted.options);
  Impl* impl = impl_.get();
  Extern f = *core->item;
  out->f.call = [impl, f](const std::vector<Value>& args) { return impl->run(f, args); };
  if (lifted.options.post_return) {
    std::optional<Provided> post = impl_->func(*lifted.options.post_return, 0);
    if (!post || !post->item) return Error("export `" + std::string(name) + "` names no post-return function");
    Extern p = *post->item;
    out->post_return = [impl, p](const std::vector<Value>& args) { return impl->run(p, args); };
    out->f.post_return = &out->post_return;
  }
  return out;
}

}  // namespace component
