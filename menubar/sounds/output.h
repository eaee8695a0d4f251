// menubar/sounds/output.h: where the app's sounds play. A loaded sound is
// one WAV image that plays once or in a loop at a volume; the desktop's
// output is the sound server, the headless one a log of what would play.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace sounds {

class Sound {
 public:
  virtual ~Sound() = default;
  virtual bool playing() const = 0;
  virtual void play() = 0;
  virtual void stop() = 0;
  virtual void set_volume(float volume) = 0;
  virtual void set_loops(bool loops) = 0;
};

class Output {
 public:
  virtual ~Output() = default;
  // A sound for the WAV image `wav`, named `name` for the log; none when the
  // image cannot be played.
  virtual std::unique_ptr<Sound> load(const std::string& name, std::shared_ptr<const std::string> wav) = 0;
  // Whether the desktop wants interface sounds (clicks, ticks) at all.
  virtual bool interface_sounds() const { return true; }
  // The desktop's alert volume, when it sets one.
  virtual std::optional<float> alert_volume() const { return std::nullopt; }
};

// An output that plays nothing and writes one JSON line through `line` for
// every play, volume change and stop: {"sound", "event", "volume", "loop"}.
// A sound played once counts as finished at once; a loop plays until stopped.
std::unique_ptr<Output> logged_output(std::function<void(const nlohmann::ordered_json&)> line);

}  // namespace sounds
