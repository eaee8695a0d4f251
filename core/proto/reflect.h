// core/proto/reflect.h: a record seen as a list of fields, for the codec
// (core/proto/codec.h). A record's fields() is run once with a Reflector,
// which lists each field's name, address and the operations of its type;
// everything a record's forms need beyond that (field order, the JSON object
// and array rules, debug layout, variant dispatch) is plain code in
// codec.cpp, compiled once. The per-record and per-type template code thus
// stays a few calls long, which is what keeps hundreds of message kinds quick
// to compile.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <span>
#include <string_view>
#include <vector>

#include "core/proto/record.h"

namespace proto::detail {

// The five operations of one field type, on an untyped address.
struct TypeOps {
  void (*encode)(wire::Writer&, const void*);
  void (*decode)(wire::Reader&, void*);
  void (*write_json)(json::Writer&, const void*);
  void (*read_json)(json::Reader&, void*);
  void (*debug)(DebugWriter&, const void*);
  bool optional;  // a std::optional: its JSON key may be missing
};

struct FieldRef {
  std::string_view name;  // empty for an unnamed value
  const TypeOps* ops;
  void* at;
  bool or_default;
  bool key_required = false;
};

// The fields of one record, in order. Most records fit the inline room.
class FieldList {
 public:
  FieldList() = default;
  FieldList(const FieldList&) = delete;
  FieldList& operator=(const FieldList&) = delete;

  void push(const FieldRef& f) {
    if (size_ < inline_.size()) {
      inline_[size_] = f;
    } else {
      if (more_.empty()) more_.assign(inline_.begin(), inline_.end());
      more_.push_back(f);
    }
    ++size_;
  }
  std::size_t size() const { return size_; }
  const FieldRef& operator[](std::size_t i) const { return more_.empty() ? inline_[i] : more_[i]; }

 private:
  std::array<FieldRef, 16> inline_{};
  std::vector<FieldRef> more_;
  std::size_t size_ = 0;
};

// --- Records ---

void encode_fields(wire::Writer& w, const FieldList& fields);
void decode_fields(wire::Reader& r, const FieldList& fields);
void write_record_json(json::Writer& w, const FieldList& fields);
// `owner` is the enumeration of a variant (for error texts), else empty.
void read_record_json(json::Reader& r, const FieldList& fields, std::string_view owner, std::string_view name);
void debug_record(DebugWriter& d, const FieldList& fields, std::string_view name);

// --- Enumerations with data ---

// One variant: its name, and how to list the fields of the value when it
// holds this variant (`list`) or after making it hold it (`emplace`);
// `debug` is set when the variant's record writes its own debug text.
struct VariantOps {
  std::string_view name;
  std::string_view json_name;  // the name in JSON, when it differs from `name`
  std::string_view alias;      // another JSON name the reader accepts, or empty
  void (*list)(const void* whole, FieldList& out);
  void (*emplace)(void* whole, FieldList& out);
  void (*debug)(DebugWriter& d, const void* whole);
};

struct VariantsInfo {
  std::string_view name;
  std::span<const VariantOps> variants;
  // A split enumeration's later variants, numbered on after `variants`. The
  // two tables are read where they lie: joining them into one would copy
  // and page in every entry in each process that sends a single message.
  std::span<const VariantOps> rest{};

  std::size_t size() const { return variants.size() + rest.size(); }
  const VariantOps& operator[](std::size_t i) const {
    return i < variants.size() ? variants[i] : rest[i - variants.size()];
  }
};

void encode_variant(wire::Writer& w, const VariantsInfo& info, std::size_t index, const void* whole);
void decode_variant(wire::Reader& r, const VariantsInfo& info, void* whole);
void write_variant_json(json::Writer& w, const VariantsInfo& info, std::size_t index, const void* whole);
void read_variant_json(json::Reader& r, const VariantsInfo& info, void* whole);
void debug_variant(DebugWriter& d, const VariantsInfo& info, std::size_t index, const void* whole);

// --- Enumerations without data ---

struct EnumInfo {
  std::span<const std::string_view> json_names;
  // Every name the reader accepts with its position, aliases after their variant.
  std::span<const std::pair<std::string_view, std::size_t>> accepted;
};

// The position named by the string or one-key object at the cursor, or
// none after failing the reader.
std::optional<std::size_t> read_enum_json(json::Reader& r, const EnumInfo& info);

}  // namespace proto::detail
