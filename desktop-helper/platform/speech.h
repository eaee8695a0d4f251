// desktop-helper/platform/speech.h: the speech recognizer. It listens to the
// buffers it is given and reports a growing transcript (partial, then
// final) or an error on the main queue. Linux has no recognizer of its own:
// only the test fixture's "speech" script recognises there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop-helper/audio.h"

namespace speech {

struct Result {
  std::string text;
  bool final = false;
};

struct Error {
  std::string domain;
  int code = 0;
  std::string description;
};

// Whether speech recognition may be used: "granted" or "denied" (this
// platform never leaves it undecided).
bool authorized();

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Whether it can listen right now.
  virtual bool available() const = 0;
  // Starts the recognition; `handler` runs on the main queue.
  virtual void start(std::function<void(std::optional<Result>, std::optional<Error>)> handler) = 0;
  // One buffer of the microphone; any thread.
  virtual void append(const audio::Buffer& buffer) = 0;
  // No more audio: the transcript so far becomes final.
  virtual void end_audio() = 0;
  // No more results of any kind; from the main queue.
  virtual void cancel() = 0;
};

// The recognizer for `locale` (such as "pt-BR"); none when it does not
// support it.
std::unique_ptr<Recognizer> recognizer(const std::string& locale);

}  // namespace speech
