// plugin-host/component/binary.cpp
#include "plugin-host/component/binary.h"

namespace component {
namespace {

// The length is passed explicitly because the literal contains NUL bytes. Built from the pointer
// alone, the view would end at the first one and be empty, and an empty header would match any
// input.
constexpr std::string_view kComponentHeader("\0asm\x0d\0\x01\0", 8);

// The values are the section id bytes as they stand in the binary, since read_into switches on the
// raw byte. Changing one changes which sections are recognised.
enum Section : std::uint8_t {
  custom = 0,
  core_module = 1,
  core_instance = 2,
  core_type = 3,
  nested = 4,
  instance = 5,
  alias = 6,
  type = 7,
  canon = 8,
  start_fn = 9,
  import = 10,
  export_ = 11,
};

// Canonical options and built-ins of the async ABI.
constexpr std::uint8_t kOptAsync = 0x06, kOptCallback = 0x07;
// Canonical operations 0x00 to 0x04 are lift, lower and the three resource built-ins.
// canon_section refuses everything from this value up.
constexpr std::uint8_t kFirstAsyncBuiltin = 0x05;
// How deep components and type declarations may nest (toolchains nest two).
constexpr int kMaxNesting = 16;

// A cursor over one slice of the binary, which it views and does not own. `base_` is where the
// slice starts in the whole input, so an error inside a nested component still gives an offset
// into the whole input. Copying a Reader gives an independent cursor at the same position, which
// described() relies on.
class Reader {
 public:
  Reader(std::string_view bytes, std::size_t base) : bytes_(bytes), base_(base) {}

  bool done() const { return at_ >= bytes_.size(); }
  std::size_t offset() const { return base_ + at_; }

  Result<std::uint8_t> peek() const {
    if (at_ >= bytes_.size()) return cut();
    return std::uint8_t(bytes_[at_]);
  }
  Result<std::uint8_t> byte() {
    if (at_ >= bytes_.size()) return cut();
    return std::uint8_t(bytes_[at_++]);
  }
  // Reads an unsigned LEB128 number: seven bits a byte, lowest first, the top bit meaning that
  // more follow. The bytes e5 8e 26 give 101 + (14 << 7) + (38 << 14) = 624485. At most five bytes
  // are read, and a fifth that still has its top bit set falls out of the loop into the error.
  Result<std::uint32_t> u32() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      auto b = byte();
      if (!b) return std::move(b).error();
      v |= std::uint64_t(*b & 0x7f) << shift;
      if (!(*b & 0x80)) {
        // Five groups of seven bits hold 35 bits, so the sum is kept in 64 and checked here.
        // Returning it unchecked would silently drop the high bits of an overlong value.
        if (v > 0xffffffffu) break;
        return std::uint32_t(v);
      }
    }
    return Error("bad integer at offset " + std::to_string(offset()));
  }
  Result<std::string_view> take(std::uint32_t n) {
    // Compares with what is left rather than testing `at_ + n`. Since `at_` never passes the end,
    // the subtraction cannot wrap, whatever length the binary claims.
    if (n > bytes_.size() - at_) return cut();
    std::string_view out = bytes_.substr(at_, n);
    at_ += n;
    return out;
  }
  Result<std::string_view> name() {
    auto n = u32();
    if (!n) return std::move(n).error();
    return take(*n);
  }

 private:
  Error cut() const { return Error("the component is cut short at offset " + std::to_string(offset())); }
  std::string_view bytes_;
  std::size_t base_;
  std::size_t at_ = 0;
};

// Unwraps a Result into a new variable `var`, or returns its error from the enclosing function. It
// expands to several statements and declares both `var` and `var_r` in the current scope, so it
// cannot be the body of an `if` without braces, and a switch case using it needs braces of its
// own.
#define TRY_AS(var, expr)                           \
  auto var##_r = (expr);                            \
  if (!var##_r) return std::move(var##_r).error(); \
  auto var = *var##_r

// What Voro does not run, as the end of "This extension does not run on
// Voro: {}"; marked so that callers tell it from a damaged binary.
Error refused(std::string_view what) { return Error(std::string(what)).with_code(kRefused); }

// An import's or export's name: the plain form, or the older one with a URL.
Result<std::string> extern_name(Reader& r) {
  TRY_AS(form, r.byte());
  if (form != 0x00 && form != 0x01) return Error("bad name form at offset " + std::to_string(r.offset()));
  TRY_AS(name, r.name());
  if (form == 0x01) {
    TRY_AS(url, r.name());
    (void)url;
  }
  return std::string(name);
}

// An extern description; answers its sort.
Result<Sort> extern_desc(Reader& r) {
  // Each branch consumes the whole description even where the index is not kept, because whatever
  // follows in the section is read from where this leaves the cursor. Callers that need the index
  // go through described(), which reads it a second time.
  TRY_AS(kind, r.byte());
  switch (kind) {
    case 0x00: {
      TRY_AS(sub, r.byte());
      (void)sub;
      TRY_AS(index, r.u32());
      (void)index;
      return Sort::core;
    }
    case 0x01:
    case 0x04:
    case 0x05: {
      TRY_AS(index, r.u32());
      (void)index;
      return Sort(kind);
    }
    case 0x02: {
      TRY_AS(bound, r.byte());
      if (bound == 0x00) {
        TRY_AS(index, r.u32());
        (void)index;
      } else {
        TRY_AS(index, r.byte());
        (void)index;
      }
      return Sort::value;
    }
    case 0x03: {
      TRY_AS(bound, r.byte());
      if (bound == 0x00) {
        TRY_AS(index, r.u32());
        (void)index;
      }
      return Sort::type;
    }
    default: return Error("bad import kind at offset " + std::to_string(r.offset()));
  }
}


// --- types -----------------------------------------------------------------------

struct Entry;
using EntryRef = std::shared_ptr<const Entry>;
using FuncRef = std::shared_ptr<const FuncType>;

// What one type index stands for: a value type, a function type, a
// resource, or an instance type with its exports.
struct Entry {
  // Null unless the index names a value type. valtype() tests this to reject a function, resource
  // or instance index used where a value type belongs.
  TypeRef value;
  FuncRef func;
  bool resource = false;
  std::vector<std::pair<std::string, EntryRef>> exports;

  // Linear search in which the first of several equal names wins. Null means either that the name
  // is absent or that its entry is one not followed.
  EntryRef find(std::string_view name) const {
    for (const auto& [n, e] : exports) {
      if (n == name) return e;
    }
    return nullptr;
  }
};

// The index spaces that types and functions are looked up in; null entries
// are things this layer does not follow (they are never type-checked).
struct Space {
  // Set only by decls(), to the space of the enclosing call, which outlives the inner one because
  // decls() returns first. A component's own space leaves it null, so a walk outward stops at the
  // component's edge.
  const Space* outer = nullptr;
  int depth = 0;  // of nested type declarations
  std::vector<EntryRef> types;
  std::vector<FuncRef> funcs;
  std::vector<EntryRef> instances;
  std::vector<EntryRef> components;  // nested components: their exports

  template <class T>
  static T at(const std::vector<T>& v, std::uint32_t i) {
    // An index past the end gives null, the same as an entry that is not followed, so callers need
    // a single null test and an index from the binary cannot read out of bounds.
    return i < v.size() ? v[i] : T{};
  }
};

EntryRef entry_of(TypeRef value) {
  auto e = std::make_shared<Entry>();
  e->value = std::move(value);
  return e;
}

// The offset is the reader's current position, so it points just past the bytes already consumed,
// not at the start of the faulty item.
Error bad(std::string_view what, const Reader& r) {
  return Error(std::string(what) + " at offset " + std::to_string(r.offset()));
}

bool primitive_op(std::uint8_t b) { return b >= 0x73 && b <= 0x7f; }

TypeRef primitive_of(std::uint8_t b) {
  // Ordered by opcode, starting at 0x73 and going up to 0x7f. For example 0x7d is entry 10, U8.
  // The order runs opposite to Kind's, so the two cannot be swapped for a cast.
  static constexpr Kind kPrims[] = {Kind::String, Kind::Char, Kind::F64, Kind::F32, Kind::U64, Kind::S64, Kind::U32,
                                    Kind::S32,    Kind::U16,  Kind::S16, Kind::U8,  Kind::S8,  Kind::Bool};
  return b == 0x73 ? types::string() : types::prim(kPrims[b - 0x73]);
}

Result<TypeRef> valtype(Reader& r, const Space& sp) {
  // Peeks first because one byte decides between two encodings. 0x73 to 0x7f is a primitive and
  // the whole type, while anything else starts a type index and must still be there for u32().
  // Index 115 can be written f3 00: the first byte is no primitive opcode, and u32() reads 0x73 +
  // 0 = 115.
  TRY_AS(b, r.peek());
  if (primitive_op(b)) {
    (void)r.byte();
    return primitive_of(b);
  }
  TRY_AS(index, r.u32());
  // Only types already pushed can be found, so a type refers to earlier ones alone and the graph
  // of types has no cycles for a recursive walk to get lost in.
  EntryRef e = Space::at(sp.types, index);
  if (!e || !e->value) return bad("type " + std::to_string(index) + " is not a value type", r);
  return e->value;
}

Result<std::vector<std::string>> names(Reader& r) {
  TRY_AS(count, r.u32());
  std::vector<std::string> out;
  // Nothing is reserved from `count`. Each name takes at least one byte, so an absurd count runs
  // into the end of the slice and fails there instead of causing a huge allocation.
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY_AS(n, r.name());
    out.emplace_back(n);
  }
  return out;
}

// A null TypeRef inside a successful Result means that no type was given, which differs from an
// error. Variant cases and both sides of a result use it for a missing payload.
Result<TypeRef> optional_valtype(Reader& r, const Space& sp) {
  TRY_AS(present, r.byte());
  if (present == 0x00) return TypeRef{};
  return valtype(r, sp);
}

// Reads the rest of a value type whose opcode `op` the caller has already consumed. Component
// types are resolved through valtype(), so they come either from a primitive byte or from an
// index, and nested definitions do not recurse here.
Result<TypeRef> defvaltype(Reader& r, const Space& sp, std::uint8_t op) {
  switch (op) {
    case 0x72:
    case 0x71: {
      TRY_AS(count, r.u32());
      std::vector<std::pair<std::string, TypeRef>> parts;
      for (std::uint32_t i = 0; i < count; ++i) {
        TRY_AS(n, r.name());
        // Records and variants share this loop. A record field must have a type, while a variant
        // case may have none and is followed by one more byte that has to be zero.
        Result<TypeRef> t = op == 0x72 ? valtype(r, sp) : optional_valtype(r, sp);
        if (!t) return std::move(t).error();
        if (op == 0x71) {
          TRY_AS(refines, r.byte());
          if (refines != 0x00) return bad("a refining variant case", r);
        }
        parts.emplace_back(std::string(n), *t);
      }
      return op == 0x72 ? types::record("", std::move(parts)) : types::variant("", std::move(parts));
    }
    case 0x70: {
      TRY_AS(t, valtype(r, sp));
      return types::list(t);
    }
    case 0x6f: {
      TRY_AS(count, r.u32());
      std::vector<TypeRef> fields;
      for (std::uint32_t i = 0; i < count; ++i) {
        TRY_AS(t, valtype(r, sp));
        fields.push_back(t);
      }
      return types::tuple(std::move(fields));
    }
    case 0x6e:
    case 0x6d: {
      TRY_AS(labels, names(r));
      return op == 0x6e ? types::flags("", labels) : types::enumeration("", labels);
    }
    case 0x6b: {
      TRY_AS(t, valtype(r, sp));
      return types::option(t);
    }
    case 0x6a: {
      // The ok side comes first. After the opcode, the bytes 00 01 73 give a null ok and a string
      // err, that is, a result with a payload only on failure.
      TRY_AS(ok, optional_valtype(r, sp));
      TRY_AS(err, optional_valtype(r, sp));
      return types::result(ok, err);
    }
    case 0x69:
    case 0x68: {
      TRY_AS(index, r.u32());
      (void)index;
      return op == 0x69 ? types::own("") : types::borrow("");
    }
    case 0x66:
    case 0x65:
    case 0x64: return refused("it uses the async ABI's streams and futures");
    default:
      if (primitive_op(op)) return primitive_of(op);
      return bad("unknown type " + std::to_string(op), r);
  }
}

// Parameter names are read and dropped, so two function types are later compared by position
// alone. The result is the byte 00 and a type, or the bytes 01 00 for none, which leaves `result`
// null.
Result<FuncRef> functype(Reader& r, const Space& sp) {
  auto f = std::make_shared<FuncType>();
  TRY_AS(count, r.u32());
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY_AS(n, r.name());
    (void)n;
    TRY_AS(t, valtype(r, sp));
    f->params.push_back(t);
  }
  TRY_AS(form, r.byte());
  if (form == 0x00) {
    TRY_AS(t, valtype(r, sp));
    f->result = t;
  } else if (form == 0x01) {
    TRY_AS(none, r.byte());
    if (none != 0x00) return bad("named results", r);
  } else {
    return bad("bad result list", r);
  }
  return FuncRef(std::move(f));
}

// Declared ahead because deftype() and decls() call each other: an instance type contains
// declarations, and these may define further types.
Result<EntryRef> deftype(Reader& r, const Space& sp);

// An alias's sort: the core sorts come as one.
Result<Sort> sort_of(Reader& r) {
  TRY_AS(kind, r.byte());
  if (kind == 0x00) {
    TRY_AS(core, r.byte());
    (void)core;
  } else if (kind > 0x05) {
    return bad("unknown sort", r);
  }
  return Sort(kind);
}

Result<EntryRef> described(Reader& r, const Space& sp, Sort* sort);

// An instance or component type's declarations, in a space of their own.
Result<EntryRef> decls(Reader& r, const Space& outer) {
  // Indices inside the declarations count from zero in this fresh space. Names from outside are
  // reachable only through an outer alias, which follows `outer`.
  Space sp;
  sp.outer = &outer;
  sp.depth = outer.depth + 1;
  // This is what bounds the recursion between decls() and deftype(). With a limit of 16, the
  // seventeenth level is an error before any of its declarations are read.
  if (sp.depth > kMaxNesting) return bad("types declared more than " + std::to_string(kMaxNesting) + " deep", r);
  auto out = std::make_shared<Entry>();
  TRY_AS(count, r.u32());
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY_AS(kind, r.byte());
    switch (kind) {
      case 0x01: {
        TRY_AS(e, deftype(r, sp));
        sp.types.push_back(e);
        break;
      }
      case 0x02: {  // only outer aliases are allowed here
        TRY_AS(sort, sort_of(r));
        TRY_AS(target, r.byte());
        if (target != 0x02) return bad("an alias inside a type", r);
        TRY_AS(up, r.u32());
        TRY_AS(index, r.u32());
        const Space* from = &sp;
        // Zero steps means this very space and one step the enclosing one. The loop also ends when
        // the spaces run out, so a huge count costs nothing and yields a null entry.
        for (std::uint32_t k = 0; k < up && from; ++k) from = from->outer;
        if (sort == Sort::type) sp.types.push_back(from ? Space::at(from->types, index) : nullptr);
        break;
      }
      case 0x03:
      case 0x04: {
        TRY_AS(name, extern_name(r));
        Sort sort;
        TRY_AS(e, described(r, sp, &sort));
        // Imports and exports of a type both take a new type index, and later declarations count
        // on it. Only exports, kind 0x04, are also listed by name in the finished entry.
        if (sort == Sort::type) sp.types.push_back(e);
        if (kind == 0x04) out->exports.emplace_back(name, e);
        break;
      }
      case 0x00: return bad("a core type inside a type", r);
      default: return bad("unknown declaration", r);
    }
  }
  return EntryRef(out);
}

Result<EntryRef> deftype(Reader& r, const Space& sp) {
  TRY_AS(op, r.byte());
  switch (op) {
    case 0x40: {
      TRY_AS(f, functype(r, sp));
      auto e = std::make_shared<Entry>();
      e->func = f;
      return EntryRef(e);
    }
    case 0x43: return refused("it uses the async ABI");
    case 0x41:
    case 0x42: return decls(r, sp);
    case 0x3f: {
      TRY_AS(rep, r.byte());
      (void)rep;
      TRY_AS(dtor, r.byte());
      if (dtor == 0x01) {
        TRY_AS(index, r.u32());
        (void)index;
      }
      auto e = std::make_shared<Entry>();
      e->resource = true;
      return EntryRef(e);
    }
    case 0x3e: return refused("it uses the async ABI");
    default: {
      TRY_AS(t, defvaltype(r, sp, op));
      // Checked as each type is defined, before it gets an index. Anything built from indexed
      // types therefore starts from parts within the limit, and recursive walks such as differs()
      // stay bounded.
      if (t->depth > kMaxTypeDepth) return bad("a type nesting deeper than " + std::to_string(kMaxTypeDepth), r);
      return entry_of(t);
    }
  }
}

std::string kind_name(const TypeRef& t) {
  if (!t) return "nothing";
  // Indexed by the numeric value of Kind, so the names must stay in the order of that enum. A kind
  // inserted there needs its name inserted at the same place here.
  static constexpr const char* kNames[] = {"bool", "u8",  "u16",    "u32",   "u64",     "s8",    "s16",  "s32",
                                           "s64",  "f32", "f64",    "char",  "string",  "list",  "record", "tuple",
                                           "variant", "enum", "option", "result", "flags", "own", "borrow"};
  return kNames[int(t->kind)];
}

// Where `got` first differs from `want`, empty when nowhere.
std::string differs(const TypeRef& want, const TypeRef& got) {
  if (!want || !got || want->kind != got->kind) {
    if (!want && !got) return "";
    return "expected " + kind_name(want) + ", found " + kind_name(got);
  }
  if (want->labels != got->labels) return "the " + kind_name(want) + "'s fields or cases differ";
  if (want->items.size() != got->items.size()) return "the " + kind_name(want) + "'s fields or cases differ";
  for (std::size_t i = 0; i < want->items.size(); ++i) {
    std::string d = differs(want->items[i], got->items[i]);
    if (!d.empty()) {
      // Parts without a label, such as a list's element or a tuple's field, are named by position
      // counted from one.
      std::string where = i < want->labels.size() ? "`" + want->labels[i] + "`" : std::to_string(i + 1);
      return "in " + kind_name(want) + " " + where + ": " + d;
    }
  }
  return "";
}

Result<CanonOptions> canon_options(Reader& r) {
  CanonOptions out;
  TRY_AS(count, r.u32());
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY_AS(opt, r.byte());
    if (opt == kOptAsync || opt == kOptCallback) return refused("it uses the async ABI");
    // Values 0x00 to 0x02 choose the string encoding and carry no operand, and only 0x00 is UTF-8.
    // Values 0x03 to 0x05 are each followed by an index, which must be consumed to reach the next
    // option.
    if (opt <= 0x02) {
      out.utf8 = opt == 0x00;
    } else if (opt <= 0x05) {
      TRY_AS(index, r.u32());
      (opt == 0x03 ? out.memory : opt == 0x04 ? out.realloc : out.post_return) = index;
    } else {
      return Error("unknown canonical option at offset " + std::to_string(r.offset()));
    }
  }
  return out;
}

Status canon_section(Reader& r, Space& sp, Recipe& recipe) {
  TRY_AS(count, r.u32());
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY_AS(op, r.byte());
    if (op == 0x00 || op == 0x01) {  // lift, lower
      TRY_AS(sub, r.byte());
      (void)sub;
      TRY_AS(func, r.u32());
      TRY_AS(options, canon_options(r));
      if (op == 0x00) {
        TRY_AS(type, r.u32());
        EntryRef e = Space::at(sp.types, type);
        // `funcs` in the space holds the type and `funcs` in the recipe holds how the function is
        // made. Both get an entry here, even when the type is unknown, so that one function index
        // works for either.
        sp.funcs.push_back(e ? e->func : nullptr);
        recipe.funcs.push_back(Recipe::Func{true, 0, "", func, options, sp.funcs.back()});
      } else {
        recipe.core_funcs.push_back(Recipe::CoreFunc{Recipe::CoreFunc::Of::lowered, 0, "", func, options});
      }
    } else if (op >= 0x02 && op < kFirstAsyncBuiltin) {  // resource.new, .drop, .rep
      TRY_AS(index, r.u32());
      using Of = Recipe::CoreFunc::Of;
      Recipe::CoreFunc cf{op == 0x02 ? Of::resource_new : op == 0x03 ? Of::resource_drop : Of::resource_rep, 0, "", index, {}};
      // A resource type that was aliased from an instance is recorded as that instance and export
      // name. For a type not in the map, the built-in keeps only the type index.
      if (auto from = recipe.aliased_types.find(index); from != recipe.aliased_types.end()) {
        cf.instance = from->second.first;
        cf.name = from->second.second;
      }
      recipe.core_funcs.push_back(std::move(cf));
    } else {
      return refused("it uses the async ABI");
    }
  }
  return {};
}

// Adds what an import or an alias brings to its index space.
void add(Space& sp, Sort sort, EntryRef e) {
  if (sort == Sort::type) sp.types.push_back(e);
  if (sort == Sort::func) sp.funcs.push_back(e ? e->func : nullptr);
  if (sort == Sort::instance) sp.instances.push_back(e);
}

// The entry an extern description names: its type index's entry.
Result<EntryRef> described(Reader& r, const Space& sp, Sort* sort) {
  // The description is read twice. extern_desc() moves `r` past all of it and checks it, then this
  // copy, still at the start, picks out the type index. Without the copy the index would already
  // be behind the cursor.
  Reader probe = r;
  TRY_AS(s, extern_desc(r));
  *sort = s;
  TRY_AS(kind, probe.byte());
  if (kind == 0x01 || kind == 0x05) {
    TRY_AS(index, probe.u32());
    return Space::at(sp.types, index);
  }
  if (kind == 0x03) {
    TRY_AS(bound, probe.byte());
    if (bound == 0x00) {
      TRY_AS(index, probe.u32());
      return Space::at(sp.types, index);
    }
    // A type import or export with no equality bound is an abstract resource, so it gets a new
    // entry of its own instead of sharing an existing one.
    auto res = std::make_shared<Entry>();
    res->resource = true;
    return EntryRef(res);
  }
  return EntryRef{};
}

Status alias_section(Reader& r, Space& sp, Recipe& recipe) {
  TRY_AS(count, r.u32());
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY_AS(kind, r.byte());
    // Core aliases carry a second sort byte, which decides below whether the item joins the
    // recipe's core functions, tables, memories or globals. It has to be read before the target
    // that follows it.
    std::uint8_t core_sort = 0;
    if (kind == 0x00) {
      TRY_AS(c, r.byte());
      core_sort = c;
    } else if (kind > 0x05) {
      return bad("unknown sort", r);
    }
    const Sort sort = Sort(kind);
    TRY_AS(target, r.byte());
    EntryRef e;
    if (target == 0x00 || target == 0x01) {
      TRY_AS(index, r.u32());
      TRY_AS(name, r.name());
      if (target == 0x00) {
        // The export's entry is looked up for type checking only. The recipe records the instance
        // index and name whether or not the lookup succeeds.
        if (EntryRef instance = Space::at(sp.instances, index)) e = instance->find(name);
        if (sort == Sort::func) {
          recipe.funcs.push_back(Recipe::Func{false, index, std::string(name), 0, {}, e ? e->func : nullptr});
        }
        if (sort == Sort::instance) {
          recipe.instance_imports.emplace_back();
          recipe.instances.push_back({Recipe::Instance::Of::exported, std::string(name), index, {}});
        }
        // Must run before add() below, while the size of `types` is still the index the alias is
        // about to take. With five types present the key is 5.
        if (sort == Sort::type) recipe.aliased_types[std::uint32_t(sp.types.size())] = {index, std::string(name)};
      } else if (sort == Sort::core) {
        Recipe::CoreItem item{index, std::string(name)};
        if (core_sort == 0x00) recipe.core_funcs.push_back(Recipe::CoreFunc{Recipe::CoreFunc::Of::exported, index, item.name, 0, {}});
        if (core_sort == 0x01) recipe.core_tables.push_back(item);
        if (core_sort == 0x02) recipe.core_memories.push_back(item);
        if (core_sort == 0x03) recipe.core_globals.push_back(item);
      }
    } else if (target == 0x02) {
      // An outer alias is consumed but not resolved, so `e` stays null and only holds its place in
      // the index space. Using such a type as a value type later is an error from valtype().
      TRY_AS(up, r.u32());
      TRY_AS(index, r.u32());
      (void)up, (void)index;
    } else {
      return bad("unknown alias", r);
    }
    if (sort != Sort::core) add(sp, sort, e);
  }
  return {};
}

Status core_instance_section(Reader& r, Recipe& recipe) {
  TRY_AS(count, r.u32());
  for (std::uint32_t i = 0; i < count; ++i) {
    Recipe::CoreInstance instance;
    TRY_AS(form, r.byte());
    // Form 0x00 instantiates a module, with other core instances as named arguments. Form 0x01
    // runs nothing and groups existing core items under export names.
    if (form == 0x00) {
      TRY_AS(module, r.u32());
      instance.module = module;
      TRY_AS(args, r.u32());
      for (std::uint32_t k = 0; k < args; ++k) {
        TRY_AS(name, r.name());
        TRY_AS(sort, r.byte());
        if (sort != 0x12) return bad("an instantiation argument that is not an instance", r);
        TRY_AS(index, r.u32());
        instance.args.emplace_back(std::string(name), index);
      }
    } else if (form == 0x01) {
      instance.instantiate = false;
      TRY_AS(exports, r.u32());
      for (std::uint32_t k = 0; k < exports; ++k) {
        TRY_AS(name, r.name());
        TRY_AS(sort, r.byte());
        TRY_AS(index, r.u32());
        instance.exports.push_back({std::string(name), sort, index});
      }
    } else {
      return bad("unknown core instance", r);
    }
    recipe.core_instances.push_back(std::move(instance));
  }
  return {};
}

// Reads one component, nested ones by recursion; `exports` receives what it
// exports, for the instances made of it.
Status read_into(std::string_view bytes, std::size_t base, Outline& out, int depth, EntryRef* exports,
                 Linkage* own = nullptr) {
  // Only the outermost component fills the outline's imports, exports and recipe. Nested ones
  // write to their own Linkage, while core modules and the nested count are collected in `out`
  // from all levels.
  const bool top = depth == 0;
  if (depth > kMaxNesting) return Error("components nested more than " + std::to_string(kMaxNesting) + " deep at offset " + std::to_string(base));
  if (bytes.substr(0, kComponentHeader.size()) != kComponentHeader) {
    return Error("not a component at offset " + std::to_string(base));
  }
  Space sp;
  Recipe nested_recipe;
  Recipe& recipe = top ? out.recipe : own ? own->recipe : nested_recipe;
  auto own_exports = std::make_shared<Entry>();
  if (exports) *exports = own_exports;
  // The header comparison above guarantees at least eight bytes here. On shorter input, substr
  // with this start would throw.
  Reader r(bytes.substr(kComponentHeader.size()), base + kComponentHeader.size());
  while (!r.done()) {
    TRY_AS(id, r.byte());
    TRY_AS(size, r.u32());
    std::size_t start = r.offset();
    TRY_AS(body, r.take(size));
    // Each section gets a reader confined to its body, so a bad count inside cannot run into the
    // next section, and `r` is already past the body whatever is done with it.
    Reader s(body, start);
    switch (id) {
      case core_module:
        // Maps this component's own module numbering to the list shared by all levels, and must
        // come before the push so that the size is the new position. If one module was collected
        // before a nested component, that component's module 0 maps to 1.
        recipe.module_of_core.push_back(std::uint32_t(out.core_modules.size()));
        out.core_modules.push_back(body);
        break;
      case core_instance: VORO_TRY_STATUS(core_instance_section(s, recipe)); break;
      case nested:
      {
        ++out.nested_components;
        EntryRef inner;
        auto linkage = std::make_shared<Linkage>();
        // Passing `start` as the base keeps offsets relative to the whole input. The result goes
        // into `sp.components` for type lookup and `recipe.components` for linking, at the same
        // index in both.
        VORO_TRY_STATUS(read_into(body, start, out, depth + 1, &inner, linkage.get()));
        sp.components.push_back(inner);
        recipe.components.push_back(std::move(linkage));
        break;
      }
      case canon: VORO_TRY_STATUS(canon_section(s, sp, recipe)); break;
      case alias: VORO_TRY_STATUS(alias_section(s, sp, recipe)); break;
      case type: {
        TRY_AS(count, s.u32());
        for (std::uint32_t i = 0; i < count; ++i) {
          TRY_AS(e, deftype(s, sp));
          // Pushed one at a time, because a later type in the same section may refer to this one
          // by index.
          sp.types.push_back(e);
        }
        break;
      }
      case instance: {
        TRY_AS(count, s.u32());
        for (std::uint32_t i = 0; i < count; ++i) {
          TRY_AS(form, s.byte());
          EntryRef made;
          Recipe::Instance ri;
          ri.of = form == 0x00 ? Recipe::Instance::Of::instantiated : Recipe::Instance::Of::bundle;
          if (form == 0x00) {
            TRY_AS(component, s.u32());
            // An instance made from a component shares that component's entry of exports. An
            // unknown component index gives null, and aliases of its exports then have no known
            // type.
            made = Space::at(sp.components, component);
            ri.from = component;
          }
          auto bundle = std::make_shared<Entry>();
          TRY_AS(args, s.u32());
          for (std::uint32_t k = 0; k < args; ++k) {
            std::string n;
            if (form == 0x01) {
              TRY_AS(name, extern_name(s));
              n = name;
            } else {
              TRY_AS(name, s.name());
              n = name;
            }
            TRY_AS(sort, sort_of(s));
            TRY_AS(index, s.u32());
            ri.args.push_back({n, sort, index});
            // Every item goes into the recipe, but only functions are given an entry here, since
            // their types are what an alias of this bundle looks up.
            if (form == 0x01 && sort == Sort::func) {
              auto e = std::make_shared<Entry>();
              e->func = Space::at(sp.funcs, index);
              bundle->exports.emplace_back(n, e);
            }
          }
          sp.instances.push_back(form == 0x00 ? made : EntryRef(bundle));
          // `instance_imports` runs parallel to `instances`. An instance that was not imported
          // adds an empty entry, so that the same index fits both.
          recipe.instance_imports.emplace_back();
          recipe.instances.push_back(std::move(ri));
        }
        break;
      }
      case import:
      case export_: {
        TRY_AS(count, s.u32());
        for (std::uint32_t i = 0; i < count; ++i) {
          TRY_AS(name, extern_name(s));
          Named named{name, Sort::func, nullptr};
          if (id == import) {
            Sort sort;
            TRY_AS(e, described(s, sp, &sort));
            named.sort = sort;
            if (sort == Sort::component) return refused("it imports the component `" + name + "`");
            add(sp, sort, e);
            if (sort == Sort::instance) {
              recipe.instance_imports.push_back(name);
              recipe.instances.push_back({Recipe::Instance::Of::imported, name, 0, {}});
            }
            // ~0u stands where an aliased function has its instance index, marking a function the
            // component imports directly and not through an instance.
            if (sort == Sort::func) recipe.funcs.push_back(Recipe::Func{false, ~0u, name, 0, {}, e ? e->func : nullptr});
          } else {
            TRY_AS(sort, sort_of(s));
            TRY_AS(index, s.u32());
            TRY_AS(typed, s.byte());
            EntryRef ascription;
            if (typed == 0x01) {
              Sort ascribed;
              TRY_AS(e, described(s, sp, &ascribed));
              ascription = e;
            }
            named.sort = sort;
            named.index = index;
            // An export is a new index of its sort, standing for the same thing.
            if (sort == Sort::func) {
              // A type written on the export takes precedence over the function's own. The new
              // index therefore has the type callers are shown, while the recipe entry is copied
              // from the original function.
              named.func = ascription && ascription->func ? ascription->func : Space::at(sp.funcs, index);
              sp.funcs.push_back(named.func);
              recipe.funcs.push_back(index < recipe.funcs.size() ? recipe.funcs[index] : Recipe::Func{});
            } else if (sort == Sort::type) {
              sp.types.push_back(Space::at(sp.types, index));
            } else if (sort == Sort::instance) {
              sp.instances.push_back(Space::at(sp.instances, index));
              recipe.instance_imports.push_back(index < recipe.instance_imports.size() ? recipe.instance_imports[index] : "");
              recipe.instances.push_back(index < recipe.instances.size() ? recipe.instances[index] : Recipe::Instance{});
            }
          }
          // Entries for instances made of this component list its exported functions only.
          // `own_exports` was handed to the caller before parsing began and is shared, so what is
          // added here reaches it.
          if (id == export_ && named.func) {
            auto e = std::make_shared<Entry>();
            e->func = named.func;
            own_exports->exports.emplace_back(named.name, e);
          }
          if (!top && own && id == export_) own->exports.push_back(named);
          // Moving `named` is fine only as the last use, after its name and type have been copied
          // above.
          if (top) (id == import ? out.imports : out.exports).push_back(std::move(named));
        }
        break;
      }
      // These sections are accepted and skipped. Their bodies have already been taken from `r`, so
      // the loop goes on at the next section.
      case custom:
      case core_type:
      case start_fn:
        break;
      default: return Error("unknown section " + std::to_string(id) + " at offset " + std::to_string(start));
    }
  }
  return {};
}

}  // namespace

// Input shorter than the header just gives a shorter view that compares unequal. Only the header
// is looked at, so true does not mean that read_outline() will succeed.
bool is_component(std::string_view bytes) { return bytes.substr(0, kComponentHeader.size()) == kComponentHeader; }

std::string mismatch(const FuncType& want, const FuncType& got) {
  // The counts are compared first because the loop below indexes both lists by the same position.
  // An empty answer means that the types agree.
  if (want.params.size() != got.params.size()) {
    return "expected " + std::to_string(want.params.size()) + " parameters, found " + std::to_string(got.params.size());
  }
  for (std::size_t i = 0; i < want.params.size(); ++i) {
    std::string d = differs(want.params[i], got.params[i]);
    if (!d.empty()) return "parameter " + std::to_string(i + 1) + ": " + d;
  }
  std::string d = differs(want.result, got.result);
  return d.empty() ? d : "result: " + d;
}

// Starts at depth 0 and offset 0 with no Linkage, which makes this the top component. On any error
// the partly filled outline is dropped and only the error is returned.
Result<Outline> read_outline(std::string_view bytes) {
  Outline out;
  VORO_TRY_STATUS(read_into(bytes, 0, out, 0, nullptr));
  return out;
}

}  // namespace component
