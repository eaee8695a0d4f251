/*
 * Draws image files inline by writing one OSC 1337 sequence per file to standard output.
 * show_images checks for a terminal, takes the output lock and passes the files in order to
 * show_one, which checks size, content and format before its first write, so a refused file leaves
 * no half sequence behind. The text goes through stdio's buffer, so a write error may appear only
 * at the final flush.
 */
#include "cli/show_images.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "cli/output.h"
#include "core/graphics/image.h"
#include "core/versioned.h"

namespace cli {
namespace {

using output::tr;

// Holds standard output's lock, so that nothing else the process writes
// lands inside a sequence.
class StdoutLock {
 public:
  StdoutLock() { ::flockfile(stdout); }
  ~StdoutLock() { ::funlockfile(stdout); }
  StdoutLock(const StdoutLock&) = delete;
  StdoutLock& operator=(const StdoutLock&) = delete;
};

Status put(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return errno_error("write", errno);
  return {};
}

// An absent file arrives from read_bytes as an empty optional, not as an error, and becomes the
// system's ENOENT text here.
Result<std::string> read_whole(const std::filesystem::path& path) {
  Result<std::optional<std::string>> read = versioned::read_bytes(path);
  if (!read) return Error(read.error().root_cause());
  if (!*read) return Error(std::strerror(ENOENT));
  return std::move(**read);
}

Status show_one(const std::filesystem::path& path, std::optional<std::uint16_t> width) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return Error(ec.message()).context(tr("could not find %{path}", {{"path", path.string()}}));
  // Checked before reading, so an oversized file is not loaded; exactly 25165824 bytes still
  // passes.
  if (size > kShowLimit) {
    return Error(tr("%{path} is too large to show (%{size} MB; the limit is 24 MB)",
                    {{"path", path.string()}, {"size", std::to_string(size / 1048576)}}));
  }
  Result<std::string> bytes = read_whole(path);
  if (!bytes) return std::move(bytes).error().context(tr("could not read %{path}", {{"path", path.string()}}));
  if (!graphics::probe_image(*bytes)) {
    return Error(tr("%{path} is not an image the terminal can show (PNG, JPEG, GIF, WebP or BMP)",
                    {{"path", path.string()}}));
  }
  std::string name;
  // The name stays empty for a path ending in "/", "." or "..".
  if (path.has_filename() && path.filename() != "." && path.filename() != "..") name = path.filename().string();
  std::string head = "\x1b]1337;File=name=" + graphics::base64(name) + ";size=" + std::to_string(bytes->size()) +
                     ";inline=1;preserveAspectRatio=1";
  if (width) head += ";width=" + std::to_string(*width);
  head += ':';
  VORO_TRY_STATUS(put(head));
  VORO_TRY_STATUS(put(graphics::base64(*bytes)));
  return put("\a\n");
}

}  // namespace

Status show_images(const std::vector<std::filesystem::path>& files, std::optional<std::uint16_t> width) {
  if (::isatty(STDOUT_FILENO) != 1) {
    return Error(tr("output is not a terminal: run `voro show` directly in a terminal (an agent sees the image "
                    "through the file path)"));
  }
  StdoutLock lock;
  Status shown;
  for (const std::filesystem::path& file : files) {
    shown = show_one(file, width);
    if (!shown) break;
  }
  // Flushes after a failed file too, so the images before it reach the terminal; that file's error
  // outranks a flush error.
  if (std::fflush(stdout) != 0 && shown) return errno_error("write", errno);
  return shown;
}

}  // namespace cli
