/*
 * Finds the WAV file of a notification sound, or makes it. A file that decodes is returned
 * untouched; otherwise the fresh bytes are looked up first, then a damaged file is renamed aside,
 * and only then is the new one written, so an unknown name changes nothing on disk.
 */
#include "menubar/sounds/files.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "core/paths.h"
#include "core/sound/sound.h"
#include "core/versioned.h"
#include "menubar/sounds/wav.h"

namespace sounds {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<fs::path> notification_sound(const fs::path& home, const std::string& name, std::uint64_t now_ms) {
  const fs::path dir = home / "sounds";
  const fs::path path = dir / (name + ".wav");
  std::error_code ec;
  // With the error code, exists() does not throw; a failed check counts as a missing file.
  const bool present = fs::exists(path, ec);
  if (present) {
    // A file that cannot be opened is treated like one that does not decode, and is set aside
    // below.
    if (std::optional<std::string> bytes = read_all(path); bytes && decode_wav(*bytes)) return path;
  }
  // Only the app's own names become files: a name is never a path.
  std::optional<std::string> fresh;
  for (sound::SoundFile& file : sound::notification_files())
    if (file.name == name) fresh = std::move(file.bytes);
  if (!fresh) return std::nullopt;
  if (!paths::create_folders(dir)) return std::nullopt;
  if (present) {
    const fs::path aside = dir / (name + ".wav.bad-" + std::to_string(now_ms));
    fs::rename(path, aside, ec);
    if (ec) {
      std::cerr << "voro-menubar: " << path.string() << " is not a sound it can play and could not be set aside: "
                << ec.message() << "\n";
      return std::nullopt;
    }
    std::cerr << "voro-menubar: " << path.string() << " is not a sound it can play; set aside as "
              << aside.filename().string() << " and written again\n";
  }
  if (!versioned::write_atomic(path, *fresh)) return std::nullopt;
  return path;
}

}  // namespace sounds
