// core/plugin/manifest_read.cpp: voro-plugin.toml's records read from the
// values of the TOML adapter.
//
// The records are read straight from the TOML values, key by key in file
// order, so that the first bad key of the file is the one reported and a
// bad key comes before a missing one. Messages are worded as the record
// readers elsewhere word theirs ("unknown field `x`, expected one of ...").
#include "core/plugin/manifest.h"

#include <array>
#include <charconv>
#include <cmath>
#include <span>

#include "core/toml.h"

namespace plugin {
namespace {

using toml_read::Entry;
using toml_read::Kind;
using toml_read::Value;
using Json = nlohmann::ordered_json;

constexpr std::string_view kInspector = "inspector", kFleet = "fleet";

// --- what was found, as the messages name it -----------------------------------

// `text` in double quotes with the escapes of a debug text: quotes,
// backslashes and control characters.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // below; as unsigned they go through unchanged, which keeps UTF-8 text whole.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          const auto [end, ec] = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(c), 16);
          out += "\\u{" + std::string(hex, end) + "}";
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// NaN and the infinities are answered first, since the ".0" rule below would turn them into
// "nan.0" and "inf.0".
std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  // The shortest form of 3.0 is "3", which would read as an integer in a message, so it becomes
  // "3.0". A text such as "1e+20" already shows that it is a float.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string found(const Value& v) {
  switch (v.kind) {
    case Kind::String: return "string " + debug_quoted(v.text);
    case Kind::Integer: return "integer `" + std::to_string(v.integer) + "`";
    case Kind::Float: return "floating point `" + number_text(v.number) + "`";
    case Kind::Boolean: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case Kind::Array: return "sequence";
    default: return "map";  // a table, or a date or time
  }
}

// An integer 5 where text belongs gives "invalid type: integer `5`, expected a string".
Error invalid_type(const Value& v, std::string_view wanted) {
  return Error("invalid type: " + found(v) + ", expected " + std::string(wanted));
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string key_list(std::span<const std::string_view> keys) {
  const auto ticked = [](std::string_view k) { return "`" + std::string(k) + "`"; };
  if (keys.size() == 1) return ticked(keys[0]);
  if (keys.size() == 2) return ticked(keys[0]) + " or " + ticked(keys[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", " : "") + ticked(keys[i]);
  return out;
}

// --- values ----------------------------------------------------------------------

// A date or time in its TOML text, with "T" and "Z" written in capitals.
std::string date_text(const Value& v, std::string_view source) {
  // The span holds offsets into the document, so `source` must be the very text the values were
  // read from.
  std::string text(source.substr(v.span.begin, v.span.end - v.span.begin));
  // Index 10 is the separator between date and time: "1979-05-27 07:32:00z" becomes
  // "1979-05-27T07:32:00Z".
  if (v.kind == Kind::DateTime && text.size() > 10) text[10] = 'T';  // after YYYY-MM-DD
  if (!text.empty() && text.back() == 'z') text.back() = 'Z';
  return text;
}

// Any TOML value as JSON; never fails: floats that are not finite are null.
Json to_json(Value& v, std::string_view source) {
  switch (v.kind) {
    case Kind::String: return std::move(v.text);
    case Kind::Integer: return v.integer;
    // JSON has no form for NaN or infinity.
    case Kind::Float: return std::isfinite(v.number) ? Json(v.number) : Json(nullptr);
    case Kind::Boolean: return v.boolean;
    case Kind::Array: {
      Json out = Json::array();
      out.get_ref<Json::array_t&>().reserve(v.items.size());
      for (Value& item : v.items) out.push_back(to_json(item, source));
      return out;
    }
    case Kind::Table: {
      // TOML keys are unique within a table: no lookup before each insert.
      Json out = Json::object();
      // Works on the underlying container, which for ordered_json is a vector of pairs, so members
      // keep the order of the file.
      Json::object_t& members = out.get_ref<Json::object_t&>();
      members.reserve(v.entries.size());
      for (Entry& e : v.entries) members.emplace_back(std::move(e.key), to_json(e.value, source));
      return out;
    }
    // Dates and times have no JSON type, so each becomes an object with this one key and its text
    // as the value.
    default: return Json{{"$__toml_private_datetime", date_text(v, source)}};
  }
}

// Two forms are accepted: place = "fleet", and a table with the place as its only key and an empty
// table or array as its value, as in place = { fleet = {} }. `out` is written only once the whole
// value has passed.
Status read_place_value(const Value& v, Place& out) {
  if (v.kind == Kind::String) {
    Result<Place> place = read_place(v.text);
    if (!place) return std::move(place).error();
    out = *place;
    return {};
  }
  if (v.kind != Kind::Table) return Error("wanted string or table");
  if (v.entries.empty()) return Error("wanted exactly 1 element, found 0 elements");
  if (v.entries.size() > 1) return Error("wanted exactly 1 element, more than 1 element");
  const Entry& only = v.entries.front();
  // The key is judged before its value, so { attic = 1 } is reported as an unknown variant and not
  // as a wrong type.
  Result<Place> place = read_place(only.key);
  if (!place) return std::move(place).error();
  const Value& unit = only.value;
  const bool empty = (unit.kind == Kind::Table && unit.entries.empty()) || (unit.kind == Kind::Array && unit.items.empty());
  if (!empty) return invalid_type(unit, "unit");
  out = *place;
  return {};
}

// --- records ---------------------------------------------------------------------

// One record of `N` fields read from a table, key by key in file order, or
// from an array of its values in field order (fields left off at the end
// take their defaults). `set(i, value)` reads field i.
template <std::size_t N, class Set>
Status read_record(Value& v, std::string_view record, const std::array<std::string_view, N>& keys,
                   const std::array<bool, N>& required, Set&& set) {
  if (v.kind == Kind::Table) {
    // Remembers which fields were seen, because a field left at its default can't be told from one
    // given that same value.
    std::array<bool, N> given{};
    for (Entry& e : v.entries) {
      std::size_t i = 0;
      while (i < N && keys[i] != e.key) ++i;
      // Returns at the first bad entry, before the search for missing fields starts; that gives
      // the order of errors the record rules promise.
      if (i == N) return Error("unknown field `" + e.key + "`, expected " + key_list(keys));
      VORO_TRY_STATUS(set(i, e.value));
      given[i] = true;
    }
    // Goes by field order and not file order: with several fields missing, the first in `keys` is
    // named.
    for (std::size_t i = 0; i < N; ++i) {
      if (required[i] && !given[i]) return Error("missing field `" + std::string(keys[i]) + "`");
    }
    return {};
  }
  if (v.kind == Kind::Array) {
    const std::size_t n = v.items.size();
    for (std::size_t i = 0; i < N && i < n; ++i) VORO_TRY_STATUS(set(i, v.items[i]));
    // Only a required field past the end is an error. For a ToolDef, ["a", "b"] is enough, while
    // ["a"] fails with "invalid length 1, expected struct ToolDef with 5 elements".
    for (std::size_t i = n; i < N; ++i) {
      if (required[i]) {
        return Error("invalid length " + std::to_string(n) + ", expected struct " + std::string(record) + " with " +
                     std::to_string(N) + " elements");
      }
    }
    return {};
  }
  return invalid_type(v, "struct " + std::string(record));
}

// Reads the records from the values of one document.
struct Reading {
  std::string_view source;  // the document's text, for the dates of input_schema

  Status value(Value& v, std::string& out) {
    if (v.kind != Kind::String) return invalid_type(v, "a string");
    out = std::move(v.text);
    return {};
  }

  // Runs only for a key that is present; a key left out keeps the optional empty.
  Status value(Value& v, std::optional<std::string>& out) {
    if (v.kind != Kind::String) return invalid_type(v, "a string");
    out = std::move(v.text);
    return {};
  }

  Status value(Value& v, bool& out) {
    if (v.kind != Kind::Boolean) return invalid_type(v, "a boolean");
    out = v.boolean;
    return {};
  }

  template <class T>
  Status value(Value& v, std::vector<T>& out) {
    if (v.kind != Kind::Array) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.items.size());
    for (Value& item : v.items) {
      // A fresh element for each item, so fields it leaves out take the struct's defaults and not
      // the previous item's values.
      T element{};
      VORO_TRY_STATUS(value(item, element));
      out.push_back(std::move(element));
    }
    return {};
  }

  // The case numbers are positions in kKeys, and the list of required flags follows the same
  // order. A new field needs its place in all three, with `default` left to the last key.
  Status value(Value& v, ToolDef& out) {
    static constexpr std::array<std::string_view, 5> kKeys = {"name", "description", "input_schema", "read_only",
                                                              "destructive"};
    return read_record(v, "ToolDef", kKeys, {true, true, false, false, false}, [&](std::size_t i, Value& f) -> Status {
      switch (i) {
        case 0: return value(f, out.name);
        // Any TOML value is taken here; Manifest::check() is what later insists on an object
        // schema.
        case 1: return value(f, out.description);
        case 2: out.input_schema = to_json(f, source); return {};
        case 3: return value(f, out.read_only);
        default: return value(f, out.destructive);
      }
    });
  }

  Status value(Value& v, PanelDef& out) {
    static constexpr std::array<std::string_view, 5> kKeys = {"id", "title", "place", "refresh_on", "icon"};
    return read_record(v, "PanelDef", kKeys, {true, true, true, false, false}, [&](std::size_t i, Value& f) -> Status {
      switch (i) {
        case 0: return value(f, out.id);
        case 1: return value(f, out.title);
        case 2: return read_place_value(f, out.place);
        case 3: return value(f, out.refresh_on);
        default: return value(f, out.icon);
      }
    });
  }

  // `hosts` must be present, but an empty list gets through the reading and is refused by
  // Manifest::check(). A missing `required` leaves the struct's default, true.
  Status value(Value& v, SecretDef& out) {
    static constexpr std::array<std::string_view, 5> kKeys = {"name", "label", "hosts", "hint", "required"};
    return read_record(v, "SecretDef", kKeys, {true, true, true, false, false}, [&](std::size_t i, Value& f) -> Status {
      switch (i) {
        case 0: return value(f, out.name);
        case 1: return value(f, out.label);
        case 2: return value(f, out.hosts);
        case 3: return value(f, out.hint);
        default: return value(f, out.required);
      }
    });
  }

  Status value(Value& v, Command& out) {
    static constexpr std::array<std::string_view, 4> kKeys = {"id", "title", "keywords", "icon"};
    return read_record(v, "Command", kKeys, {true, true, false, false}, [&](std::size_t i, Value& f) -> Status {
      switch (i) {
        case 0: return value(f, out.id);
        case 1: return value(f, out.title);
        case 2: return value(f, out.keywords);
        default: return value(f, out.icon);
      }
    });
  }

  // Nothing is required, so an empty [permissions] table is valid and grants nothing.
  Status value(Value& v, Permissions& out) {
    static constexpr std::array<std::string_view, 4> kKeys = {"network", "secrets", "fleet", "notify"};
    return read_record(v, "Permissions", kKeys, {false, false, false, false}, [&](std::size_t i, Value& f) -> Status {
      switch (i) {
        case 0: return value(f, out.network);
        case 1: return value(f, out.secrets);
        case 2: return value(f, out.fleet);
        default: return value(f, out.notify);
      }
    });
  }

  Status value(Value& v, Manifest& out) {
    static constexpr std::array<std::string_view, 11> kKeys = {
        "id", "name", "version", "publisher", "description", "api", "events", "permissions", "tools", "commands", "panels"};
    // Lines up with kKeys by position: `description`, the fifth, may be missing, while `api`, the
    // sixth, may not.
    static constexpr std::array<bool, 11> kRequired = {true, true, true, true, false, true, false, false, false, false, false};
    return read_record(v, "Manifest", kKeys, kRequired, [&](std::size_t i, Value& f) -> Status {
      switch (i) {
        case 0: return value(f, out.id);
        case 1: return value(f, out.name);
        case 2: return value(f, out.version);
        case 3: return value(f, out.publisher);
        case 4: return value(f, out.description);
        case 5: return value(f, out.api);
        case 6: return value(f, out.events);
        case 7: return value(f, out.permissions);
        case 8: return value(f, out.tools);
        case 9: return value(f, out.commands);
        default: return value(f, out.panels);
      }
    });
  }
};

}  // namespace

Result<Manifest> read_manifest(std::string_view text) {
  toml_read::Document doc = toml_read::read(text, {.toml_1_1 = true});
  if (!doc.root) {
    std::string message = doc.error.description;
    if (doc.error.at) {
      message += " at line " + std::to_string(doc.error.at->line) + " column " + std::to_string(doc.error.at->column);
    }
    return Error(std::move(message));
  }
  Manifest manifest;
  // Reads into a local manifest, so a failure halfway gives the caller only the error and no
  // half-filled record. `text` is passed along because dates in input_schema are cut from it.
  if (Status read = Reading{text}.value(*doc.root, manifest); !read) return std::move(read).error();
  return manifest;
}

// Gives the same words read_place() accepts, so a place survives being written and read back.
std::string_view place_text(Place place) { return place == Place::Fleet ? kFleet : kInspector; }

Result<Place> read_place(std::string_view text) {
  if (text == kInspector) return Place::Inspector;
  if (text == kFleet) return Place::Fleet;
  return Error("unknown variant `" + std::string(text) + "`, expected `inspector` or `fleet`");
}

}  // namespace plugin
