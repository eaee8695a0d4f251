// plugin-host/component/abi.cpp
#include "plugin-host/component/abi.h"

#include <cstring>
#include <limits>

namespace component {
namespace {

using VT = sandbox::Value::Type;
using sandbox::Value;

std::string num(std::uint64_t n) { return std::to_string(n); }

// Rounds n up to a multiple of a, which must not be zero: 5 with alignment 4 gives (5 + 3) / 4 * 4
// = 8, and 8 stays 8.
std::uint32_t align_to(std::uint32_t n, std::uint32_t a) { return (n + a - 1) / a * a; }

// Case counts of the discriminated types; a result and an option have two.
std::size_t case_count(const Type& t) {
  if (t.kind == Kind::Option || t.kind == Kind::Result) return 2;
  if (t.kind == Kind::Enum) return t.labels.size();
  return t.items.size();
}

// The narrowest width that numbers the cases from 0: 256 cases end at 255 and fit one byte, 257
// need two.
std::uint32_t discriminant_size(std::size_t cases) {
  if (cases <= 256) return 1;
  if (cases <= 65536) return 2;
  return 4;
}

// The payload types of a discriminated type's cases, null for none.
std::vector<TypeRef> case_payloads(const Type& t) {
  if (t.kind == Kind::Option) return {nullptr, t.items.at(0)};
  // An enum keeps its cases in labels and has no items, so it gets one null per label to keep the
  // result indexable by case.
  if (t.kind == Kind::Enum) return std::vector<TypeRef>(t.labels.size());
  return t.items;
}

std::uint32_t max_case_align(const Type& t) {
  std::uint32_t a = 1;
  for (const TypeRef& p : case_payloads(t)) {
    if (p) a = std::max(a, align_of(*p));
  }
  return a;
}

// The payload starts at the same offset in each case, so it has to suit the strictest of them. For
// an option of U64 the one-byte discriminant is followed by padding up to offset 8.
std::uint32_t payload_offset(const Type& t) {
  return align_to(discriminant_size(case_count(t)), max_case_align(t));
}

std::string type_name(const Type& t) {
  if (!t.name.empty()) return t.name;
  switch (t.kind) {
    case Kind::Option: return "option";
    case Kind::Result: return "result";
    case Kind::String: return "string";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    default: return "value";
  }
}

// The bounds check that loads, stores and allocations go through. It reports through error and
// returns an empty span, which is also the right answer for size 0, so callers must look at the
// error and not at the span. The span points into guest memory and is stale once a realloc moves
// that memory.
std::span<std::uint8_t> checked(Guest& g, std::uint64_t ptr, std::uint64_t size, std::uint32_t align,
                                std::string_view what, Error* error) {
  std::span<std::uint8_t> mem = g.memory();
  if (ptr % align != 0) {
    *error = Error("misaligned pointer " + num(ptr) + " for " + std::string(what) + " (alignment " + num(align) + ")");
    return {};
  }
  // Both operands are 64 bits wide, so a 32-bit pointer near 4 GiB plus a length cannot wrap round
  // to a small sum and pass.
  if (ptr + size > mem.size()) {
    *error = Error(std::string(what) + " at " + num(ptr) + " of " + num(size) + " bytes is outside memory (" +
                   num(mem.size()) + " bytes)");
    return {};
  }
  return mem.subspan(ptr, size);
}

std::uint64_t read_le(const std::uint8_t* p, std::uint32_t n) {
  std::uint64_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
  return v;
}

void write_le(std::uint8_t* p, std::uint64_t v, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t prim_size(Kind k) {
  switch (k) {
    case Kind::Bool:
    case Kind::U8:
    case Kind::S8: return 1;
    case Kind::U16:
    case Kind::S16: return 2;
    case Kind::U64:
    case Kind::S64:
    case Kind::F64: return 8;
    default: return 4;
  }
}

// Relies on the order of Kind: the scalar kinds must stay at or before Char, with the handles
// named apart. A composite kind placed earlier would be read as a plain number.
bool primitive(Kind k) { return k <= Kind::Char || k == Kind::Own || k == Kind::Borrow; }

// The number in `raw` (the low `size` bytes) as the value of `t`: signed
// kinds sign-extended, chars and bools checked.
Result<std::uint64_t> number_of(const Type& t, std::uint64_t raw) {
  // The result is 64 bits whatever the kind. A raw 0xFF read as S8 is -1 and comes back as 64 set
  // bits, while as U8 it stays 255.
  switch (t.kind) {
    case Kind::Bool: return std::uint64_t(raw != 0);
    case Kind::S8: return std::uint64_t(std::int64_t(std::int8_t(raw)));
    case Kind::S16: return std::uint64_t(std::int64_t(std::int16_t(raw)));
    case Kind::S32: return std::uint64_t(std::int64_t(std::int32_t(raw)));
    case Kind::Char:
      if (raw >= 0x110000 || (raw >= 0xD800 && raw <= 0xDFFF)) return Error("invalid char " + num(raw));
      return raw;
    default: {
      std::uint32_t bytes = prim_size(t.kind);
      // Eight-byte values are returned as they are because shifting a 64-bit one by 64 is
      // undefined.
      return bytes == 8 ? raw : raw & ((std::uint64_t(1) << (8 * bytes)) - 1);
    }
  }
}

Result<Val> handle_of(Guest& g, const Type& t, std::uint32_t index) {
  // An owned handle passes to the host, so take() retires the slot and a second use of the index
  // fails; a borrow leaves it live. The Val holds the representation behind the handle, not the
  // index.
  auto rep = t.kind == Kind::Own ? g.handles().take(index) : g.handles().get(index);
  if (!rep) return std::move(rep).error();
  return Val::of(*rep);
}

Result<Val> lift_primitive(Guest& g, const Type& t, std::uint64_t raw) {
  if (t.kind == Kind::Own || t.kind == Kind::Borrow) return handle_of(g, t, std::uint32_t(raw));
  auto n = number_of(t, raw);
  if (!n) return std::move(n).error();
  return Val::of(*n);
}

std::uint64_t lower_primitive(Guest& g, const Type& t, const Val& v) {
  // The reverse of handle_of: the representation is entered in the table and the guest sees the
  // new index. Each call adds a slot.
  if (t.kind == Kind::Own || t.kind == Kind::Borrow) return g.handles().issue(std::uint32_t(v.num));
  std::uint32_t bytes = prim_size(t.kind);
  // Drops the sign extension that number_of adds: -1 as S8 is stored as 0xFF.
  return bytes == 8 ? v.num : v.num & ((std::uint64_t(1) << (8 * bytes)) - 1);
}

Status bad_case(const Type& t, std::uint64_t c) {
  return Error("invalid case " + num(c) + " for " + type_name(t) + " (" + num(case_count(t)) + " cases)");
}

// Byte lists travel as one string instead of one item per byte. The load and the lowering of lists
// must both ask this, or they would disagree about where a Val keeps the data.
bool is_bytes(const Type& t) { return t.kind == Kind::List && t.items.at(0)->kind == Kind::U8; }

// Reads `count` elements of `elem` at `ptr`, bounds-checked as one span
// before anything is read.
Result<Val> load_list(Guest& g, const Type& list, std::uint32_t ptr, std::uint32_t count) {
  const Type& elem = *list.items.at(0);
  Error error;
  std::uint64_t esize = size_of(elem);
  std::span<std::uint8_t> span = checked(g, ptr, esize * count, align_of(elem), type_name(list), &error);
  if (!error.chain().empty()) return error;
  if (is_bytes(list)) return Val::text(std::string(reinterpret_cast<const char*>(span.data()), span.size()));
  Val out;
  out.items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto item = load(g, elem, ptr + i * std::uint32_t(esize));
    if (!item) return std::move(item).error();
    out.items.push_back(std::move(*item));
  }
  return out;
}

Result<Val> load_string(Guest& g, std::uint32_t ptr, std::uint32_t len) {
  Error error;
  std::span<std::uint8_t> span = checked(g, ptr, len, 1, "string", &error);
  if (!error.chain().empty()) return error;
  std::string_view text(reinterpret_cast<const char*>(span.data()), span.size());
  if (!valid_utf8(text)) return Error("string at " + num(ptr) + " of " + num(len) + " bytes is not valid UTF-8");
  return Val::text(std::string(text));
}

// Allocates `size` bytes through the guest's realloc and checks what it
// answers.
Result<std::uint32_t> allocate(Guest& g, std::uint64_t size, std::uint32_t align, std::string_view what) {
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    return Error(std::string(what) + " of " + num(size) + " bytes does not fit in guest memory");
  }
  // A realloc of an empty block at 0 asks for a new block.
  auto ptr = g.realloc(0, 0, align, std::uint32_t(size));
  if (!ptr) return std::move(ptr).error().context("cabi_realloc");
  Error error;
  // The answer comes from guest code, so its alignment and range are checked here; later writes
  // into the block by store_bytes_at rely on that.
  checked(g, *ptr, size, align, "cabi_realloc's answer", &error);
  if (!error.chain().empty()) return error;
  return *ptr;
}

Status store_bytes_at(Guest& g, std::uint32_t at, std::string_view bytes) {
  std::span<std::uint8_t> mem = g.memory();
  // No bounds check of its own: the caller gets at from allocate for this many bytes. The test for
  // empty keeps a possible null data pointer out of memcpy.
  if (!bytes.empty()) std::memcpy(mem.data() + at, bytes.data(), bytes.size());
  return {};
}

// Writes a (pointer, length) pair for a string or list at `ptr`, whose
// eight bytes were checked.
void write_pair(Guest& g, std::uint32_t ptr, std::uint32_t data, std::uint32_t len) {
  std::uint8_t* p = g.memory().data() + ptr;
  write_le(p, data, 4);
  write_le(p + 4, len, 4);
}

// Copies a string or list into a fresh guest block and returns its address and length, in bytes
// for strings and in elements for lists. Three U32 take 12 bytes aligned to 4 and give the pair
// (address, 3). The pair itself is written or pushed by the caller, store or lower_flat_in.
Result<std::pair<std::uint32_t, std::uint32_t>> lower_sequence(Guest& g, const Type& t, const Val& v) {
  if (t.kind == Kind::String || is_bytes(t)) {
    if (t.kind == Kind::String && !valid_utf8(v.bytes)) return Error("the host's string is not valid UTF-8");
    auto data = allocate(g, v.bytes.size(), 1, type_name(t));
    if (!data) return std::move(data).error();
    VORO_TRY_STATUS(store_bytes_at(g, *data, v.bytes));
    return std::pair{*data, std::uint32_t(v.bytes.size())};
  }
  const Type& elem = *t.items.at(0);
  std::uint64_t esize = size_of(elem);
  auto data = allocate(g, esize * v.items.size(), align_of(elem), type_name(t));
  if (!data) return std::move(data).error();
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    // Storing an element may call the guest's realloc for its own strings or lists, so the loop
    // keeps a guest address and not a host pointer.
    VORO_TRY_STATUS(store(g, elem, v.items[i], *data + std::uint32_t(i * esize)));
  }
  return std::pair{*data, std::uint32_t(v.items.size())};
}

// Finds the core type wide enough for either of two payloads at one position. i32 and f32 share 32
// bits, so i32 carries both; other mismatches go to i64.
VT join(VT a, VT b) {
  if (a == b) return a;
  if ((a == VT::i32 && b == VT::f32) || (a == VT::f32 && b == VT::i32)) return VT::i32;
  return VT::i64;
}

void flatten_into(const Type& t, std::vector<VT>& out) {
  switch (t.kind) {
    case Kind::U64:
    case Kind::S64: out.push_back(VT::i64); return;
    case Kind::F32: out.push_back(VT::f32); return;
    case Kind::F64: out.push_back(VT::f64); return;
    case Kind::String:
    case Kind::List: out.insert(out.end(), {VT::i32, VT::i32}); return;
    case Kind::Record:
    case Kind::Tuple:
      for (const TypeRef& f : t.items) flatten_into(*f, out);
      return;
    case Kind::Flags: out.push_back(VT::i32); return;
    case Kind::Variant:
    case Kind::Enum:
    case Kind::Option:
    case Kind::Result: {
      std::vector<VT> joined;
      // Payloads overlap slot by slot from the left. With one case of F32 and another of a tuple
      // of U32 and F64, the first slot joins f32 and i32 to i32 and the second stays f64, so the
      // whole flattens to i32, i32, f64 with the discriminant in front.
      for (const TypeRef& p : case_payloads(t)) {
        if (!p) continue;
        std::vector<VT> flat = flatten(*p);
        for (std::size_t i = 0; i < flat.size(); ++i) {
          if (i < joined.size()) {
            joined[i] = join(joined[i], flat[i]);
          } else {
            joined.push_back(flat[i]);
          }
        }
      }
      out.push_back(VT::i32);
      out.insert(out.end(), joined.begin(), joined.end());
      return;
    }
    default: out.push_back(VT::i32); return;
  }
}

// A 32-bit value may have travelled in a joined i64 slot; the upper half does not belong to it and
// is cleared.
std::uint64_t mask_to(VT want, std::uint64_t bits) {
  return (want == VT::i32 || want == VT::f32) ? bits & 0xffffffffu : bits;
}

Result<Val> lift_flat_in(Guest& g, const Type& t, const std::vector<Value>& flat, std::size_t& at);

Result<std::uint64_t> take(const std::vector<Value>& flat, std::size_t& at) {
  if (at >= flat.size()) return Error("too few core values");
  return flat[at++].bits;
}

// Consumes from flat the slots of one value of type t and moves at past them, so calls in sequence
// read neighbouring parameters or fields. Strings, lists and handles still reach into the guest:
// flat holds just the pointer, length or index.
Result<Val> lift_flat_in(Guest& g, const Type& t, const std::vector<Value>& flat, std::size_t& at) {
  if (primitive(t.kind) || t.kind == Kind::Flags) {
    auto raw = take(flat, at);
    if (!raw) return std::move(raw).error();
    return lift_primitive(g, t, *raw);
  }
  switch (t.kind) {
    case Kind::String:
    case Kind::List: {
      auto ptr = take(flat, at);
      if (!ptr) return std::move(ptr).error();
      auto len = take(flat, at);
      if (!len) return std::move(len).error();
      if (t.kind == Kind::String) return load_string(g, std::uint32_t(*ptr), std::uint32_t(*len));
      return load_list(g, t, std::uint32_t(*ptr), std::uint32_t(*len));
    }
    case Kind::Record:
    case Kind::Tuple: {
      Val out;
      for (const TypeRef& f : t.items) {
        auto v = lift_flat_in(g, *f, flat, at);
        if (!v) return std::move(v).error();
        out.items.push_back(std::move(*v));
      }
      return out;
    }
    default: break;
  }
  // Discriminated: the case, then its payload read through the joined slots.
  auto disc = take(flat, at);
  if (!disc) return std::move(disc).error();
  // all counts the discriminant too, hence the minus one. end is where the widest case stops;
  // checking it here keeps the copy of the payload's slots inside flat.
  std::vector<VT> all = flatten(t);
  std::size_t end = at + all.size() - 1;
  if (end > flat.size()) return Error("too few core values");
  std::uint64_t c = *disc & 0xffffffffu;
  if (c >= case_count(t)) return bad_case(t, c).error();
  Val out = Val::with_case(c);
  if (TypeRef p = case_payloads(t)[c]) {
    // The slots are retyped from the joined types to those the payload flattens to. In a result of
    // U64 or String the string's pointer arrives as i64 and is cut to i32 here.
    std::vector<VT> want = flatten(*p);
    std::vector<Value> coerced(flat.begin() + at, flat.begin() + at + want.size());
    for (std::size_t i = 0; i < want.size(); ++i) coerced[i] = Value{want[i], mask_to(want[i], coerced[i].bits)};
    std::size_t sub = 0;
    auto v = lift_flat_in(g, *p, coerced, sub);
    if (!v) return std::move(v).error();
    out.items.push_back(std::move(*v));
  }
  // A case narrower than the widest leaves padding slots behind; they are skipped so the next
  // value starts at its own slot.
  at = end;
  return out;
}

void lower_flat_in(Guest& g, const Type& t, const Val& v, std::vector<Value>& out, Error* error);

void push(std::vector<Value>& out, VT type, std::uint64_t bits) { out.push_back(Value{type, mask_to(type, bits)}); }

// Appends the core values of v to out. The first error stays in error and turns the later calls
// into no-ops, so the loop over fields needs no test; out is then incomplete and must be dropped,
// as lower_flat does.
void lower_flat_in(Guest& g, const Type& t, const Val& v, std::vector<Value>& out, Error* error) {
  if (!error->chain().empty()) return;
  if (primitive(t.kind) || t.kind == Kind::Flags) {
    push(out, flatten(t).at(0), lower_primitive(g, t, v));
    return;
  }
  switch (t.kind) {
    case Kind::String:
    case Kind::List: {
      auto pair = lower_sequence(g, t, v);
      if (!pair) {
        *error = std::move(pair).error();
        return;
      }
      push(out, VT::i32, pair->first);
      push(out, VT::i32, pair->second);
      return;
    }
    case Kind::Record:
    case Kind::Tuple:
      if (v.items.size() != t.items.size()) {
        *error = Error("the host's " + type_name(t) + " has " + num(v.items.size()) + " fields");
        return;
      }
      for (std::size_t i = 0; i < t.items.size(); ++i) lower_flat_in(g, *t.items[i], v.items[i], out, error);
      return;
    default: break;
  }
  if (v.num >= case_count(t)) {
    *error = bad_case(t, v.num).error();
    return;
  }
  std::vector<VT> all = flatten(t);
  push(out, VT::i32, v.num);
  std::size_t start = out.size();
  if (TypeRef p = case_payloads(t)[v.num]) {
    if (v.items.size() != 1) {
      *error = Error("the host's " + type_name(t) + " case " + num(v.num) + " lacks its payload");
      return;
    }
    lower_flat_in(g, *p, v.items[0], out, error);
  }
  // Payload slots take the joined types and the rest is filled with zeros, so the count is the
  // same for each case. For a result of U64 or String, ok with 5 gives i32 0, i64 5, i32 0.
  for (std::size_t i = start; i < out.size(); ++i) out[i].type = all[1 + i - start];
  while (out.size() < start + all.size() - 1) out.push_back(Value{all[1 + out.size() - start], 0});
}

}  // namespace

namespace types {
namespace {
TypeRef finish(Type t) {
  for (const TypeRef& item : t.items) {
    if (item) t.depth = std::max(t.depth, item->depth + 1);
  }
  return std::make_shared<Type>(std::move(t));
}
}  // namespace
TypeRef prim(Kind kind) { return finish(Type{kind, {}, {}, {}}); }
TypeRef string() { return prim(Kind::String); }
TypeRef list(TypeRef element) { return finish(Type{Kind::List, {}, {std::move(element)}, {}}); }
TypeRef option(TypeRef payload) { return finish(Type{Kind::Option, {}, {std::move(payload)}, {}}); }
// A null ok or err means that side carries no payload. The order is the encoding: ok is case 0,
// err case 1.
TypeRef result(TypeRef ok, TypeRef err) {
  return finish(Type{Kind::Result, {}, {std::move(ok), std::move(err)}, {"ok", "err"}});
}
TypeRef tuple(std::vector<TypeRef> fields) { return finish(Type{Kind::Tuple, {}, std::move(fields), {}}); }
namespace {
TypeRef named(Kind kind, std::string name, std::vector<std::pair<std::string, TypeRef>> parts) {
  Type t{kind, std::move(name), {}, {}};
  // labels and items grow together, so one index serves both, and a variant case without payload
  // still needs its null item to keep the case numbers right.
  for (auto& [label, type] : parts) {
    t.labels.push_back(std::move(label));
    t.items.push_back(std::move(type));
  }
  return finish(std::move(t));
}
}  // namespace
TypeRef record(std::string name, std::vector<std::pair<std::string, TypeRef>> fields) {
  return named(Kind::Record, std::move(name), std::move(fields));
}
TypeRef variant(std::string name, std::vector<std::pair<std::string, TypeRef>> cases) {
  return named(Kind::Variant, std::move(name), std::move(cases));
}
TypeRef enumeration(std::string name, std::vector<std::string> cases) {
  return finish(Type{Kind::Enum, std::move(name), {}, std::move(cases)});
}
TypeRef flags(std::string name, std::vector<std::string> names) {
  return finish(Type{Kind::Flags, std::move(name), {}, std::move(names)});
}
TypeRef own(std::string resource) { return finish(Type{Kind::Own, std::move(resource), {}, {}}); }
TypeRef borrow(std::string resource) {
  return finish(Type{Kind::Borrow, std::move(resource), {}, {}});
}
}  // namespace types

std::uint32_t align_of(const Type& t) {
  if (primitive(t.kind)) return prim_size(t.kind);
  switch (t.kind) {
    case Kind::String:
    case Kind::List: return 4;
    case Kind::Flags: return t.labels.size() <= 8 ? 1 : t.labels.size() <= 16 ? 2 : 4;
    case Kind::Record:
    case Kind::Tuple: {
      std::uint32_t a = 1;
      for (const TypeRef& f : t.items) a = std::max(a, align_of(*f));
      return a;
    }
    default: return std::max(discriminant_size(case_count(t)), max_case_align(t));
  }
}

std::uint32_t size_of(const Type& t) {
  if (primitive(t.kind)) return prim_size(t.kind);
  switch (t.kind) {
    case Kind::String:
    case Kind::List: return 8;
    case Kind::Flags: return t.labels.size() <= 8 ? 1 : t.labels.size() <= 16 ? 2 : 4;
    case Kind::Record:
    case Kind::Tuple: {
      std::uint32_t s = 0;
      // A record of U8, U32, U8 ends at 1, then 8, then 9, and the rounding below makes that 12 so
      // that neighbours in a list stay aligned. load and store walk the fields by the same rule
      // and must change with it.
      for (const TypeRef& f : t.items) s = align_to(s, align_of(*f)) + size_of(*f);
      return align_to(s, align_of(t));
    }
    default: {
      std::uint32_t largest = 0;
      for (const TypeRef& p : case_payloads(t)) {
        if (p) largest = std::max(largest, size_of(*p));
      }
      // An option of U64 takes 8 + 8 = 16 bytes, even for none; a case smaller than the largest
      // leaves the tail unused.
      return align_to(payload_offset(t) + largest, align_of(t));
    }
  }
}

std::vector<VT> flatten(const Type& t) {
  std::vector<VT> out;
  flatten_into(t, out);
  return out;
}

// Slot 0 is filled with a dropped entry first, so that the first handle is 1 and 0 is not a valid
// one. Slots are appended and not reused, so an index the guest kept after dropping it cannot come
// to mean another resource.
std::uint32_t Handles::issue(std::uint32_t rep) {
  if (slots_.empty()) slots_.emplace_back(Slot::dropped, 0);
  slots_.emplace_back(Slot::live, rep);
  return std::uint32_t(slots_.size() - 1);
}

Result<std::uint32_t> Handles::get(std::uint32_t index) const {
  if (index == 0 || index >= slots_.size()) return Error("unknown handle " + num(index));
  if (slots_[index].first == Slot::dropped) return Error("handle " + num(index) + " was already dropped");
  return slots_[index].second;
}

Result<std::uint32_t> Handles::take(std::uint32_t index) {
  auto rep = get(index);
  if (rep) slots_[index].first = Slot::dropped;
  return rep;
}

std::size_t Handles::live() const {
  std::size_t n = 0;
  for (const auto& s : slots_) n += s.first == Slot::live;
  return n;
}

Result<Val> load(Guest& g, const Type& t, std::uint32_t ptr) {
  Error error;
  std::span<std::uint8_t> span = checked(g, ptr, size_of(t), align_of(t), type_name(t), &error);
  if (!error.chain().empty()) return error;
  const std::uint8_t* p = span.data();
  if (primitive(t.kind) || t.kind == Kind::Flags) return lift_primitive(g, t, read_le(p, size_of(t)));
  switch (t.kind) {
    case Kind::String:
    case Kind::List: {
      std::uint32_t data = std::uint32_t(read_le(p, 4)), len = std::uint32_t(read_le(p + 4, 4));
      if (t.kind == Kind::String) return load_string(g, data, len);
      return load_list(g, t, data, len);
    }
    case Kind::Record:
    case Kind::Tuple: {
      Val out;
      std::uint32_t off = 0;
      for (const TypeRef& f : t.items) {
        off = align_to(off, align_of(*f));
        auto v = load(g, *f, ptr + off);
        if (!v) return std::move(v).error();
        out.items.push_back(std::move(*v));
        off += size_of(*f);
      }
      return out;
    }
    default: break;
  }
  std::uint64_t c = read_le(p, discriminant_size(case_count(t)));
  if (c >= case_count(t)) return bad_case(t, c).error();
  Val out = Val::with_case(c);
  if (TypeRef payload = case_payloads(t)[c]) {
    auto v = load(g, *payload, ptr + payload_offset(t));
    if (!v) return std::move(v).error();
    out.items.push_back(std::move(*v));
  }
  return out;
}

Status store(Guest& g, const Type& t, const Val& v, std::uint32_t ptr) {
  Error error;
  checked(g, ptr, size_of(t), align_of(t), type_name(t), &error);
  if (!error.chain().empty()) return error;
  // The memory may move under a realloc: every write takes it afresh.
  const auto at = [&g, ptr](std::uint32_t off) { return g.memory().data() + ptr + off; };
  if (primitive(t.kind) || t.kind == Kind::Flags) {
    write_le(at(0), lower_primitive(g, t, v), size_of(t));
    return {};
  }
  switch (t.kind) {
    case Kind::String:
    case Kind::List: {
      auto pair = lower_sequence(g, t, v);
      if (!pair) return std::move(pair).error();
      write_pair(g, ptr, pair->first, pair->second);
      return {};
    }
    case Kind::Record:
    case Kind::Tuple: {
      if (v.items.size() != t.items.size()) {
        return Error("the host's " + type_name(t) + " has " + num(v.items.size()) + " fields");
      }
      std::uint32_t off = 0;
      for (std::size_t i = 0; i < t.items.size(); ++i) {
        off = align_to(off, align_of(*t.items[i]));
        VORO_TRY_STATUS(store(g, *t.items[i], v.items[i], ptr + off));
        off += size_of(*t.items[i]);
      }
      return {};
    }
    default: break;
  }
  if (v.num >= case_count(t)) return bad_case(t, v.num);
  write_le(at(0), v.num, discriminant_size(case_count(t)));
  if (TypeRef payload = case_payloads(t)[v.num]) {
    if (v.items.size() != 1) return Error("the host's " + type_name(t) + " case " + num(v.num) + " lacks its payload");
    return store(g, *payload, v.items[0], ptr + payload_offset(t));
  }
  return {};
}

Result<Val> lift_flat(Guest& g, const Type& t, const std::vector<Value>& flat, std::size_t& at) {
  return lift_flat_in(g, t, flat, at);
}

Result<std::vector<Value>> lower_flat(Guest& g, const Type& t, const Val& v) {
  std::vector<Value> out;
  Error error;
  lower_flat_in(g, t, v, out, &error);
  if (!error.chain().empty()) return error;
  return out;
}

namespace {

std::size_t flat_count(const std::vector<TypeRef>& params) {
  std::size_t n = 0;
  for (const TypeRef& p : params) n += flatten(*p).size();
  return n;
}

TypeRef params_tuple(const FuncType& f) { return types::tuple(f.params); }

}  // namespace

// Lowers the arguments, runs the core function, lifts its result and then calls post_return. The
// returned vector holds one value, or none for a function without a result. An error in a step
// ends the call there.
Result<std::vector<Val>> call_export(Guest& g, const FuncType& f, const std::vector<Val>& args, const CoreCall& call,
                                     const CoreCall* post_return) {
  if (args.size() != f.params.size()) return Error(f.name + " takes " + num(f.params.size()) + " arguments");
  std::vector<Value> flat;
  // Past the limit the arguments are written to guest memory as one tuple and the core function
  // gets its address as its single parameter.
  if (flat_count(f.params) > kMaxFlatParams) {
    TypeRef tuple = params_tuple(f);
    auto ptr = allocate(g, size_of(*tuple), align_of(*tuple), "the arguments of " + f.name);
    if (!ptr) return std::move(ptr).error();
    VORO_TRY_STATUS(store(g, *tuple, Val::all(args), *ptr));
    flat.push_back(Value::i32(std::int32_t(*ptr)));
  } else {
    for (std::size_t i = 0; i < args.size(); ++i) {
      auto lowered = lower_flat(g, *f.params[i], args[i]);
      if (!lowered) return std::move(lowered).error();
      flat.insert(flat.end(), lowered->begin(), lowered->end());
    }
  }
  auto core = call(flat);
  if (!core) return std::move(core).error();
  std::vector<Val> out;
  if (f.result) {
    std::vector<VT> want = flatten(*f.result);
    Result<Val> lifted = Error("");
    if (want.size() > kMaxFlatResults) {
      if (core->size() != 1) return Error(f.name + " returned " + num(core->size()) + " core values, not a pointer");
      std::uint32_t ptr = std::uint32_t(core->at(0).bits);
      if (ptr % align_of(*f.result) != 0) {
        return Error("misaligned return pointer " + num(ptr) + " of " + f.name);
      }
      lifted = load(g, *f.result, ptr);
    } else {
      std::size_t at = 0;
      lifted = lift_flat(g, *f.result, *core, at);
    }
    if (!lifted) return std::move(lifted).error().context("the result of " + f.name);
    out.push_back(std::move(*lifted));
  }
  // post_return lets the guest free what its result points at, so it runs after the values have
  // been copied out, and it gets the same core values the call returned.
  if (post_return) {
    auto done = (*post_return)(*core);
    if (!done) return std::move(done).error();
  }
  return out;
}

// The mirror of call_export, for a guest calling the host: it lifts the flat arguments, runs host
// and lowers the answer. A result too wide to return flat goes to an address that the guest passes
// as the last core value.
Result<std::vector<Value>> call_import(Guest& g, const FuncType& f, const std::vector<Value>& flat,
                                       const HostCall& host) {
  const bool spilled = flat_count(f.params) > kMaxFlatParams;
  const bool retptr = f.result && flatten(*f.result).size() > kMaxFlatResults;
  // With spilled arguments and a return pointer the guest passes just two values, the tuple's
  // address and then the result's. The count is checked first because flat[0] and flat.back() are
  // read without a test.
  const std::size_t expected = (spilled ? 1 : flat_count(f.params)) + (retptr ? 1 : 0);
  if (flat.size() != expected) return Error(f.name + " takes " + num(expected) + " core values");
  std::vector<Val> args;
  if (spilled) {
    auto all = load(g, *params_tuple(f), std::uint32_t(flat[0].bits));
    if (!all) return std::move(all).error().context("the arguments of " + f.name);
    args = std::move(all->items);
  } else {
    std::size_t at = 0;
    for (const TypeRef& p : f.params) {
      auto v = lift_flat(g, *p, flat, at);
      if (!v) return std::move(v).error().context("the arguments of " + f.name);
      args.push_back(std::move(*v));
    }
  }
  auto results = host(std::move(args));
  if (!results) return std::move(results).error();
  if (!f.result) return std::vector<Value>{};
  if (results->size() != 1) return Error(f.name + " answered no value");
  if (retptr) {
    std::uint32_t ptr = std::uint32_t(flat.back().bits);
    if (ptr % align_of(*f.result) != 0) return Error("misaligned return pointer " + num(ptr) + " of " + f.name);
    VORO_TRY_STATUS(store(g, *f.result, results->at(0), ptr));
    return std::vector<Value>{};
  }
  return lower_flat(g, *f.result, results->at(0));
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  // The range test makes a sequence cut off by the end of the text fail like a wrong byte.
  const auto cont = [&s](std::size_t at) { return at < s.size() && (std::uint8_t(s[at]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    const std::uint8_t c = std::uint8_t(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    // 0xC0 and 0xC1 could start only overlong two-byte forms and are left out of the range, so the
    // check after decoding needs no test for n == 2.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k < n; ++k) {
      if (!cont(i + k)) return false;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (std::uint8_t(s[i + k]) & 0x3F);
    }
    // Refuses longer forms than needed, values past 0x10FFFF and surrogates: E0 80 80 decodes to
    // 0, F4 90 80 80 to 0x110000, ED A0 80 to 0xD800.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

}  // namespace component
