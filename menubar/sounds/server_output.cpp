/*
 * Plays WAV images as clips of the sound server. server_output() gets the clip factory first and
 * hands it to the output, whose load() decodes an image, makes a clip of its samples and wraps
 * that clip in a sound. The sound passes its calls straight on to the clip and is its sole owner,
 * so the clip goes when the sound goes.
 */
#include "menubar/sounds/server_output.h"

#include <utility>

#include "desktop-helper/platform/sound_io.h"
#include "menubar/sounds/wav.h"

namespace sounds {
namespace {

class ServerSound final : public Sound {
 public:
  explicit ServerSound(std::unique_ptr<sound_io::Clip> clip) : clip_(std::move(clip)) {}
  bool playing() const override { return clip_->playing(); }
  void play() override { clip_->play(); }
  void stop() override { clip_->stop(); }
  void set_volume(float volume) override { clip_->set_volume(volume); }
  void set_loops(bool loops) override { clip_->set_loops(loops); }

 private:
  std::unique_ptr<sound_io::Clip> clip_;
};

class ServerOutput final : public Output {
 public:
  ServerOutput(std::unique_ptr<sound_io::Clips> clips, std::function<bool()> interface_sounds)
      : clips_(std::move(clips)), interface_sounds_(std::move(interface_sounds)) {}

  // The name is not used. The result is null for a missing image, for one that decode_wav refuses
  // and when no clip could be made, so callers have to check it.
  std::unique_ptr<Sound> load(const std::string&, std::shared_ptr<const std::string> wav) override {
    if (!wav) return nullptr;
    std::optional<Pcm> pcm = decode_wav(*wav);
    if (!pcm) return nullptr;
    auto samples = std::make_shared<const std::vector<std::int16_t>>(std::move(pcm->samples));
    std::unique_ptr<sound_io::Clip> clip = clips_->clip(pcm->rate, pcm->channels, std::move(samples));
    if (!clip) return nullptr;
    return std::make_unique<ServerSound>(std::move(clip));
  }
  // An empty function counts as yes.
  bool interface_sounds() const override { return !interface_sounds_ || interface_sounds_(); }

 private:
  std::unique_ptr<sound_io::Clips> clips_;
  std::function<bool()> interface_sounds_;
};

}  // namespace

std::unique_ptr<Output> server_output(std::function<bool()> interface_sounds) {
  std::unique_ptr<sound_io::Clips> clips = sound_io::clips("voro-menubar");
  if (!clips) return nullptr;
  return std::make_unique<ServerOutput>(std::move(clips), std::move(interface_sounds));
}

}  // namespace sounds
