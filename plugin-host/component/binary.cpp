// plugin-host/component/binary.cpp
#include "plugin-host/component/binary.h"

namespace component {
namespace {

constexpr std::string_view kComponentHeader("\0asm\x0d\0\x01\0", 8);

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
constexpr std::uint8_t kFirstAsyncBuiltin = 0x05;

class Reader {
 public:
  Reader(std::string_view bytes, std::size_t base) : bytes_(bytes), base_(base) {}

  bool done() const { return at_ >= bytes_.size(); }
  std::size_t offset() const { return base_ + at_; }

  Result<std::uint8_t> byte() {
    if (at_ >= bytes_.size()) return cut();
    return std::uint8_t(bytes_[at_++]);
  }
  Result<std::uint32_t> u32() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      auto b = byte();
      if (!b) return std::move(b).error();
      v |= std::uint64_t(*b & 0x7f) << shift;
      if (!(*b & 0x80)) {
        if (v > 0xffffffffu) break;
        return std::uint32_t(v);
      }
    }
    return Error("bad integer at offset " + std::to_string(offset()));
  }
  Result<std::string_view> take(std::uint32_t n) {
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

Status canon_options(Reader& r) {
  TRY_AS(count, r.u32());
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY_AS(opt, r.byte());
    if (opt == kOptAsync || opt == kOptCallback) return refused("it uses the async ABI");
    if (opt >= 0x03 && opt <= 0x05) {
      TRY_AS(index, r.u32());
      (void)index;
    } else if (opt > 0x05) {
      return Error("unknown canonical option at offset " + std::to_string(r.offset()));
    }
  }
  return {};
}

Status canon_section(Reader& r) {
  TRY_AS(count, r.u32());
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY_AS(op, r.byte());
    if (op == 0x00 || op == 0x01) {  // lift, lower
      TRY_AS(sub, r.byte());
      (void)sub;
      TRY_AS(func, r.u32());
      (void)func;
      VORO_TRY_STATUS(canon_options(r));
      if (op == 0x00) {
        TRY_AS(type, r.u32());
        (void)type;
      }
    } else if (op >= 0x02 && op < kFirstAsyncBuiltin) {  // resource.new, .drop, .rep
      TRY_AS(index, r.u32());
      (void)index;
    } else {
      return refused("it uses the async ABI");
    }
  }
  return {};
}

Status read_into(std::string_view bytes, std::size_t base, Outline& out, bool top) {
  if (bytes.substr(0, kComponentHeader.size()) != kComponentHeader) {
    return Error("not a component at offset " + std::to_string(base));
  }
  Reader r(bytes.substr(kComponentHeader.size()), base + kComponentHeader.size());
  while (!r.done()) {
    TRY_AS(id, r.byte());
    TRY_AS(size, r.u32());
    std::size_t start = r.offset();
    TRY_AS(body, r.take(size));
    Reader s(body, start);
    switch (id) {
      case core_module: out.core_modules.push_back(body); break;
      case nested:
        ++out.nested_components;
        VORO_TRY_STATUS(read_into(body, start, out, false));
        break;
      case canon: VORO_TRY_STATUS(canon_section(s)); break;
      case import:
      case export_: {
        TRY_AS(count, s.u32());
        for (std::uint32_t i = 0; i < count; ++i) {
          TRY_AS(name, extern_name(s));
          Sort sort;
          if (id == import) {
            TRY_AS(desc, extern_desc(s));
            sort = desc;
            if (sort == Sort::component) return refused("it imports the component `" + name + "`");
          } else {
            TRY_AS(kind, s.byte());
            if (kind == 0x00) {
              TRY_AS(core_sort, s.byte());
              (void)core_sort;
            }
            sort = Sort(kind);
            TRY_AS(index, s.u32());
            (void)index;
            TRY_AS(typed, s.byte());
            if (typed == 0x01) {
              TRY_AS(desc, extern_desc(s));
              (void)desc;
            }
          }
          if (top) (id == import ? out.imports : out.exports).push_back(Named{name, sort});
        }
        break;
      }
      case custom:
      case core_instance:
      case core_type:
      case instance:
      case alias:
      case type:
      case start_fn:
        break;
      default: return Error("unknown section " + std::to_string(id) + " at offset " + std::to_string(start));
    }
  }
  return {};
}

}  // namespace

bool is_component(std::string_view bytes) { return bytes.substr(0, kComponentHeader.size()) == kComponentHeader; }

Result<Outline> read_outline(std::string_view bytes) {
  Outline out;
  VORO_TRY_STATUS(read_into(bytes, 0, out, true));
  return out;
}

}  // namespace component
