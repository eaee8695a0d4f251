// core/image/plan.h: which files a chosen picture becomes in a project. The
// project's kind (an Xcode app, Tauri, Electron, Next, a Vite page, or none of
// these) decides the targets with their sizes, shape and format; an Xcode
// catalog also gets its Contents.json rewritten. Planning reads the project
// and writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/image/paths.h"
#include "core/image/request.h"
#include "core/result.h"

namespace image {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

enum class Mask : std::uint8_t { None, Squircle };

struct ImageTarget {
  std::filesystem::path path;  // absolute, inside the project
  std::vector<PixelSize> sizes;
  Mask mask = Mask::None;
  bool opaque = false;
  ImageFormat format = ImageFormat::Png;
};

struct FileEdit {
  std::filesystem::path path;
  std::string text;
};

struct IconPlan {
  std::string kind;
  std::vector<ImageTarget> targets;
  std::vector<FileEdit> edits;
  std::vector<std::string> notes;
  std::optional<std::string> wire;
};

// The plan for `purpose` in the project at `project`, or the path check's
// sentence.
Result<IconPlan> install_project_icons(const std::filesystem::path& project, Purpose purpose, bool vector,
                                       const std::optional<std::string>& path);

// The plan for the AppIcon catalogs found (absolute, sorted).
Result<IconPlan> write_app_icon_catalog(const std::filesystem::path& project,
                                        const std::vector<std::filesystem::path>& catalogs);

// The files a plan writes, relative to the project: targets, then edits.
std::vector<std::string> written_files(const IconPlan& plan, const std::filesystem::path& project);

// The agent's text after variation `index` (from 0) of `count` was written.
std::string choice_message(std::size_t index, std::size_t count, const std::vector<std::string>& written,
                           const IconPlan& plan);

// "1 file" or "<n> files".
std::string file_count(std::size_t n);

}  // namespace image
