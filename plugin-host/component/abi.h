// plugin-host/component/abi.h: values crossing between the host and an
// extension's component, by the component model's canonical ABI: the types
// the interface uses, their sizes and alignments in guest memory, their
// flattening into core values, and lifting (guest to host) and lowering
// (host to guest) of every one of them.
//
// Guest memory is untrusted: every pointer and length is checked against
// the memory before anything is read or copied, and before the host
// allocates a buffer for it, so that a guest naming 4 GiB of string gets an
// error and the host allocates nothing. Every failure is a `Result` error
// whose text names the value at fault; it fails the whole call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "plugin-host/wasm/engine.h"

namespace component {

enum class Kind : std::uint8_t {
  Bool,
  U8,
  U16,
  U32,
  U64,
  S8,
  S16,
  S32,
  S64,
  F32,
  F64,
  Char,
  String,
  List,
  Record,
  Tuple,
  Variant,
  Enum,
  Option,
  Result,
  Flags,
  Own,
  Borrow,
};

struct Type;
using TypeRef = std::shared_ptr<const Type>;

// One value type. `name` is the type's name in the interface, for messages;
// `items` are a list's element, an option's payload, a record's or tuple's
// fields, a variant's or result's case payloads (null: no payload).
struct Type {
  Kind kind = Kind::Bool;
  std::string name;
  std::vector<TypeRef> items;
  std::vector<std::string> labels;  // field or case names, an enum's cases
  std::uint32_t depth = 1;          // of the deepest path through `items`
};

// How deep a type may nest: every walk over a type recurses, and a hostile
// component must not take the host's stack with it.
inline constexpr std::uint32_t kMaxTypeDepth = 100;

namespace types {
TypeRef prim(Kind kind);
TypeRef string();
TypeRef list(TypeRef element);
TypeRef option(TypeRef payload);
TypeRef result(TypeRef ok, TypeRef err);  // either may be null
TypeRef tuple(std::vector<TypeRef> fields);
TypeRef record(std::string name, std::vector<std::pair<std::string, TypeRef>> fields);
TypeRef variant(std::string name, std::vector<std::pair<std::string, TypeRef>> cases);
TypeRef enumeration(std::string name, std::vector<std::string> cases);
TypeRef flags(std::string name, std::vector<std::string> names);
TypeRef own(std::string resource);
TypeRef borrow(std::string resource);
}  // namespace types

// A value of some `Type`, held by the host. Numbers, chars, enum cases,
// flags, discriminants and handle representations live in `num` (floats as
// their bits, so that NaN payloads and -0 pass unchanged); a string's UTF-8
// and a list<u8>'s bytes in `bytes`; a list's elements, a record's or
// tuple's fields and a case's payload (none or one) in `items`.
struct Val {
  std::uint64_t num = 0;
  std::string bytes;
  std::vector<Val> items;

  static Val of(std::uint64_t n) { return Val{n, {}, {}}; }
  static Val text(std::string s) { return Val{0, std::move(s), {}}; }
  static Val all(std::vector<Val> items) { return Val{0, {}, std::move(items)}; }
  static Val with_case(std::uint64_t c, std::vector<Val> payload = {}) { return Val{c, {}, std::move(payload)}; }
  friend bool operator==(const Val&, const Val&) = default;
};

// Size and alignment in guest memory.
std::uint32_t size_of(const Type& t);
std::uint32_t align_of(const Type& t);
// The core value types `t` flattens to.
std::vector<sandbox::Value::Type> flatten(const Type& t);

// A function's type: parameters and at most one result.
struct FuncType {
  std::string name;
  std::vector<TypeRef> params;
  TypeRef result;  // null: none
};

inline constexpr std::size_t kMaxFlatParams = 16;
inline constexpr std::size_t kMaxFlatResults = 1;

// The guest's table of handles to resources: indices given to the guest,
// each standing for a host representation.
class Handles {
 public:
  std::uint32_t issue(std::uint32_t rep);
  // The representation of a live handle, or "unknown handle {}" /
  // "handle {} was already dropped".
  Result<std::uint32_t> get(std::uint32_t index) const;
  // Removes the handle (an own lifted, or a drop).
  Result<std::uint32_t> take(std::uint32_t index);
  std::size_t live() const;

 private:
  enum class Slot : std::uint8_t { live, dropped };
  std::vector<std::pair<Slot, std::uint32_t>> slots_;  // index 0 is never issued
};

// What lifting and lowering reach in the guest.
class Guest {
 public:
  virtual ~Guest() = default;
  // The guest's linear memory as it is now (a realloc may move or grow it).
  virtual std::span<std::uint8_t> memory() = 0;
  // The component's `cabi_realloc`; the pointer it answers is checked by
  // the caller.
  virtual Result<std::uint32_t> realloc(std::uint32_t old_ptr, std::uint32_t old_size, std::uint32_t align,
                                        std::uint32_t new_size) = 0;
  virtual Handles& handles() = 0;
};

// Memory reads and writes of one value at `ptr`.
Result<Val> load(Guest& g, const Type& t, std::uint32_t ptr);
Status store(Guest& g, const Type& t, const Val& v, std::uint32_t ptr);

// Flat forms: `flat` is consumed from `at` onward.
Result<Val> lift_flat(Guest& g, const Type& t, const std::vector<sandbox::Value>& flat, std::size_t& at);
Result<std::vector<sandbox::Value>> lower_flat(Guest& g, const Type& t, const Val& v);

// An export call as the host makes it: the arguments lowered (through
// memory when they flatten to more than 16 values), the core function
// called, the result lifted (from the pointer it returns when it flattens to
// more than one value), then the post-return function called once with the
// core results. After a trap or a failed lift nothing more is called.
using CoreCall = std::function<Result<std::vector<sandbox::Value>>(const std::vector<sandbox::Value>&)>;
Result<std::vector<Val>> call_export(Guest& g, const FuncType& f, const std::vector<Val>& args, const CoreCall& call,
                                     const CoreCall* post_return);

// An import call as the guest makes it: the core arguments lifted (from
// the pointer they arrive as past 16 values), `host` run, its result
// lowered (into the return pointer the guest passes last when it flattens
// to more than one value).
using HostCall = std::function<Result<std::vector<Val>>(std::vector<Val>)>;
Result<std::vector<sandbox::Value>> call_import(Guest& g, const FuncType& f, const std::vector<sandbox::Value>& flat,
                                                const HostCall& host);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool valid_utf8(std::string_view bytes);

}  // namespace component
