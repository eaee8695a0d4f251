/*
 * Turns a JSON value naming a file into an image part through a chain of checks, where the first
 * that fails ends in an empty result. reference_image checks the path and size and reads the file;
 * data_url_part then judges the leading bytes, so the file's extension plays no part.
 */
#include "core/image/reference.h"

#include <string>
#include <system_error>

#include "core/base64.h"
#include "core/versioned.h"

namespace image {

namespace {

std::optional<std::string_view> media_type(std::string_view bytes) {
  if (bytes.size() > 7 && bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (bytes.size() >= 3 && bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::ordered_json> data_url_part(std::string_view bytes) {
  const std::optional<std::string_view> type = media_type(bytes);
  if (!type) return std::nullopt;
  std::string url = "data:";
  url += *type;
  url += ";base64,";
  url += base64::encode(bytes);
  nlohmann::ordered_json part = nlohmann::ordered_json::object();
  part["type"] = "image_url";
  // The doubled braces make an object with the single key url, not a two-item array.
  part["image_url"] = nlohmann::ordered_json{{"url", std::move(url)}};
  return part;
}

std::optional<nlohmann::ordered_json> reference_image(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& path = value.get_ref<const std::string&>();
  std::error_code ec;
  // A folder opens as a stream on Linux and reads as nothing; a size of more
  // than the limit is refused before anything is read.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kReferenceMaxBytes) return std::nullopt;
  const std::optional<std::string> bytes = versioned::read_bytes_or_none(path);
  // Measured again on the bytes read, since the file can grow after file_size looked at it.
  if (!bytes || bytes->size() > kReferenceMaxBytes) return std::nullopt;
  return data_url_part(*bytes);
}

}  // namespace image
