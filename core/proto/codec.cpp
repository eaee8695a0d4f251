// The rules every record and enumeration follows, on reflected field lists.
#include "core/proto/codec.h"

#include <charconv>

namespace proto::detail {
namespace {

// How a record's fields read: named (an object), one unnamed value (that
// value), several unnamed values (an array), or none (a unit).
enum class Shape { Unit, Newtype, Tuple, Struct };

// The name of the first field decides for the whole record, so a record's fields must be all named
// or all unnamed. credits::Micros has one unnamed field and is a Newtype, so its JSON is the bare
// number.
Shape shape_of(const FieldList& fields) {
  if (fields.size() == 0) return Shape::Unit;
  if (!fields[0].name.empty()) return Shape::Struct;
  return fields.size() == 1 ? Shape::Newtype : Shape::Tuple;
}

// What a reader expected, for error texts: "struct Name", "tuple struct
// Name", "struct variant Enum::Name", ...
std::string naming(Shape shape, std::string_view owner, std::string_view name) {
  std::string s = shape == Shape::Struct ? "struct" : shape == Shape::Tuple ? "tuple" : "newtype";
  if (owner.empty()) return s + (shape == Shape::Struct ? " " : " struct ") + std::string(name);
  return s + " variant " + std::string(owner) + "::" + std::string(name);
}

// Goes through the field type's function table. `f.at` points into the record being filled, so the
// value lands there directly.
void read_field(json::Reader& r, const FieldRef& f) { f.ops->read_json(r, f.at); }

void read_struct_object(json::Reader& r, const FieldList& fields) {
  // One flag per field, in declaration order. It catches a repeated key during the loop and a
  // missing one after it.
  std::vector<bool> seen(fields.size());
  r.next();
  while (!r.failed() && r.peek().kind == json::TokenKind::Key) {
    const std::string& key = r.peek().text;
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != key) ++i;
    if (i == fields.size()) {  // unknown keys are skipped with their value
      r.next();
      r.skip_value();
      continue;
    }
    // A repeated known key is an error, while repeated unknown keys pass because they are skipped
    // before this test.
    if (seen[i]) return r.duplicate_field(key);
    seen[i] = true;
    r.next();
    read_field(r, fields[i]);
  }
  if (r.failed()) return;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldRef& f = fields[i];
    // A field may be absent if it is an optional or is marked or_default, and it then keeps the
    // value it had before the read. key_required overrides both: account::Caps accepts
    // {"day":null,"month":null} but fails on {"day":null}.
    if (!seen[i] && ((!f.ops->optional && !f.or_default) || f.key_required)) return r.missing_field(f.name);
  }
  r.next();
}

// The array form: the field values in order; only or_default fields may be
// left off the end.
void read_struct_array(json::Reader& r, const FieldList& fields, const std::string& expected) {
  // Taken before moving into the array, because the token at the cursor changes and the error for
  // too many elements needs the full count.
  const std::size_t given = r.peek().size;
  r.next();
  for (std::size_t i = 0; i < fields.size() && !r.failed(); ++i) {
    if (r.peek().kind == json::TokenKind::EndArray) {
      // Goes on instead of stopping, so that a later field without or_default still fails. An
      // account::Plan array of four values ends at field 4, `period_start`, and gives length 4
      // against "struct Plan with 6 elements". Optional fields get no leniency here, unlike in the
      // object form.
      if (fields[i].or_default) continue;
      return r.invalid_length(i, expected + " with " + std::to_string(fields.size()) +
                                     (fields.size() == 1 ? " element" : " elements"));
    }
    read_field(r, fields[i]);
  }
  if (r.failed()) return;
  if (r.peek().kind != json::TokenKind::EndArray) return r.invalid_length(given, "fewer elements in array");
  r.next();
}

// Needs a finite `v`; float_debug handles NaN and the infinities before calling it. `single`
// converts back to float first, so that the shortest digits are those of the float: 0.1f gives
// "0.1" and not the longer digits of its double value.
std::string float_text(double v, bool single) {
  char buf[64];
  const double a = std::fabs(v);
  // Zero is tested apart because it lies below the 1e-4 limit yet must print as "0.0". The upper
  // limit is exclusive: 1e16 itself takes the exponent form.
  const bool plain = a == 0 || (a >= 1e-4 && a < 1e16);
  const auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
  auto [end, ec] = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), format)
                          : std::to_chars(buf, buf + sizeof buf, v, format);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (plain) {
    // Fixed format writes 1.0 as "1", and the added ".0" keeps a float distinguishable from an
    // integer.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // to_chars writes "1e+16" and "1e-05"; Rust writes "1e16" and "1e-5".
  const auto e = s.find('e');
  std::string exp = s.substr(e + 1);
  const bool negative = exp[0] == '-';
  exp.erase(0, exp.find_first_not_of("+-"));
  // Drops leading zeros but keeps at least the last digit: "05" becomes "5", so 1.5e-7 ends up as
  // "1.5e-7" and not "1.5e-07".
  exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
  return s.substr(0, e) + "e" + (negative ? "-" : "") + exp;
}

template <class U>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<U, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<U, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<U, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<U, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<U, std::int32_t>) return "i32";
  else return "i64";
}

// Accepts a token of either signedness if its value fits U, and otherwise fails with the type's
// name. For a std::uint8_t, 255 is stored, 300 and -1 are invalid values, and 1.0 as a Float token
// is an invalid type. `v` is written only on success.
template <class U>
void read_integer(json::Reader& r, U& v) {
  const json::Token& t = r.peek();
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<U>::max());
  constexpr auto min = static_cast<std::int64_t>(std::numeric_limits<U>::min());
  if (t.kind == json::TokenKind::Uint) {
    if (t.uint_value > max) return r.invalid_value(int_name<U>());
    v = static_cast<U>(t.uint_value);
  } else if (t.kind == json::TokenKind::Int) {
    // The sign is tested before the cast to unsigned, since a negative number cast that way would
    // look huge and fail the upper limit even where U allows it.
    if (t.int_value < min || (t.int_value > 0 && static_cast<std::uint64_t>(t.int_value) > max))
      return r.invalid_value(int_name<U>());
    v = static_cast<U>(t.int_value);
  } else {
    return r.invalid_type(int_name<U>());
  }
  r.next();
}

// Integer tokens are accepted too, so a float field can be given as 1 as well as 1.0.
template <class F>
void read_float(json::Reader& r, F& v) {
  const json::Token& t = r.peek();
  switch (t.kind) {
    case json::TokenKind::Float: v = static_cast<F>(t.float_value); break;
    case json::TokenKind::Uint: v = static_cast<F>(t.uint_value); break;
    case json::TokenKind::Int: v = static_cast<F>(t.int_value); break;
    case json::TokenKind::Null: v = std::numeric_limits<F>::quiet_NaN(); break;  // how a non-finite number is written
    default: return r.invalid_type(std::is_same_v<F, float> ? "f32" : "f64");
  }
  r.next();
}

// Moves to the variant name at the cursor: a string, or the key of a one-key object.
bool begin_variant(json::Reader& r, bool& as_string) {
  const json::Token& t = r.peek();
  as_string = t.kind == json::TokenKind::String;
  if (!as_string && t.kind != json::TokenKind::Object) {
    r.invalid_type("string or map");
    return false;
  }
  // Insisting on exactly one key lets callers read the payload and then step once over the closing
  // brace without looking for further keys.
  if (!as_string && t.size != 1) {
    r.invalid_value("map with a single key");
    return false;
  }
  if (!as_string) r.next();
  return true;
}

}  // namespace

// --- Records ---

void encode_fields(wire::Writer& w, const FieldList& fields) {
  // Writes the values back to back with no names, tags or count. The order of the fields is
  // therefore the wire format: adding, removing or reordering one changes what decode_fields must
  // expect.
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i].ops->encode(w, fields[i].at);
}

// Must walk the fields in the same order as encode_fields. After a failure the remaining fields
// keep their earlier values.
void decode_fields(wire::Reader& r, const FieldList& fields) {
  for (std::size_t i = 0; i < fields.size() && !r.failed(); ++i) fields[i].ops->decode(r, fields[i].at);
}

// Writes every field of a named record, even an empty optional, which appears as null. An
// account::Caps without limits becomes {"day":null,"month":null}, which satisfies its key_required
// fields when read back.
void write_record_json(json::Writer& w, const FieldList& fields) {
  switch (shape_of(fields)) {
    case Shape::Unit: return w.null();
    case Shape::Newtype: return fields[0].ops->write_json(w, fields[0].at);
    case Shape::Tuple:
      w.begin_array();
      for (std::size_t i = 0; i < fields.size(); ++i) fields[i].ops->write_json(w, fields[i].at);
      return w.end_array();
    case Shape::Struct:
      w.begin_object();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        w.key(fields[i].name);
        fields[i].ops->write_json(w, fields[i].at);
      }
      return w.end_object();
  }
}

// `owner` is empty for a record on its own and is the enumeration's name for a variant's payload;
// it only affects error texts. A named record is accepted as an object or as an array of its
// values in order, though write_record_json produces only the object.
void read_record_json(json::Reader& r, const FieldList& fields, std::string_view owner, std::string_view name) {
  const Shape shape = shape_of(fields);
  const json::Token& t = r.peek();
  switch (shape) {
    case Shape::Unit:
      if (t.kind != json::TokenKind::Null) return r.invalid_type("unit");
      return r.next();
    case Shape::Newtype:
      return read_field(r, fields[0]);
    case Shape::Tuple: {
      const std::string expected = naming(shape, owner, name) + " with " + std::to_string(fields.size()) + " elements";
      if (t.kind != json::TokenKind::Array) return r.invalid_type(expected);
      // With the size checked up front, the cursor stands on the closing bracket once all fields
      // are read, so a single next() leaves the array.
      if (t.size != fields.size()) return r.invalid_length(t.size, expected);
      r.next();
      for (std::size_t i = 0; i < fields.size() && !r.failed(); ++i) read_field(r, fields[i]);
      if (!r.failed()) r.next();
      return;
    }
    case Shape::Struct:
      if (t.kind == json::TokenKind::Object) return read_struct_object(r, fields);
      if (t.kind == json::TokenKind::Array) return read_struct_array(r, fields, naming(shape, owner, name));
      return r.invalid_type(naming(shape, owner, name));
  }
}

void debug_record(DebugWriter& d, const FieldList& fields, std::string_view name) {
  const Shape shape = shape_of(fields);
  // A record without fields takes the struct path too, and so shows its name with no tuple part.
  if (shape == Shape::Struct || shape == Shape::Unit) {
    d.begin_struct(name);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      d.field(fields[i].name);
      fields[i].ops->debug(d, fields[i].at);
    }
    return d.end_struct();
  }
  d.begin_tuple(name);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    d.element();
    fields[i].ops->debug(d, fields[i].at);
  }
  d.end_tuple();
}

// --- Enumerations with data ---

void encode_variant(wire::Writer& w, const VariantsInfo& info, std::size_t index, const void* whole) {
  // The index is the alternative's position in the variant, so reordering the alternatives changes
  // the wire format.
  w.index(static_cast<std::uint32_t>(index));
  FieldList fields;
  info[index].list(whole, fields);
  encode_fields(w, fields);
}

void decode_variant(wire::Reader& r, const VariantsInfo& info, void* whole) {
  const std::uint32_t i = r.index(static_cast<std::uint32_t>(info.size()));
  // Must come before info[i] is used, because after a failed read the index means nothing.
  if (r.failed()) return;
  FieldList fields;
  // Replaces the held alternative with a fresh one and lists the fields of that new object. Fields
  // listed before this call would point into the destroyed alternative.
  info[i].emplace(whole, fields);
  decode_fields(r, fields);
}

void write_variant_json(json::Writer& w, const VariantsInfo& info, std::size_t index, const void* whole) {
  const VariantOps& variant = info[index];
  FieldList fields;
  variant.list(whole, fields);
  // A variant without fields is its bare name, such as "Name"; the others are a one-key object,
  // {"Name": payload}, whose payload follows the record rules.
  if (shape_of(fields) == Shape::Unit) return w.string(variant.json_name);
  w.begin_object();
  w.key(variant.json_name);
  write_record_json(w, fields);
  w.end_object();
}

void read_variant_json(json::Reader& r, const VariantsInfo& info, void* whole) {
  bool as_string = false;
  if (!begin_variant(r, as_string)) return;
  const std::string& name = r.peek().text;
  std::size_t i = 0;
  // The test for an empty alias matters: without it, an empty name in the input would match the
  // first variant that has no alias.
  while (i < info.size() && info[i].json_name != name &&
         (info[i].alias.empty() || info[i].alias != name))
    ++i;
  if (i == info.size()) {
    std::vector<std::string_view> names;
    for (std::size_t k = 0; k < info.size(); ++k) names.push_back(info[k].json_name);
    return r.unknown_variant(name, names);
  }
  FieldList fields;
  info[i].emplace(whole, fields);
  const Shape shape = shape_of(fields);
  if (as_string) {
    // The bare string suits only a variant without fields. Such a variant may also come as
    // {"Name": null}, which takes the path below and is read as a Unit record.
    if (shape == Shape::Unit) return r.next();
    return r.fail("invalid type: unit variant, expected " + naming(shape, info.name, info[i].name));
  }
  r.next();  // past the key, to the payload
  read_record_json(r, fields, info.name, info[i].name);
  if (!r.failed()) r.next();  // past the closing brace
}

void debug_variant(DebugWriter& d, const VariantsInfo& info, std::size_t index, const void* whole) {
  // A variant with its own debug text takes precedence over the field listing, so whatever it
  // masks stays masked here.
  if (info[index].debug) return info[index].debug(d, whole);
  FieldList fields;
  info[index].list(whole, fields);
  debug_record(d, fields, info[index].name);
}

// --- Enumerations without data ---

std::optional<std::size_t> read_enum_json(json::Reader& r, const EnumInfo& info) {
  bool as_string = false;
  if (!begin_variant(r, as_string)) return std::nullopt;
  const std::string& name = r.peek().text;
  // `accepted` pairs each name or alias with its variant's index, so several entries may give the
  // same result. Both "mac" and {"mac": null} yield index 0 for auth::SessionKind.
  for (const auto& [accepted, i] : info.accepted) {
    if (accepted != name) continue;
    r.next();
    if (as_string) return i;
    if (r.peek().kind != json::TokenKind::Null) {
      r.invalid_type("unit");
      return std::nullopt;
    }
    r.next();  // the null
    r.next();  // the closing brace
    return i;
  }
  std::vector<std::string_view> names;
  for (const auto& a : info.accepted) names.push_back(a.first);
  r.unknown_variant(name, names);
  return std::nullopt;
}

// --- Values ---

void read_json_number(json::Reader& r, std::uint8_t& v) { read_integer(r, v); }
// These overloads are the complete set of widths. A std::int16_t field matches none of them by
// reference and so does not compile.
void read_json_number(json::Reader& r, std::uint16_t& v) { read_integer(r, v); }
void read_json_number(json::Reader& r, std::uint32_t& v) { read_integer(r, v); }
void read_json_number(json::Reader& r, std::uint64_t& v) { read_integer(r, v); }
void read_json_number(json::Reader& r, std::int32_t& v) { read_integer(r, v); }
void read_json_number(json::Reader& r, std::int64_t& v) { read_integer(r, v); }
void read_json_number(json::Reader& r, float& v) { read_float(r, v); }
void read_json_number(json::Reader& r, double& v) { read_float(r, v); }

// Like the other scalar readers, leaves `v` and the cursor untouched on a type mismatch and steps
// past the token only on success.
void read_json_scalar(json::Reader& r, bool& v) {
  if (r.peek().kind != json::TokenKind::Bool) return r.invalid_type("a boolean");
  v = r.peek().boolean;
  r.next();
}

void read_json_scalar(json::Reader& r, std::string& v) {
  if (r.peek().kind != json::TokenKind::String) return r.invalid_type("a string");
  v = r.peek().text;
  r.next();
}

void read_json_scalar(json::Reader& r, std::filesystem::path& v) {
  if (r.peek().kind != json::TokenKind::String) return r.invalid_type("path string");
  v = r.peek().text;
  r.next();
}

void read_json_scalar(json::Reader& r, Uuid& v) {
  if (r.peek().kind != json::TokenKind::String) return r.invalid_type("a UUID string");
  auto id = Uuid::parse(r.peek().text);
  // A string that does not parse is a wrong value, not a wrong type, so it is reported apart from
  // the check above.
  if (!id) return r.invalid_value("a UUID string");
  v = *id;
  r.next();
}

void read_json_scalar(json::Reader& r, Unit&) {
  if (r.peek().kind != json::TokenKind::Null) return r.invalid_type("unit");
  r.next();
}

// JSON text must be UTF-8, but a file name may hold other bytes. Such a path fails the whole write
// instead of being altered.
void write_json_path(json::Writer& w, const std::filesystem::path& p) {
  if (utf8::valid(p.native())) return w.string(p.native());
  w.fail(std::string(kBadPath));
}

bool begin_json(json::Reader& r, json::TokenKind kind, std::string_view expected) {
  if (r.peek().kind != kind) {
    r.invalid_type(expected);
    return false;
  }
  r.next();
  return true;
}

bool at_json_end(json::Reader& r, json::TokenKind end) {
  // Reporting the end after a failure is what stops the callers' loops, so they must still check
  // failed() before keeping an element.
  if (r.failed()) return true;
  if (r.peek().kind != end) return false;
  r.next();
  return true;
}

// `tuple` changes only the wording of the error. Once n elements are read, the caller steps over
// the closing bracket itself.
bool begin_json_fixed(json::Reader& r, std::size_t n, bool tuple) {
  const json::Token& t = r.peek();
  const std::string expected = (tuple ? "a tuple of size " : "an array of length ") + std::to_string(n);
  if (t.kind != json::TokenKind::Array) {
    r.invalid_type(expected);
    return false;
  }
  if (t.size != n) {
    r.invalid_length(t.size, expected);
    return false;
  }
  r.next();
  return true;
}

void bad_map_key(json::Reader& r) { r.fail("invalid map key \"" + debug_escape(r.peek().text) + "\""); }

std::optional<bool> begin_json_outcome(json::Reader& r) {
  bool as_string = false;
  if (!begin_variant(r, as_string)) return std::nullopt;
  const std::string& key = r.peek().text;
  // Both outcomes carry a payload, so a bare "Ok" or "Err" is refused, with a different error from
  // that for an unknown name.
  if (as_string || (key != "Ok" && key != "Err")) {
    if (key == "Ok" || key == "Err") r.fail("invalid type: unit variant, expected newtype variant");
    else r.unknown_variant(key, {"Ok", "Err"});
    return std::nullopt;
  }
  r.next();
  return key == "Ok";
}

void end_json_object(json::Reader& r) {
  // One step is enough because begin_variant has already made sure that the object holds a single
  // key.
  if (!r.failed()) r.next();
}

std::string float_debug(double v, bool single) {
  // NaN and the infinities are answered here because float_text looks for a decimal point or an
  // exponent, which their texts lack.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return float_text(v, single);
}

}  // namespace proto::detail
