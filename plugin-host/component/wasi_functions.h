// plugin-host/component/wasi_functions.h: how the WASI interfaces are put
// together inside the host: each function's type and what it does, added to
// one table by the part that implements its interfaces.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plugin-host/component/abi.h"
#include "plugin-host/component/wasi.h"

namespace sandbox::wasi {

using component::TypeRef;
using component::Val;

// What a function runs on.
struct Ctx {
  State& state;
  Resources& res;
  component::Guest& g;
};

using Run = std::function<Result<std::vector<Val>>(Ctx&, std::vector<Val>& args)>;

struct Function {
  component::FuncType type;
  Run run;
  // For a method or drop whose handle must stand for a resource of this
  // kind (checked before the handle is lifted, so that a wrong drop leaves
  // the handle as it was).
  std::optional<Kind> self;
  // For the drop of a resource this host never hands out, which no handle
  // can stand for.
  bool foreign = false;
  // For a function that takes a list of records or handles: which core
  // argument holds its length, and the most it may be, checked before the
  // host lifts (and allocates) a single element.
  int list_length_at = -1;
  std::uint64_t list_max = 0;
};

class Table {
 public:
  // Adds `name` of `interface` (without version).
  Function& add(std::string_view interface, std::string name, std::vector<TypeRef> params, TypeRef result, Run run,
                std::optional<Kind> self = std::nullopt);
  const Function* find(std::string_view interface, std::string_view name) const;

 private:
  // Looked up by views, so that a call builds no key.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class T>
  using ByName = std::unordered_map<std::string, T, Hash, std::equal_to<>>;
  ByName<ByName<Function>> interfaces_;
};

// The parts, each adding its interfaces.
void add_io(Table& t);       // wasi:io/*, wasi:clocks/*
void add_cli(Table& t);      // wasi:cli/*, wasi:random/*
void add_fs(Table& t);       // wasi:filesystem/*
void add_sockets(Table& t);  // wasi:sockets/*

// Shared types.
TypeRef datetime();           // wasi:clocks/wall-clock
TypeRef stream_error();       // wasi:io/streams
TypeRef u64();
TypeRef u32();
TypeRef u8();
TypeRef boolean();
TypeRef bytes();              // list<u8>

// The error that ends a call through wasi:cli/exit.
Error exit_error(std::uint8_t status);

// Answers.
Result<std::vector<Val>> one(Val v);
Result<std::vector<Val>> nothing();
inline Val ok(Val v) { return Val::with_case(0, {std::move(v)}); }
inline Val ok() { return Val::with_case(0); }
inline Val err(Val v) { return Val::with_case(1, {std::move(v)}); }
inline Val none() { return Val::with_case(0); }
inline Val some(Val v) { return Val::with_case(1, {std::move(v)}); }

// A new resource, answered as the representation an own handle carries.
Result<std::vector<Val>> issue(Ctx& c, Resource r);
// A pollable that is always ready (streams of this host never wait).
Result<std::vector<Val>> ready_pollable(Ctx& c);
// The drop of the resource `name`, of kind `kind`.
void add_drop(Table& t, std::string_view interface, std::string_view name, Kind kind);
// The drop of a resource this host never hands out: every handle stands for
// something else, so the drop fails.
void add_foreign_drop(Table& t, std::string_view interface, std::string_view name);

}  // namespace sandbox::wasi
