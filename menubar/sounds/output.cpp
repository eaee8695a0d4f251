/*
 * An output without audio: each sound keeps just enough state to report, through one callback,
 * what would have been heard.
 */
#include "menubar/sounds/output.h"

#include <utility>

#include "menubar/sounds/wav.h"

namespace sounds {
namespace {

using Json = nlohmann::ordered_json;
using Line = std::function<void(const Json&)>;

class LoggedSound final : public Sound {
 public:
  LoggedSound(std::string name, std::shared_ptr<Line> line) : name_(std::move(name)), line_(std::move(line)) {}

  bool playing() const override { return playing_; }
  void play() override {
    // Only a loop counts as playing, so set_loops() must come before play(); a sound played once
    // is finished at once.
    playing_ = loops_;
    write("play");
  }
  void stop() override {
    playing_ = false;
    write("stop");
  }
  void set_volume(float volume) override {
    // The volume is stored even while silent, but logged only during a loop. Setting 0.5 and then
    // playing writes one "play" line with 0.5.
    if (volume == volume_) return;
    volume_ = volume;
    if (playing_) write("volume");
  }
  void set_loops(bool loops) override { loops_ = loops; }

 private:
  void write(const char* event) {
    (*line_)(Json{{"sound", name_}, {"event", event}, {"volume", volume_}, {"loop", loops_}});
  }

  std::string name_;
  // Shared with the output, so a sound can still log after its output is gone.
  std::shared_ptr<Line> line_;
  float volume_ = 1;
  bool loops_ = false;
  bool playing_ = false;
};

class LoggedOutput final : public Output {
 public:
  explicit LoggedOutput(Line line) : line_(std::make_shared<Line>(std::move(line))) {}

  std::unique_ptr<Sound> load(const std::string& name, std::shared_ptr<const std::string> wav) override {
    if (!wav || !decode_wav(*wav)) return nullptr;
    return std::make_unique<LoggedSound>(name, line_);
  }

 private:
  std::shared_ptr<Line> line_;
};

}  // namespace

std::unique_ptr<Output> logged_output(Line line) { return std::make_unique<LoggedOutput>(std::move(line)); }

}  // namespace sounds
