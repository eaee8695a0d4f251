// core/proto/record.h: how protocol records are declared. One declaration of
// a record's fields (in wire order, with their names) drives its binary form
// (wire::encode / wire::decode), its JSON form (proto::to_json,
// to_json_text, from_json, from_json_text) and its debug text
// (proto::debug_text). Nothing is written twice.
//
// ---------------------------------------------------------------- the guide
//
// (a) A plain record: a struct whose VORO_RECORD block lists every field
//     once, in wire order, as v("name", member). The name is the JSON key
//     and the name in debug texts.
//
//       struct Worktree {
//         std::filesystem::path repo;
//         std::filesystem::path path;
//         std::string branch;
//         std::optional<std::string> base;
//
//         VORO_RECORD(Worktree) {
//           v("repo", repo);
//           v("path", path);
//           v("branch", branch);
//           v("base", base);
//         }
//       };
//
//     VORO_RECORD also gives the record operator==. Give members default
//     initializers; a record must be default-constructible.
//     Field types: bool; std::uint8_t (one raw byte); std::uint16_t,
//     std::uint32_t, std::uint64_t, std::int32_t, std::int64_t
//     (variable-length); float, double; std::string (text); std::filesystem::path
//     (a path: one that is not valid UTF-8 fails encoding, texts never do);
//     wire::Bytes (bytes); proto::Uuid and proto::SessionId; std::optional;
//     std::vector; std::map (keys ascending); std::pair, std::tuple,
//     std::array (a fixed group, no count); proto::Outcome<T> (success or
//     error text); proto::Box<T> (through an owning pointer); proto::Unit; and
//     any record or enumeration declared here. Other integer types do not
//     compile: the protocol has none.
//
//     JSON reading: a key may be missing when its field is std::optional (it
//     reads absent) or is marked proto::or_default (it keeps its default
//     member initializer); every other key is required. Unknown keys are
//     skipped; a repeated key is refused. An array of the field values in
//     order is accepted in place of the object; in it only or_default fields
//     may be left off the end.
//
//       v("base_behind", base_behind, proto::or_default);
//
//     Where a format wants the key of an optional field written out even
//     when its value is null, proto::key_required makes its absence an error:
//
//       v("day", day, proto::key_required);
//
//     A record of unnamed values, v(member): one value is written as that
//     value on the wire and in JSON and as Name(value) in debug texts
//     (a wrapper); several make a JSON array and Name(a, b).
//
//       struct ItemId {
//         std::string text;
//         VORO_RECORD(ItemId) { v(text); }
//       };
//
// (b) An enumeration without data: VORO_ENUM at namespace scope declares the
//     enum class and its names at once. Wire: its position. JSON: the name as
//     a bare string (an object {"Name": null} also reads). Debug: the name.
//
//       VORO_ENUM(Status, Starting, Working, NeedsInput, Idle, Exited, Lost);
//
//     Two optional functions beside it: other names the JSON reader accepts,
//     and JSON names that differ from the C++ ones (debug keeps C++ names):
//
//       constexpr auto voro_enum_aliases(AgentKind) {
//         return std::array{proto::EnumAlias<AgentKind>{"Gemini", AgentKind::Antigravity}};
//       }
//       constexpr auto voro_json_names(ChartKind) {
//         return std::array<std::string_view, 3>{"bar", "line", "area"};
//       }
//
//     proto::enum_name(x) gives a value's name, proto::enum_count<E> the count.
//
// (c) An enumeration with data: a struct holding one nested record per
//     variant, in wire order, closed by VORO_VARIANTS. Each variant record
//     is declared as in (a) and its name is the variant's name; one without
//     fields is a unit variant (VORO_UNIT).
//
//       struct Typist {
//         VORO_UNIT(User);
//         VORO_UNIT(Voro);
//         struct Agent {
//           std::optional<SessionId> session;
//           VORO_RECORD(Agent) { v(session); }  // one unnamed value
//         };
//         VORO_VARIANTS(Typist, User, Voro, Agent);
//       };
//
//     Use: Typist t = Typist::Agent{id}; t.is<Typist::User>();
//     if (auto* a = t.get_if<Typist::Agent>()) ...; t.index();
//     t.visit([](const auto& variant) { ... }) (every call gives one type);
//     switch (t.index()) with case Typist::Alternatives::index_of<Typist::Agent>.
//     A default-made value holds the first variant.
//     Wire: the position, then the variant's fields. JSON: a unit variant is
//     its name ("User"); any other is {"Name": payload}, the payload being the
//     object of named fields ({"TurnDone": {"message": null}}), the one
//     unnamed value ({"Agent": null}) or the array of several. The reader
//     refuses a bare name for a variant with data, and reads a payload by
//     the rules of (a), so {"TurnDone": {}} reads when its fields are
//     optional. Debug: the variant's record (TurnDone { message: None }, User).
//     A variant record may name itself differently in JSON, and give the
//     reader one more (older) name; debug texts keep the C++ name:
//
//       static constexpr std::string_view voro_json_name = "latest";
//       static constexpr std::string_view voro_json_alias = "Captain";
//
//     Enumerations of hundreds of variants (the messages) are fine: the
//     storage (proto::OneOf) and the codec work through one small table per
//     variant, never through std::variant.
//
// (d) JSON names: the string in v("name", member) is the name, whatever the
//     member is called, so a name that is a C++ keyword or clashes is simply
//     v("default", default_). Enumeration names: voro_json_names in (b).
//     A record whose debug text must differ from its fields (to hide a secret)
//     gives itself `void voro_debug(proto::DebugWriter& d) const`, written
//     with the DebugWriter calls (begin_struct, field, quoted, atom, ...).
//
// (e) Compiling and testing. Every record and enumeration with data declared
//     at namespace scope gets two lines at global scope, with its qualified
//     name: after its declaration in the header
//
//       VORO_EXTERN_CODEC(proto::SessionInfo);
//
//     and in its module's .cpp, after #include "core/proto/codec.h",
//
//       VORO_CODEC(proto::SessionInfo);
//
//     Its codec is then compiled once, there, and any file can call the
//     functions above on it with only the header. Variant records nested in
//     an enumeration and VORO_ENUM enums need neither line. To encode a
//     container of records directly (a std::vector<SessionInfo>), include
//     core/proto/codec.h where you do it.
//     Tests: compile the type's subject once in your module's subjects unit
//     (VORO_SUBJECT) and add it to an INSTANTIATE_TEST_SUITE_P list of your
//     test file, as core/tests/proto_checks.h shows; that runs binary and
//     JSON round trips of samples generated from the declaration, and random
//     and mutated bytes and JSON through the decoders. Write golden-byte and
//     JSON-text tests by hand only for the examples a format fixes.
//
// Rules: fields and variants never change order or type without a new
// protocol version (proto::kProtocolVersion); records are plain values,
// copied deeply, with no invariants the codec could break.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/json.h"
#include "core/proto/debug.h"
#include "core/proto/one_of.h"
#include "core/result.h"
#include "core/wire.h"

// Opens the field list of a record: VORO_RECORD(Name) { v("a", a); ... }
#define VORO_RECORD(Type)                                     \
  static constexpr std::string_view voro_name = #Type;         \
  friend bool operator==(const Type&, const Type&) = default; \
  template <class VoroVisitor>                                \
  void fields([[maybe_unused]] VoroVisitor& v)

// A record without fields: a unit variant, or an empty message.
#define VORO_UNIT(Type) \
  struct Type {         \
    VORO_RECORD(Type) {} \
  }

// Closes an enumeration with data: VORO_VARIANTS(Name, First, Second, ...).
#define VORO_VARIANTS(Type, ...)                                          \
  static constexpr std::string_view voro_name = #Type;                    \
  using Alternatives = ::proto::OneOf<__VA_ARGS__>;                       \
  Alternatives value;                                                     \
  Type() = default;                                                       \
  template <class VoroAlt>                                                \
    requires(Alternatives::template holds<VoroAlt>)                       \
  Type(VoroAlt alt) : value(std::move(alt)) {}                            \
  template <class VoroAlt>                                                \
  bool is() const {                                                       \
    return value.template is<VoroAlt>();                                  \
  }                                                                       \
  template <class VoroAlt>                                                \
  const VoroAlt* get_if() const {                                         \
    return value.template get_if<VoroAlt>();                              \
  }                                                                       \
  template <class VoroAlt>                                                \
  VoroAlt* get_if() {                                                     \
    return value.template get_if<VoroAlt>();                              \
  }                                                                       \
  std::size_t index() const { return value.index(); }                    \
  template <class VoroFn>                                                 \
  decltype(auto) visit(VoroFn&& fn) const {                               \
    return value.visit(fn);                                               \
  }                                                                       \
  template <class VoroFn>                                                 \
  decltype(auto) visit(VoroFn&& fn) {                                     \
    return value.visit(fn);                                               \
  }                                                                       \
  friend bool operator==(const Type&, const Type&) = default

// Declares an enumeration without data and its names, at namespace scope.
#define VORO_ENUM(Type, ...)                          \
  enum class Type : std::uint8_t { __VA_ARGS__ };     \
  constexpr ::proto::EnumSpelling voro_enum(Type) {   \
    return {#Type, #__VA_ARGS__};                     \
  }                                                   \
  static_assert(true)

#define VORO_CODEC_FUNCTIONS(prefix, T)                                                       \
  prefix struct proto::Codec<T>;                                                              \
  prefix Result<wire::Bytes> wire::encode<T>(const T&);                                       \
  prefix Result<T> wire::decode<T>(std::span<const std::uint8_t>);                            \
  prefix Status proto::to_json<T>(const T&, nlohmann::ordered_json&);                         \
  prefix Result<std::string> proto::to_json_text<T>(const T&, json::Layout);                  \
  prefix Result<T> proto::from_json<T>(const nlohmann::ordered_json&);                        \
  prefix Result<T> proto::from_json_text<T>(std::string_view);                                \
  prefix std::string proto::debug_text<T>(const T&, proto::DebugForm)

// In the header, at global scope: the codec of T is compiled elsewhere.
#define VORO_EXTERN_CODEC(T) VORO_CODEC_FUNCTIONS(extern template, T)
// In the module's .cpp, at global scope, after core/proto/codec.h: compile it here.
#define VORO_CODEC(T) VORO_CODEC_FUNCTIONS(template, T)

namespace proto {

// Options of one field, the third argument of v(name, field, options).
struct FieldOptions {
  bool or_default = false;  // JSON: the key may be missing; the field keeps its default
  bool key_required = false;  // JSON: the key of a std::optional must be there (null reads absent)
};
inline constexpr FieldOptions or_default{true};
inline constexpr FieldOptions key_required{false, true};

// What VORO_ENUM records about an enumeration: its name and the text of its variant list.
struct EnumSpelling {
  std::string_view name;
  std::string_view list;
};

template <class E>
struct EnumAlias {
  std::string_view name;
  E value;
};

// Rust's (): no bytes on the wire, null in JSON, "()" in debug texts.
struct Unit {
  friend bool operator==(const Unit&, const Unit&) = default;
};

// A success-or-error value: 00 and the value, or 01 and the error text.
// JSON {"Ok": value} or {"Err": "text"}; debug Ok(value) or Err("text").
template <class T>
class Outcome {
 public:
  Outcome() = default;
  static Outcome success(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
  static Outcome failure(std::string text) { return Outcome(std::in_place_index<1>, std::move(text)); }

  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_); }

  friend bool operator==(const Outcome&, const Outcome&) = default;

 private:
  template <std::size_t I, class U>
  Outcome(std::in_place_index_t<I> i, U&& u) : v_(i, std::forward<U>(u)) {}
  std::variant<T, std::string> v_;
};

// A value held through an owning pointer, written as the value itself; copies
// are deep. It always holds a value (a default-made T at first); a moved-from
// Box may only be assigned to or destroyed.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

// The codec of one record or enumeration with data. Declared here, defined
// in core/proto/codec.h, compiled once per type by VORO_CODEC.
template <class T>
struct Codec {
  static void encode(wire::Writer& w, const T& value);
  static void decode(wire::Reader& r, T& value);
  static void write_json(json::Writer& w, const T& value);
  static void read_json(json::Reader& r, T& value);
  static void debug(DebugWriter& d, const T& value);
};

// The JSON value of `value` in `out`; fails only on a path that is not valid
// UTF-8 ("path contains invalid UTF-8 characters").
template <class T>
Status to_json(const T& value, nlohmann::ordered_json& out);
// The JSON text of `value`.
template <class T>
Result<std::string> to_json_text(const T& value, json::Layout layout = json::Layout::Compact);
// The value read from a JSON value, or the reader's error.
template <class T>
Result<T> from_json(const nlohmann::ordered_json& value);
// The value read from JSON text, or the error with its line and column.
template <class T>
Result<T> from_json_text(std::string_view text);
// The debug text of `value`.
template <class T>
std::string debug_text(const T& value, DebugForm form = DebugForm::OneLine);

namespace detail {

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

constexpr std::size_t count_names(std::string_view list) {
  std::size_t n = 1;
  for (char c : list) n += c == ',';
  return n;
}

template <std::size_t N>
consteval std::array<std::string_view, N> split_names(std::string_view list) {
  std::array<std::string_view, N> out{};
  std::size_t i = 0, start = 0;
  for (std::size_t p = 0; p <= list.size(); ++p) {
    if (p < list.size() && list[p] != ',') continue;
    out[i] = trim(list.substr(start, p - start));
    // Only plain names: no empty entries, no "= value" (the wire index is the position).
    if (out[i].empty() || out[i].find('=') != std::string_view::npos) throw "VORO_ENUM takes plain names";
    ++i;
    start = p + 1;
  }
  return out;
}

}  // namespace detail

// The declared names of a VORO_ENUM enumeration, in wire order.
template <class E>
inline constexpr auto enum_names = detail::split_names<detail::count_names(voro_enum(E{}).list)>(voro_enum(E{}).list);

template <class E>
inline constexpr std::size_t enum_count = enum_names<E>.size();

// The declared name of `value` ("" past the last variant).
template <class E>
constexpr std::string_view enum_name(E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < enum_count<E> ? enum_names<E>[i] : std::string_view();
}

}  // namespace proto
