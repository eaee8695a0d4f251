// core/image/paths.h: the checks every path of the image tool passes: files
// written into a project stay inside it and never go through a link, the
// free path of the `image` purpose names a PNG or JPEG file, and the `from`
// picture lies inside the project, is not too large and is a PNG, JPEG or SVG.
// The refusals are fixed English sentences. No state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace image {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Ico, Icns, Svg };
// "png", "jpeg", "ico", "icns", "svg".
std::string_view format_name(ImageFormat format);

enum class SourceKind : std::uint8_t { Png, Jpeg, Svg };
struct SourceImage {
  std::filesystem::path path;  // absolute, on the canonical project folder
  SourceKind kind = SourceKind::Png;
};

// The largest `from` picture, in bytes (8 MiB).
inline constexpr std::uint64_t kMaxSourceBytes = 8ull * 1024 * 1024;

// `path` (relative, or absolute within the folder) as an absolute path
// inside the canonical project folder, refusing "..", other roots and any
// existing link on the way. Missing components are fine.
Result<std::filesystem::path> project_path(const std::filesystem::path& project, const std::filesystem::path& path);

// png or jpeg by the file name's extension (letter case ignored).
Result<ImageFormat> output_format(std::string_view path);

// The `from` picture: resolved from the session's working folder (a leading
// "~" means HOME), inside the project, at most 8 MiB, and PNG, JPEG or SVG by
// its first bytes.
Result<SourceImage> source_image(const std::filesystem::path& project, const std::filesystem::path& cwd,
                                 std::string_view from);

}  // namespace image
