// core/proto/codec.h: the generic codec behind core/proto/record.h: how each
// kind of value is written to and read from the wire, JSON and debug texts.
// Include it only in .cpp files: where VORO_CODEC(T) compiles a record's
// codec, or where a container of records (std::vector<SessionInfo>) is
// encoded directly. Headers include record.h.
//
// Records and enumerations with data go through reflection (reflect.h): their
// codecs here are a few lines each, and the rules live in codec.cpp.
#pragma once

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "core/proto/debug.h"
#include "core/proto/ids.h"
#include "core/proto/record.h"
#include "core/proto/reflect.h"
#include "core/utf8.h"
#include "core/wire.h"

namespace proto::detail {

// --- What kind of type is T ---

template <class T> inline constexpr bool is_optional = false;
// These flags match the exact standard form only. A std::map with its own comparator, for
// instance, is not is_map and, having no other branch, ends at the static_assert of the value
// functions.
template <class T> inline constexpr bool is_optional<std::optional<T>> = true;
template <class T> inline constexpr bool is_vector = false;
template <class T> inline constexpr bool is_vector<std::vector<T>> = true;
template <class T> inline constexpr bool is_map = false;
template <class K, class V> inline constexpr bool is_map<std::map<K, V>> = true;
template <class T> inline constexpr bool is_pair = false;
template <class A, class B> inline constexpr bool is_pair<std::pair<A, B>> = true;
template <class T> inline constexpr bool is_tuple = false;
template <class... A> inline constexpr bool is_tuple<std::tuple<A...>> = true;
template <class T> inline constexpr bool is_array = false;
template <class T, std::size_t N> inline constexpr bool is_array<std::array<T, N>> = true;
template <class T> inline constexpr bool is_outcome = false;
template <class T> inline constexpr bool is_outcome<Outcome<T>> = true;
template <class T> inline constexpr bool is_box = false;
template <class T> inline constexpr bool is_box<Box<T>> = true;

// Both kinds carry a voro_name, so Record has to exclude Tagged explicitly; otherwise an
// enumeration with data would satisfy both concepts.
template <class T>
concept Tagged = requires { typename T::Alternatives; T::voro_name; };
template <class T>
concept Record = requires { T::voro_name; } && !Tagged<T>;
// Needs a voro_enum function found through the enumeration's namespace, so a plain C++ enum
// without one has no codec.
template <class T>
concept PlainEnum = std::is_enum_v<T> && requires { voro_enum(T{}); };
// True for Uuid itself as well as for types derived from it. Only those with a voro_id_name show a
// name in debug texts.
template <class T>
concept Identifier = std::is_base_of_v<Uuid, T>;

// Depends on T so that the static_assert in a final else fires only when that branch is
// instantiated, not when the template is first parsed.
template <class T>
inline constexpr bool always_false = false;

// --- Reflection ---

template <class T>
void encode_value(wire::Writer& w, const T& v);
// The five value functions are declared before ErasedOps because its calls must find them by
// ordinary lookup: for a std::string or an integer, argument-dependent lookup would not search
// this namespace.
template <class T>
void decode_value(wire::Reader& r, T& v);
template <class T>
void write_json_value(json::Writer& w, const T& v);
template <class T>
void read_json_value(json::Reader& r, T& v);
template <class T>
void debug_value(DebugWriter& d, const T& v);

// Gives each field type functions of one common signature, so that codec.cpp can handle any record
// without templates. The pointer must be to an object of exactly type F, since the cast back is
// unchecked.
template <class F>
struct ErasedOps {
  static void encode(wire::Writer& w, const void* p) { encode_value(w, *static_cast<const F*>(p)); }
  static void decode(wire::Reader& r, void* p) { decode_value(r, *static_cast<F*>(p)); }
  static void write_json(json::Writer& w, const void* p) { write_json_value(w, *static_cast<const F*>(p)); }
  static void read_json(json::Reader& r, void* p) { read_json_value(r, *static_cast<F*>(p)); }
  static void debug(DebugWriter& d, const void* p) { debug_value(d, *static_cast<const F*>(p)); }
};

// One constant table per field type, shared by all fields of that type. The last entry records
// whether F is an optional, which lets the JSON reader accept a missing key.
template <class F>
inline constexpr TypeOps type_ops{&ErasedOps<F>::encode, &ErasedOps<F>::decode, &ErasedOps<F>::write_json,
                                  &ErasedOps<F>::read_json, &ErasedOps<F>::debug, is_optional<F>};

// The visitor every record's fields() is run with.
struct Reflector {
  // Filled in the order in which fields() visits the members. That order becomes the wire order
  // and the order of the JSON array form.
  FieldList& out;
  template <class F>
  void operator()(std::string_view name, F& field, FieldOptions o = {}) {
    // Stores the address of the member, not its value, so the list is valid only while the record
    // stays alive and in place.
    out.push({name, &type_ops<F>, &field, o.or_default, o.key_required});
  }
  template <class F>
  void operator()(F& field) {
    // The empty name marks the field as positional, and shape_of chooses the newtype or tuple form
    // by it.
    out.push({{}, &type_ops<F>, &field, false});
  }
};

// Takes a const record for the sake of the writers, but the listed pointers are mutable. Decoding
// and JSON reading write through them, so they must pass an object that is not itself const.
template <class R>
void reflect(const R& rec, FieldList& out) {
  Reflector r{out};
  const_cast<R&>(rec).fields(r);  // one fields() serves every direction; writers only read
}

// --- Enumerations ---

template <class E>
constexpr auto json_names() {
  // Uses the enumeration's voro_json_names where there is one, as for auth::SessionKind ("mac",
  // "web", "phone"), and otherwise its own enum_names, as for cloud::CloudState.
  if constexpr (requires { voro_json_names(E{}); }) {
    constexpr auto names = voro_json_names(E{});
    // Checks only the number of names. They must also stand in the order of the enumerators,
    // because the writer picks a name by the enumerator's value.
    static_assert(names.size() == enum_count<E>, "voro_json_names must name every variant");
    return names;
  } else {
    return enum_names<E>;
  }
}

template <class E>
constexpr std::size_t alias_count() {
  // Zero without voro_enum_aliases, so accepted_names can size its array exactly for either case.
  if constexpr (requires { voro_enum_aliases(E{}); }) return voro_enum_aliases(E{}).size();
  else return 0;
}

// The names the JSON reader accepts, each variant's aliases right after it.
template <class E>
constexpr auto accepted_names() {
  std::array<std::pair<std::string_view, std::size_t>, enum_count<E> + alias_count<E>()> out{};
  constexpr auto names = json_names<E>();
  std::size_t n = 0;
  // With names "a" and "b" and an alias "x" for the first, the result is {"a",0}, {"x",0},
  // {"b",1}. The index, not the position in this array, identifies the variant.
  for (std::size_t i = 0; i < names.size(); ++i) {
    out[n++] = {names[i], i};
    if constexpr (alias_count<E>() > 0) {
      for (const auto& alias : voro_enum_aliases(E{}))
        if (static_cast<std::size_t>(alias.value) == i) out[n++] = {alias.name, i};
    }
  }
  return out;
}

// Tables built at compile time, one set per enumeration. `names` is indexed by enumerator value,
// so the enumerators must count up from 0 without gaps; `accepted` serves reading and `names`
// writing.
template <class E>
struct EnumTables {
  static constexpr auto names = json_names<E>();
  static constexpr auto accepted = accepted_names<E>();
  static constexpr EnumInfo info{names, accepted};
};

// --- Enumerations with data ---

template <class T, class A>
struct VariantAt {
  static void list(const void* whole, FieldList& out) {
    // Dereferences get_if without a test, so A must be the alternative now held. The codec ensures
    // this by choosing the table entry with value.index().
    reflect(*static_cast<const T*>(whole)->value.template get_if<A>(), out);
  }
  // Destroys the held alternative, default-constructs an A and lists its fields, ready to be read
  // into.
  static void emplace(void* whole, FieldList& out) { reflect(static_cast<T*>(whole)->value.template emplace<A>(), out); }
  // Null when A has no voro_debug, which debug_variant takes as the sign to list the fields
  // instead. The unary plus turns the captureless lambda into a plain function pointer.
  static constexpr void (*debug)(DebugWriter&, const void*) = [] {
    if constexpr (requires(const A& a, DebugWriter& d) { a.voro_debug(d); }) {
      return +[](DebugWriter& d, const void* whole) {
        static_cast<const T*>(whole)->value.template get_if<A>()->voro_debug(d);
      };
    } else {
      return static_cast<void (*)(DebugWriter&, const void*)>(nullptr);
    }
  }();
};

// A variant may set its own JSON name; the debug text still uses voro_name.
template <class A>
constexpr std::string_view variant_json_name() {
  if constexpr (requires { A::voro_json_name; }) return A::voro_json_name;
  else return A::voro_name;
}

// An empty text means no alias, and read_variant_json relies on that.
template <class A>
constexpr std::string_view variant_alias() {
  if constexpr (requires { A::voro_json_alias; }) return A::voro_json_alias;
  else return {};
}

// The operations of variant A of T.
template <class T, class A>
constexpr VariantOps variant_ops() {
  return VariantOps{A::voro_name,           variant_json_name<A>(),     variant_alias<A>(),
                    &VariantAt<T, A>::list, &VariantAt<T, A>::emplace, VariantAt<T, A>::debug};
}

// Left undefined, so that a type whose Alternatives is not a OneOf list fails to compile when its
// tables are used.
template <class T, class Alts = typename T::Alternatives>
struct VariantTables;
template <class T, class... A>
struct VariantTables<T, OneOf<A...>> {
  // Expanded in the order of the OneOf list, so that a position here equals value.index() and the
  // index on the wire.
  static constexpr std::array<VariantOps, sizeof...(A)> variants{variant_ops<T, A>()...};
  static constexpr VariantsInfo info{T::voro_name, variants};
};

// --- The value functions, one branch per kind of type ---

inline constexpr std::string_view kBadPath = "path contains invalid UTF-8 characters";

// Decodes `n` elements with add(); stops at the first failure. An element type
// that takes no bytes could otherwise spin through a peer's huge count.
template <class Add>
void decode_elements(wire::Reader& r, std::uint64_t n, Add&& add) {
  // `n` comes from the input and cannot be trusted. Elements that take bytes run out of input, but
  // a list of Unit would not: a count of 1000000 is refused after its first element, while one of
  // 65536 or less runs to its end.
  for (std::uint64_t i = 0; i < n && !r.failed(); ++i) {
    const std::size_t before = r.position();
    add();
    if (r.position() == before && n > (1u << 16)) r.fail(wire::WireError::DecodeRefused);
  }
}

// Picks one branch at compile time by exact type. Nothing written describes the type, so
// decode_value must mirror each branch step for step, and a type without a branch does not
// compile.
template <class T>
void encode_value(wire::Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) w.boolean(v);
  else if constexpr (std::is_same_v<T, std::uint8_t>) w.u8(v);
  else if constexpr (std::is_same_v<T, std::uint16_t>) w.u16(v);
  else if constexpr (std::is_same_v<T, std::uint32_t>) w.u32(v);
  else if constexpr (std::is_same_v<T, std::uint64_t>) w.u64(v);
  else if constexpr (std::is_same_v<T, std::int32_t>) w.i32(v);
  else if constexpr (std::is_same_v<T, std::int64_t>) w.i64(v);
  else if constexpr (std::is_same_v<T, float>) w.f32(v);
  else if constexpr (std::is_same_v<T, double>) w.f64(v);
  else if constexpr (std::is_same_v<T, std::string>) w.text(v);
  else if constexpr (std::is_same_v<T, std::filesystem::path>) w.path(v.native());
  else if constexpr (std::is_same_v<T, Unit>) {}
  else if constexpr (std::is_same_v<T, wire::Bytes>) w.bytes(v);
  else if constexpr (Identifier<T>) w.id(v.bytes);
  else if constexpr (is_optional<T>) {
    // A presence flag comes first, and the value follows only when there is one.
    w.option(v.has_value());
    if (v) encode_value(w, *v);
  } else if constexpr (is_vector<T>) {
    w.count(v.size());
    // Names the element type instead of deducing it, so that a std::vector<bool> whose iterator
    // yields a proxy is still encoded as bool.
    for (const auto& e : v) encode_value<typename T::value_type>(w, e);
  } else if constexpr (is_map<T>) {
    // std::map iterates in key order, so equal maps give the same bytes however they were filled.
    w.count(v.size());
    for (const auto& [k, x] : v) {
      encode_value(w, k);
      encode_value(w, x);
    }
  } else if constexpr (is_pair<T>) {
    encode_value(w, v.first);
    encode_value(w, v.second);
  } else if constexpr (is_tuple<T> || is_array<T>) {
    // The number of elements is part of the type, so no count is written.
    std::apply([&](const auto&... e) { (encode_value(w, e), ...); }, v);
  } else if constexpr (is_outcome<T>) {
    // 0 stands for success and 1 for failure; a failure carries only its text.
    w.index(v.ok() ? 0 : 1);
    if (v.ok()) encode_value(w, v.value());
    else w.text(v.error());
  } else if constexpr (is_box<T>) encode_value(w, *v);
  else if constexpr (PlainEnum<T>) w.index(static_cast<std::uint32_t>(v));
  else if constexpr (Tagged<T> || Record<T>) Codec<T>::encode(w, v);
  else static_assert(always_false<T>, "this type has no wire form");
}

template <class T>
void decode_value(wire::Reader& r, T& v) {
  if constexpr (std::is_same_v<T, bool>) v = r.boolean();
  else if constexpr (std::is_same_v<T, std::uint8_t>) v = r.u8();
  else if constexpr (std::is_same_v<T, std::uint16_t>) v = r.u16();
  else if constexpr (std::is_same_v<T, std::uint32_t>) v = r.u32();
  else if constexpr (std::is_same_v<T, std::uint64_t>) v = r.u64();
  else if constexpr (std::is_same_v<T, std::int32_t>) v = r.i32();
  else if constexpr (std::is_same_v<T, std::int64_t>) v = r.i64();
  else if constexpr (std::is_same_v<T, float>) v = r.f32();
  else if constexpr (std::is_same_v<T, double>) v = r.f64();
  else if constexpr (std::is_same_v<T, std::string>) v = r.text();
  else if constexpr (std::is_same_v<T, std::filesystem::path>) v = std::filesystem::path(r.path());
  else if constexpr (std::is_same_v<T, Unit>) {}
  else if constexpr (std::is_same_v<T, wire::Bytes>) v = r.bytes();
  else if constexpr (Identifier<T>) v.bytes = r.id();
  else if constexpr (is_optional<T>) {
    if (r.option()) {
      // Makes a default value to decode into, replacing whatever the optional held.
      v.emplace();
      decode_value(r, *v);
    } else {
      v.reset();
    }
  } else if constexpr (is_vector<T>) {
    using E = typename T::value_type;
    const std::uint64_t n = r.count();
    v.clear();
    // The reader decides how much to reserve from the count and the element size, so a huge count
    // in a short input is not taken at its word.
    v.reserve(r.reservation(n, sizeof(E)));
    decode_elements(r, n, [&] {
      // Decoded apart and added only on success, so a half-read element never enters the vector.
      // The element type must therefore be default-constructible.
      E e{};
      decode_value(r, e);
      if (!r.failed()) v.push_back(std::move(e));
    });
  } else if constexpr (is_map<T>) {
    const std::uint64_t n = r.count();
    v.clear();
    decode_elements(r, n, [&] {
      typename T::key_type k{};
      typename T::mapped_type x{};
      // Key before value, as encode_value writes them.
      decode_value(r, k);
      decode_value(r, x);
      // A repeated key replaces the earlier entry.
      if (!r.failed()) v.insert_or_assign(std::move(k), std::move(x));
    });
  } else if constexpr (is_pair<T>) {
    decode_value(r, v.first);
    decode_value(r, v.second);
  } else if constexpr (is_tuple<T> || is_array<T>) {
    std::apply([&](auto&... e) { (decode_value(r, e), ...); }, v);
  } else if constexpr (is_outcome<T>) {
    // On success a default value is put in place first, because v.value() needs something to
    // decode into. The failure check in the other branch keeps a refused index from being read as
    // an error text.
    if (r.index(2) == 0) {
      v = T::success({});
      decode_value(r, v.value());
    } else if (!r.failed()) {
      v = T::failure(r.text());
    }
  } else if constexpr (is_box<T>) decode_value(r, *v);
  else if constexpr (PlainEnum<T>) v = static_cast<T>(r.index(static_cast<std::uint32_t>(enum_count<T>)));
  else if constexpr (Tagged<T> || Record<T>) Codec<T>::decode(r, v);
  else static_assert(always_false<T>, "this type has no wire form");
}

// A map key as JSON object keys spell it.
template <class K>
std::string key_text(const K& k) {
  // JSON object keys can only be strings, so each key type needs a text form that parse_key can
  // turn back: the integer 42 becomes "42", and an enumerator its JSON name.
  if constexpr (std::is_same_v<K, std::string>) return k;
  else if constexpr (std::is_same_v<K, std::filesystem::path>) return k.native();
  else if constexpr (std::is_integral_v<K>) return std::to_string(k);
  else if constexpr (Identifier<K>) return k.text();
  else if constexpr (PlainEnum<K>) return std::string(EnumTables<K>::names[static_cast<std::size_t>(k)]);
  else static_assert(always_false<K>, "JSON map keys are texts, integers, identifiers or enumerations");
}

// The reverse of key_text. Returns false for a text that is no K, which the map reader reports
// through bad_map_key.
template <class K>
bool parse_key(std::string_view text, K& k) {
  if constexpr (std::is_same_v<K, std::string>) k = std::string(text);
  else if constexpr (std::is_same_v<K, std::filesystem::path>) k = std::filesystem::path(std::string(text));
  else if constexpr (std::is_integral_v<K>) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), k);
    // The whole text must be used up: "12x" stops early, an empty text has no digits, and "300" is
    // out of range for a std::uint8_t; all three are refused.
    return ec == std::errc() && end == text.data() + text.size();
  } else if constexpr (Identifier<K>) {
    auto id = Uuid::parse(text);
    if (!id) return false;
    // Assigns only the Uuid part, since K may be a type derived from it.
    static_cast<Uuid&>(k) = *id;
  } else if constexpr (PlainEnum<K>) {
    // Searches the accepted names, so aliases work as map keys too, although key_text writes only
    // the main name.
    for (auto [name, i] : EnumTables<K>::accepted)
      if (name == text) {
        k = static_cast<K>(i);
        return true;
      }
    return false;
  }
  return true;
}

// Integers and floats read from JSON (in codec.cpp, one per width).
void read_json_number(json::Reader& r, std::uint8_t& v);
void read_json_number(json::Reader& r, std::uint16_t& v);
void read_json_number(json::Reader& r, std::uint32_t& v);
void read_json_number(json::Reader& r, std::uint64_t& v);
void read_json_number(json::Reader& r, std::int32_t& v);
void read_json_number(json::Reader& r, std::int64_t& v);
void read_json_number(json::Reader& r, float& v);
void read_json_number(json::Reader& r, double& v);
// Texts, paths, booleans, identifiers, unit: the token at the cursor or a type error.
void read_json_scalar(json::Reader& r, bool& v);
void read_json_scalar(json::Reader& r, std::string& v);
void read_json_scalar(json::Reader& r, std::filesystem::path& v);
void read_json_scalar(json::Reader& r, Uuid& v);
void read_json_scalar(json::Reader& r, Unit& v);
// Fails the writer with kBadPath when the path is not valid UTF-8.
void write_json_path(json::Writer& w, const std::filesystem::path& p);

// Moves into the array or object at the cursor, or fails with `expected`.
bool begin_json(json::Reader& r, json::TokenKind kind, std::string_view expected);
// True (and past it) at the array's or object's end, or after a failure.
bool at_json_end(json::Reader& r, json::TokenKind end);
// A fixed group of `n` values: a JSON array of exactly n elements.
bool begin_json_fixed(json::Reader& r, std::size_t n, bool tuple);
// Quotes the key at the cursor, so it must be called before moving past that key.
void bad_map_key(json::Reader& r);
// {"Ok": value} or {"Err": text}: true for Ok, false for Err, none after failing.
std::optional<bool> begin_json_outcome(json::Reader& r);
void end_json_object(json::Reader& r);

template <class T>
void write_json_value(json::Writer& w, const T& v) {
  // bool has to come first: it counts as an unsigned integral type and would otherwise be written
  // as a number by the next branch.
  if constexpr (std::is_same_v<T, bool>) w.boolean(v);
  else if constexpr (std::is_unsigned_v<T> && std::is_integral_v<T>) w.u64(v);
  else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) w.i64(v);
  else if constexpr (std::is_same_v<T, float>) w.f32(v);
  else if constexpr (std::is_same_v<T, double>) w.f64(v);
  else if constexpr (std::is_same_v<T, std::string>) w.string(v);
  else if constexpr (std::is_same_v<T, std::filesystem::path>) write_json_path(w, v);
  else if constexpr (std::is_same_v<T, Unit>) w.null();
  else if constexpr (Identifier<T>) w.string(v.text());
  else if constexpr (is_optional<T>) {
    // Adds no wrapper, so an optional that holds an empty optional also becomes null and reads
    // back as plainly empty. The wire form keeps the two apart.
    if (v) write_json_value(w, *v);
    else w.null();
  } else if constexpr (is_vector<T>) {
    w.begin_array();
    for (const auto& e : v) write_json_value<typename T::value_type>(w, e);
    w.end_array();
  } else if constexpr (is_map<T>) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(key_text(k));
      write_json_value(w, x);
    }
    w.end_object();
  } else if constexpr (is_pair<T> || is_tuple<T> || is_array<T>) {
    // Fixed groups are arrays: an entry of CloudAccount::month with Chat and 5 millionths is
    // written as ["chat",5].
    w.begin_array();
    std::apply([&](const auto&... e) { (write_json_value(w, e), ...); }, v);
    w.end_array();
  } else if constexpr (is_outcome<T>) {
    w.begin_object();
    w.key(v.ok() ? "Ok" : "Err");
    if (v.ok()) write_json_value(w, v.value());
    else w.string(v.error());
    w.end_object();
  } else if constexpr (is_box<T>) write_json_value(w, *v);
  else if constexpr (PlainEnum<T>) w.string(EnumTables<T>::names[static_cast<std::size_t>(v)]);
  else if constexpr (Tagged<T> || Record<T>) Codec<T>::write_json(w, v);
  else static_assert(always_false<T>, "this type has no JSON form");
}

template <class T>
void read_json_value(json::Reader& r, T& v) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path> ||
                std::is_same_v<T, Unit>) {
    read_json_scalar(r, v);
  } else if constexpr (std::is_arithmetic_v<T>) {
    // Only numbers are left here, as bool, which is arithmetic too, was taken by the branch above.
    read_json_number(r, v);
  } else if constexpr (Identifier<T>) {
    read_json_scalar(r, static_cast<Uuid&>(v));
  } else if constexpr (is_optional<T>) {
    // Null is tested before anything else, so the inner type never sees it.
    if (r.peek().kind == json::TokenKind::Null) {
      v.reset();
      r.next();
    } else {
      v.emplace();
      read_json_value(r, *v);
    }
  } else if constexpr (is_vector<T>) {
    // Cleared before the type check, so that a failed read does not leave the earlier elements
    // behind.
    v.clear();
    if (!begin_json(r, json::TokenKind::Array, "a sequence")) return;
    // at_json_end also steps over the closing bracket, so nothing is left to do after the loop.
    while (!at_json_end(r, json::TokenKind::EndArray)) {
      typename T::value_type e{};
      read_json_value(r, e);
      if (!r.failed()) v.push_back(std::move(e));
    }
  } else if constexpr (is_map<T>) {
    v.clear();
    if (!begin_json(r, json::TokenKind::Object, "a map")) return;
    while (!at_json_end(r, json::TokenKind::EndObject)) {
      typename T::key_type k{};
      // The cursor is on a key here. It is parsed before next(), which moves on to the value.
      if (!parse_key(r.peek().text, k)) return bad_map_key(r);
      r.next();
      typename T::mapped_type x{};
      read_json_value(r, x);
      // A repeated key keeps its last value, whereas a repeated field of a record is an error.
      if (!r.failed()) v.insert_or_assign(std::move(k), std::move(x));
    }
  } else if constexpr (is_pair<T> || is_tuple<T> || is_array<T>) {
    if (!begin_json_fixed(r, std::tuple_size_v<T>, !is_array<T>)) return;
    // The fold runs left to right and skips the remaining elements after a failure. Both arms of
    // the conditional are void so that it compiles.
    std::apply([&](auto&... e) { ((r.failed() ? void() : read_json_value(r, e)), ...); }, v);
    if (!r.failed()) r.next();
  } else if constexpr (is_outcome<T>) {
    const std::optional<bool> ok = begin_json_outcome(r);
    if (!ok) return;
    if (*ok) {
      v = T::success({});
      read_json_value(r, v.value());
    } else {
      std::string text;
      // Read into a local text first, because failure() builds the whole outcome from it.
      read_json_value(r, text);
      v = T::failure(std::move(text));
    }
    end_json_object(r);
  } else if constexpr (is_box<T>) {
    read_json_value(r, *v);
  } else if constexpr (PlainEnum<T>) {
    // On an unknown name or a wrong type, `v` keeps its value and the reader holds the error.
    if (auto i = read_enum_json(r, EnumTables<T>::info)) v = static_cast<T>(*i);
  } else if constexpr (Tagged<T> || Record<T>) {
    Codec<T>::read_json(r, v);
  } else {
    static_assert(always_false<T>, "this type has no JSON form");
  }
}

// Floats as Rust prints them: 1.0, 0.1, 1e16, 1e-5, NaN, inf.
std::string float_debug(double v, bool single);

template <class T>
void debug_value(DebugWriter& d, const T& v) {
  // Tested before the integral branch, which would print true as 1.
  if constexpr (std::is_same_v<T, bool>) d.atom(v ? "true" : "false");
  else if constexpr (std::is_integral_v<T>) d.atom(std::to_string(v));
  else if constexpr (std::is_floating_point_v<T>) d.atom(float_debug(v, std::is_same_v<T, float>));
  else if constexpr (std::is_same_v<T, std::string>) d.quoted(v);
  else if constexpr (std::is_same_v<T, std::filesystem::path>) d.quoted(v.native());
  else if constexpr (std::is_same_v<T, Unit>) d.atom("()");
  else if constexpr (Identifier<T>) {
    // An identifier type with a name shows it around the text, and a bare Uuid shows just the
    // text.
    if constexpr (requires { T::voro_id_name; }) {
      d.begin_tuple(T::voro_id_name);
      d.element();
      d.atom(v.text());
      d.end_tuple();
    } else {
      d.atom(v.text());
    }
  } else if constexpr (is_optional<T>) {
    // Unlike the JSON form, this keeps the levels of nested optionals visible: Some(None) differs
    // from None.
    if (!v) return d.atom("None");
    d.begin_tuple("Some");
    d.element();
    debug_value(d, *v);
    d.end_tuple();
  } else if constexpr (is_vector<T> || is_array<T>) {
    d.begin_list();
    for (const auto& e : v) {
      d.item();
      debug_value<typename T::value_type>(d, e);
    }
    d.end_list();
  } else if constexpr (is_map<T>) {
    d.begin_map();
    for (const auto& [k, x] : v) {
      d.key();
      debug_value(d, k);
      d.value();
      debug_value(d, x);
    }
    d.end_map();
  } else if constexpr (is_pair<T> || is_tuple<T>) {
    d.begin_tuple("");
    std::apply([&](const auto&... e) { ((d.element(), debug_value(d, e)), ...); }, v);
    d.end_tuple();
  } else if constexpr (is_outcome<T>) {
    d.begin_tuple(v.ok() ? "Ok" : "Err");
    d.element();
    if (v.ok()) debug_value(d, v.value());
    else d.quoted(v.error());
    d.end_tuple();
  } else if constexpr (is_box<T>) debug_value(d, *v);
  else if constexpr (PlainEnum<T>) d.atom(enum_name(v));
  else if constexpr (Tagged<T> || Record<T>) Codec<T>::debug(d, v);
  else static_assert(always_false<T>, "this type has no debug text");
}

template <class T>
Result<T> read_whole(json::Reader& r) {
  // Starting from a value-initialized T gives absent fields their declared defaults: an
  // account::Me read without `usage_stats` has it true.
  T v{};
  if (!r.failed()) read_json_value(r, v);
  // A failure returns only the error; the partly filled value is dropped.
  if (r.failed()) return r.error();
  return v;
}

}  // namespace proto::detail

// --- The codec of one record or enumeration with data ---

template <class T>
void proto::Codec<T>::encode(wire::Writer& w, const T& v) {
  if constexpr (detail::Tagged<T>) {
    // Passes the whole object together with the index of its held alternative, and the table entry
    // at that index knows the type to cast back to.
    detail::encode_variant(w, detail::VariantTables<T>::info, v.value.index(), &v);
  } else {
    detail::FieldList fields;
    detail::reflect(v, fields);
    detail::encode_fields(w, fields);
  }
}

template <class T>
void proto::Codec<T>::decode(wire::Reader& r, T& v) {
  // Every record and variant passes through here, so nested values enter once per level. When
  // enter() refuses, nothing is decoded and leave() must not be called.
  if (!r.enter()) return;
  if constexpr (detail::Tagged<T>) {
    detail::decode_variant(r, detail::VariantTables<T>::info, &v);
  } else {
    detail::FieldList fields;
    detail::reflect(v, fields);
    detail::decode_fields(r, fields);
  }
  // Reached after a failed decode as well, since the calls above return normally, which keeps
  // enter() and leave() paired.
  r.leave();
}

template <class T>
void proto::Codec<T>::write_json(json::Writer& w, const T& v) {
  if constexpr (detail::Tagged<T>) {
    detail::write_variant_json(w, detail::VariantTables<T>::info, v.value.index(), &v);
  } else {
    detail::FieldList fields;
    detail::reflect(v, fields);
    detail::write_record_json(w, fields);
  }
}

template <class T>
void proto::Codec<T>::read_json(json::Reader& r, T& v) {
  if constexpr (detail::Tagged<T>) {
    detail::read_variant_json(r, detail::VariantTables<T>::info, &v);
  } else {
    detail::FieldList fields;
    // The list points at the members of `v`, so read_record_json fills them in place.
    detail::reflect(v, fields);
    detail::read_record_json(r, fields, {}, T::voro_name);
  }
}

template <class T>
void proto::Codec<T>::debug(DebugWriter& d, const T& v) {
  // Tested before the kind of type, so it holds for records and enumerations with data alike, at
  // any depth: a token inside cloud::AiCredential shows as Secret(***) because debug_value reaches
  // it through this function.
  if constexpr (requires { v.voro_debug(d); }) {
    v.voro_debug(d);  // a record that masks or reshapes its own text (see record.h)
  } else if constexpr (detail::Tagged<T>) {
    detail::debug_variant(d, detail::VariantTables<T>::info, v.value.index(), &v);
  } else {
    detail::FieldList fields;
    detail::reflect(v, fields);
    detail::debug_record(d, fields, T::voro_name);
  }
}

// --- The entry points declared in wire.h and record.h ---

template <class T>
Result<wire::Bytes> wire::encode(const T& value) {
  Writer w;
  proto::detail::encode_value(w, value);
  // Writing does not stop at an error, so the failure is checked once at the end, before the bytes
  // are taken.
  if (w.failed()) return error(*w.error());
  return w.take();
}

template <class T>
Result<T> wire::decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  // Needs a default-constructible T; on failure the partly decoded value is discarded and the
  // reader's error returned.
  T v{};
  proto::detail::decode_value(r, v);
  if (r.failed()) return error(*r.error());
  return v;
}

template <class T>
Status proto::to_json(const T& value, nlohmann::ordered_json& out) {
  json::Writer w;
  detail::write_json_value(w, value);
  // `out` gets its value through finish(), whose status also reports a failure met while writing,
  // such as a path that is not UTF-8.
  return w.finish(out);
}

template <class T>
Result<std::string> proto::to_json_text(const T& value, json::Layout layout) {
  json::Writer w(layout);
  detail::write_json_value(w, value);
  return w.text(layout);
}

template <class T>
Result<T> proto::from_json(const nlohmann::ordered_json& value) {
  json::Reader r = json::Reader::from_value(value);
  return detail::read_whole<T>(r);
}

template <class T>
Result<T> proto::from_json_text(std::string_view text) {
  auto r = json::Reader::from_text(text);
  // Creating the reader can already fail, and that error is passed on before any value is read.
  if (!r) return std::move(r).error();
  return detail::read_whole<T>(*r);
}

template <class T>
std::string proto::debug_text(const T& value, DebugForm form) {
  DebugWriter d(form);
  detail::debug_value(d, value);
  return d.take();
}
