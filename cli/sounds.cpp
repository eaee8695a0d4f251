/*
 * Turns the list of notification sounds into .wav files, making the folder first because the
 * writes go directly into it.
 */
#include "cli/sounds.h"

#include "core/paths.h"
#include "core/sound/sound.h"
#include "core/versioned.h"

namespace cli {

Status write_sounds(const std::filesystem::path& dir) {
  if (Status made = paths::create_folders(dir); !made) return made;
  for (const sound::SoundFile& file : sound::notification_files()) {
    if (Status written = versioned::write_atomic(dir / (file.name + ".wav"), file.bytes); !written) return written;
  }
  return {};
}

}  // namespace cli
