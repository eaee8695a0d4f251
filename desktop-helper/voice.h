// desktop-helper/voice.h: the editor's spoken comment: a child
// `voro-ai dictate --locale pt-BR --format --no-ask` fed the caller's
// credential line and the context, whose "partial", "final" and "formatted"
// texts reach the editor through the window's inbox.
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

class Dictation : public editor::Voice {
 public:
  Dictation(std::string credential_line, nlohmann::json context, editor_window::Inbox& inbox);
  ~Dictation() override;

  bool start(std::function<void(const std::string&)> on_text) override;
  void stop() override;
  void cancel() override;

 private:
  void end_child();

  std::string credential_;
  nlohmann::json context_;
  editor_window::Inbox& inbox_;
  std::mutex mutex_;
  std::optional<runner::Child> child_;  // guarded by mutex_
  int in_ = -1;                         // guarded by mutex_
  std::thread reader_;
};

}  // namespace voice
