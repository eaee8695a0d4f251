// core/image/reference.h: a reference picture handed to the image model. Each
// usable PNG or JPEG file becomes a chat-style image part carrying its bytes
// inline as a data: address; anything else is dropped without a word.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace image {

// The largest reference file sent; one of exactly this size still goes.
inline constexpr std::size_t kReferenceMaxBytes = 8u * 1024 * 1024;

// {"type":"image_url","image_url":{"url":"data:<type>;base64,<bytes>"}}, or
// none when the bytes start with neither the PNG nor the JPEG signature.
std::optional<nlohmann::ordered_json> data_url_part(std::string_view bytes);

// One value of the tool's "references" list: only a JSON string is used, as a
// file path as it stands; a file that cannot be read, is larger than
// kReferenceMaxBytes or is not a PNG or JPEG gives none.
std::optional<nlohmann::ordered_json> reference_image(const nlohmann::ordered_json& value);

}  // namespace image
