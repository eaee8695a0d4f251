// cli/daemon/show/previews.cpp: SVG previews and the picture cache.
#include "cli/daemon/show/previews.h"

#include <system_error>
#include <variant>

#include "cli/daemon/runtime/log.h"
#include "cli/daemon/show/show.h"
#include "core/digest.h"
#include "core/versioned.h"

namespace show {
namespace {

namespace fs = std::filesystem;

// The error_code form makes a missing or unreadable path count as "not there" instead of throwing.
bool regular_file(const fs::path& path) {
  std::error_code err;
  return fs::is_regular_file(path, err);
}

// The file's text, or empty text when it cannot be read: the drawing then
// fails and says so in the log.
std::string text_of(const fs::path& file) {
  return versioned::read_bytes_or_none(file).value_or(std::string());
}

}  // namespace

// The limit holds for each drawing, not for the whole list: three SVGs without previews can block
// the caller for up to three limits.
std::vector<Preview> draw_svg_previews(const fs::path& base, const std::vector<std::string>& written,
                                       std::chrono::milliseconds limit) {
  std::vector<Preview> out;
  for (const std::string& path : written) {
    if (!path.ends_with(".svg")) {
      out.emplace_back(path, std::nullopt);
      continue;
    }
    // "a/b.svg" becomes "a/b.png". The ending is matched exactly, so "b.SVG" gets no preview.
    const std::string preview = path.substr(0, path.size() - 4) + ".png";
    if (!regular_file(base / preview)) {
      auto drawn = render_diagram("svg", text_of(base / path), false, base / preview, limit);
      if (const RenderError* failed = std::get_if<RenderError>(&drawn))
        vorod::log("images: could not draw " + path + ": " + failed->message);
    }
    out.emplace_back(path, preview);
  }
  return out;
}

std::optional<fs::path> cached_image(const fs::path& folder, std::string_view key) {
  // The digest is only hexadecimal digits of fixed length, so a key with slashes or of any length
  // still gives one plain file name in the folder.
  const std::string digest = digest::sha256_hex(key);
  for (const char* ext : {".png", ".jpg"}) {
    fs::path file = folder / (digest + ext);
    if (regular_file(file)) return file;
  }
  return std::nullopt;
}

}  // namespace show
