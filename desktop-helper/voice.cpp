#include "desktop-helper/voice.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "core/i18n.h"
#include "desktop-helper/out.h"

namespace voice {

std::string self_program() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("voro-ai") : p.string();
}

std::string spoken_locale() { return std::string(i18n::code(i18n::from_settings())); }

Dictation::Dictation(std::string credential_line, nlohmann::json context, editor_window::Inbox& inbox,
                     std::string program)
    : credential_(std::move(credential_line)), context_(std::move(context)), inbox_(inbox),
      program_(std::move(program)) {}

Dictation::~Dictation() {
  cancel();
  if (reader_.joinable()) reader_.join();
}

bool Dictation::start(std::function<void(const std::string&)> on_text) {
  cancel();
  if (reader_.joinable()) reader_.join();
  runner::SpawnOptions pipes;
  pipes.in = runner::Stdio::Pipe;
  pipes.out = runner::Stdio::Pipe;
  Result<runner::Child> started = runner::spawn(
      {.program = program_, .args = {"dictate", "--locale", spoken_locale(), "--format", "--no-ask"}}, pipes);
  if (!started) {
    helper::out::debug([&] { return "the voice did not start: " + started.error().text(); });
    return false;
  }
  const int in = started->take_stdin();
  const int out = started->take_stdout();
  // The child takes the context as a command of its own.
  helper::Json command = context_.is_object() ? context_ : helper::Json::object();
  command["t"] = "context";
  std::string lines = credential_ + "\n";
  if (std::optional<std::string> context_line = helper::json_text::data(command)) lines += *context_line + "\n";
  (void)runner::write_stdin(in, lines);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    child_ = std::move(*started);
    in_ = in;
  }
  // Its texts, line by line, handed to the window's thread.
  reader_ = std::thread([this, out, on_text = std::move(on_text)] {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, std::size_t(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::optional<helper::Json> object = helper::json_text::object(line);
        if (!object) continue;
        const std::string kind = object->value("t", std::string());
        if (kind != "partial" && kind != "final" && kind != "formatted") continue;
        auto text = object->find("text");
        if (text == object->end() || !text->is_string()) continue;
        inbox_.post([on_text, t = text->get<std::string>()] { on_text(t); });
      }
    }
    ::close(out);
  });
  return true;
}

void Dictation::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (in_ < 0) return;
  (void)runner::write_stdin(in_, "{\"t\":\"stop\"}\n");
}

void Dictation::end_child() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  if (child_) {
    child_->kill(SIGTERM);
    child_.reset();
  }
}

void Dictation::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  end_child();
}

}  // namespace voice
