// core/proto/name_tables.h: small tables of names that some JSON readers
// match against: the actions of a recorded browser flow step (held among the
// step's own keys), the purposes of a card's image, and the keys of a card's
// diagram body. Also the reader of a variant tag out of JSON that a record
// reader has already buffered (a flattened action, an internally tagged body),
// which takes a variant's name or its index.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json.h"
#include "core/proto/record.h"
#include "core/result.h"

namespace flow {
// The actions of a flow step, by variant index.
inline constexpr std::array<std::string_view, 5> kActionNames{"open", "sign_in", "click", "fill", "press"};
}  // namespace flow

namespace proto {

// What a card's image is for: an app icon, a favicon, a sharing image (og)
// or a plain image. JSON: the lower-case name.
VORO_ENUM(ImagePurpose, Icon, Favicon, Og, Image);
constexpr auto voro_json_names(ImagePurpose) {
  return std::array<std::string_view, 4>{"icon", "favicon", "og", "image"};
}

// The keys of a card's diagram body, in declaration order; a reader skips
// any other key with its value.
inline constexpr std::array<std::string_view, 8> kDiagramKeys{"language", "source", "image", "image_dark",
                                                              "width",    "height", "error", "dark"};

// The position of `name` in `names` (exact text), or none.
std::optional<std::size_t> name_index(std::span<const std::string_view> names, std::string_view name);

// Reads the variant tag at the reader's cursor and moves past it: a string
// equal to one of `names` selects that variant, an unsigned integer the
// variant of that index. Fails the reader, giving none, with "invalid value:
// integer `5`, expected variant index 0 <= i < 5" for an index past the end,
// an unknown-variant error for another string, and an invalid-type error
// ("expected variant identifier") for any other value.
std::optional<std::size_t> read_variant_tag(json::Reader& r, std::span<const std::string_view> names);

// The same on a JSON value; the error has no position.
Result<std::size_t> variant_tag(const nlohmann::ordered_json& value, std::span<const std::string_view> names);

}  // namespace proto
