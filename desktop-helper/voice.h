// desktop-helper/voice.h: the editor's spoken comment: a child
// `voro-ai dictate --locale <the user's language> --format --no-ask` fed the
// caller's credential line and the context as a "context" command, whose
// "partial", "final" and "formatted" texts reach the editor through the
// window's inbox.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/runner.h"
#include "desktop-helper/editor.h"
#include "desktop-helper/editor_window.h"

namespace voice {

// This program itself, symbolic links resolved.
std::string self_program();
// The locale the user speaks: "en", "es" or "pt-BR", after the settings'
// "language" (English when it names none).
std::string spoken_locale();

class Dictation : public editor::Voice {
 public:
  // `program` is the helper that runs the dictation (this one, unless a test
  // runs the editor's voice from elsewhere).
  Dictation(std::string credential_line, nlohmann::json context, editor_window::Inbox& inbox,
            std::string program = self_program());
  ~Dictation() override;

  bool start(std::function<void(const std::string&)> on_text) override;
  void stop() override;
  void cancel() override;

 private:
  void end_child();

  std::string credential_;
  nlohmann::json context_;
  editor_window::Inbox& inbox_;
  std::string program_;
  std::mutex mutex_;
  std::optional<runner::Child> child_;  // guarded by mutex_
  int in_ = -1;                         // guarded by mutex_
  std::thread reader_;
};

}  // namespace voice
