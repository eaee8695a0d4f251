/*
 * Decides which paths the image tool may read and write. project_path is the common gate: it
 * resolves the project folder, reduces the wanted path to one relative to it, then walks the
 * components and tests each against the disk. source_image first rids the agent's text of dots,
 * sends it through that gate, and only then opens the file to judge its type by content.
 * output_format looks at the name alone. The first check that fails supplies the error.
 */
#include "core/image/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/utf8.h"

namespace image {
namespace {

namespace fs = std::filesystem;

// `path` with its leading `prefix` components taken off, or none when it
// does not begin with them.
std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator of the prefix
    if (p == path.end() || *p != *q) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    // A trailing separator shows up as an empty component; appending it would leave a slash at the
    // end.
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

// Works on the text alone and never asks the disk, so a ".." after a link removes the link's name,
// not its target's parent. A ".." with nothing left to remove is dropped: "/../x" becomes "/x".
fs::path lexically_normal(const fs::path& path) {
  fs::path out = path.has_root_directory() ? path.root_path() : fs::path();
  std::vector<fs::path> parts;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  for (const fs::path& part : parts) out /= part;
  return out;
}

bool is_svg_text(std::string_view bytes) {
  std::string_view text = bytes;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF" && utf8::valid(text.substr(3))) text.remove_prefix(3);
  // The caller passes only the first bytes of a file, so the cut may fall inside a multi-byte
  // character and make sound text look invalid.
  if (!utf8::valid(text)) {
    // The longest valid prefix of the whole buffer.
    std::size_t n = bytes.size();
    while (n > 0 && !utf8::valid(bytes.substr(0, n))) --n;
    text = bytes.substr(0, n);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r' || text.front() == '\f' || text.front() == '\v')) {
    text.remove_prefix(1);
  }
  const bool contains_svg = bytes.find("<svg") != std::string_view::npos;
  if (utf8::count(text) >= 4 && text.starts_with("<svg")) return true;
  // A prologue alone proves nothing, since other XML begins the same way; "<svg" must also occur
  // within the bytes given.
  if ((text.starts_with("<?xml") || text.starts_with("<!--") ||
       (utf8::count(text) >= 13 && text.starts_with("<!DOCTYPE svg"))) &&
      contains_svg) {
    return true;
  }
  return false;
}

}  // namespace

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Ico: return "ico";
    case ImageFormat::Icns: return "icns";
    case ImageFormat::Svg: return "svg";
    case ImageFormat::Png: break;
  }
  return "png";
}

Result<fs::path> project_path(const fs::path& project, const fs::path& path) {
  std::error_code ec;
  const std::string project_text = project.string();
  fs::path canonical;
  // The system calls stop at a NUL, so a folder name holding one would resolve to a shorter,
  // different path.
  if (project_text.find('\0') == std::string::npos) canonical = fs::canonical(project, ec);
  if (project_text.find('\0') != std::string::npos || ec) {
    return Error("The project folder " + project_text + " does not exist.");
  }
  fs::path rest = path;
  // With the project at /p, "/p/a/b.png" becomes "a/b.png". An absolute path elsewhere stays
  // absolute and is refused on the next line.
  if (std::optional<fs::path> inside = strip_prefix(path, canonical); inside && path.is_absolute()) rest = *inside;
  if (rest.is_absolute()) return Error(rest.string() + " is outside the project.");
  fs::path built = canonical;
  fs::path shown;
  for (const fs::path& part : rest) {
    if (part.empty() || part == ".") continue;
    // Refused even where the path would come back inside, as in "a/../b.png"; callers that accept
    // ".." must normalize first.
    if (part == ".." || part.has_root_directory()) return Error(rest.string() + " leaves the project folder.");
    built /= part;
    shown /= part;
    struct stat st {};
    // lstat looks at the link itself where stat would follow it. The test runs on every prefix, so
    // a linked folder in the middle is caught as well as a linked file.
    if (::lstat(built.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Error(shown.string() + " is a link; Voro does not write through links.");
    }
  }
  return built;
}

Result<ImageFormat> output_format(std::string_view path) {
  const fs::path p{std::string(path)};
  const std::string name = p.filename().string();
  const char* refused = "path must end in .png or .jpg.";
  if (name.empty() || name == "." || name == "..") return Error(refused);
  const std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden name, not an extension: ".png" is refused, "a.b.PNG" is a
  // PNG.
  if (dot == std::string::npos || dot == 0) return Error(refused);
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png") return ImageFormat::Png;
  if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
  return Error(refused);
}

Result<SourceImage> source_image(const fs::path& project, const fs::path& cwd, std::string_view from) {
  const std::string as_written(from);
  const fs::path given(as_written);
  fs::path candidate;
  auto first = given.begin();
  // Only a whole first component counts: "~/a.png" is expanded, "~x/a.png" is an ordinary name
  // below cwd.
  if (first != given.end() && *first == "~") {
    const char* home = std::getenv("HOME");
    candidate = fs::path(home ? home : "/tmp");
    for (auto part = std::next(first); part != given.end(); ++part) candidate /= *part;
  } else if (given.is_absolute()) {
    candidate = given;
  } else {
    candidate = cwd / given;
  }
  // Must come before project_path, which refuses "..": from /p/sub, "../logo.png" becomes
  // /p/logo.png and passes.
  candidate = lexically_normal(candidate);
  // The caller's project path may itself run through a link and so differ from the canonical one.
  // Taking it off here lets project_path put the rest on the canonical folder.
  if (std::optional<fs::path> inside = strip_prefix(candidate, project)) candidate = *inside;
  Result<fs::path> resolved = project_path(project, candidate);
  if (!resolved) {
    return Error("The image in from must be inside the project, with no links in the path (" + as_written +
                 "). Copy it into the project first.");
  }
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0) return Error("I did not find the image at " + as_written + ".");
  if (!S_ISREG(st.st_mode)) return Error(as_written + " is not an image file.");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSourceBytes) {
    return Error("The image at " + as_written + " is over 8 MB.");
  }
  const int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("I could not read " + as_written + ": " + std::strerror(errno));
  char buffer[512];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  // A failed read counts as no bytes, matches no signature and ends in the last refusal.
  const std::string_view bytes(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  SourceImage source{*resolved, SourceKind::Png};
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return source;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") {
    source.kind = SourceKind::Jpeg;
    return source;
  }
  if (is_svg_text(bytes)) {
    source.kind = SourceKind::Svg;
    return source;
  }
  return Error(as_written + " is not PNG, JPEG or SVG.");
}

}  // namespace image
