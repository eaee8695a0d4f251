#include "desktop-helper/dictation.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop-helper/access.h"
#include "desktop-helper/audio.h"
#include "desktop-helper/commands.h"
#include "desktop-helper/credential.h"
#include "desktop-helper/flow.h"
#include "desktop-helper/input.h"
#include "desktop-helper/openrouter.h"
#include "desktop-helper/out.h"
#include "desktop-helper/platform/main_queue.h"
#include "desktop-helper/platform/sound_io.h"
#include "desktop-helper/platform/speech.h"

namespace dictation {
namespace {

using helper::Json;
using Clock = std::chrono::steady_clock;
namespace out = helper::out;

constexpr auto kTick = std::chrono::milliseconds(50);
constexpr auto kLongest = std::chrono::seconds(60);
constexpr auto kPause = std::chrono::milliseconds(2500);
constexpr auto kFinalWait = std::chrono::seconds(3);
const char* const kNoSpeechDomain = "kAFAssistantErrorDomain";

void state(const char* name) { out::emit("state", {{"state", name}}); }

// "pt" of "pt-BR"; none for a locale without a language.
std::optional<std::string> language_of(const std::string& locale) {
  std::string code = locale.substr(0, locale.find_first_of("-_"));
  if (code.empty()) return std::nullopt;
  return code;
}

// Lives until the process ends; everything but the tap runs on the main queue.
class Dictation {
 public:
  Dictation(std::string locale, bool formats, std::optional<AIEndpoint> endpoint)
      : locale_(std::move(locale)), formats_(formats), endpoint_(std::move(endpoint)) {}

  // The permissions are settled before the first command is read: input
  // that ended at once must not stop a dictation that was never allowed.
  void run() {
    main_queue::post([this] {
      permissions();
      input::commands([this](std::optional<Json> command) { on_command(command); });
    });
  }

 private:
  void on_command(const std::optional<Json>& command) {
    if (!command) return stop();
    auto t = command->find("t");
    if (t == command->end() || !t->is_string()) return;
    if (*t == "stop") return stop();
    if (*t == "context") context_ = DictationContext::from_json(*command);
  }

  // Linux never leaves a permission undecided, so asking and not asking
  // (--no-ask) come to the same.
  void permissions() {
    if (stopping_) return;
    microphone_ = sound_io::microphone();
    if (!microphone_) {
      out::emit("state", {{"state", "denied"}, {"what", "microfone"}});
      helper::finish(2);
    }
    if (!speech::authorized()) deny("fala");
    start();
  }

  void start() {
    recognizer_ = speech::recognizer(locale_);
    if (!recognizer_) return end(1, "O reconhecimento de fala não suporta o idioma " + locale_ + ".");
    if (!recognizer_->available()) return end(1, "O reconhecimento de fala está indisponível agora.");
    const double rate = microphone_->rate();
    if (rate <= 0) return end(1, "Nenhum microfone disponível.");
    if (endpoint_) recorder_ = audio::Recorder::make(rate);
    listening_ = true;
    recognizer_->start([this](std::optional<speech::Result> result, std::optional<speech::Error> error) {
      handle(std::move(result), std::move(error));
    });
    std::string why;
    speech::Recognizer* recognizer = recognizer_.get();
    audio::Recorder* recorder = recorder_.get();
    audio::LevelMeter* meter = &meter_;
    const bool started = microphone_->start(
        [recognizer, recorder, meter](const audio::Buffer& buffer) {
          recognizer->append(buffer);
          if (recorder) recorder->append(buffer);
          if (!buffer.channels.empty()) meter->feed(buffer.channels[0].data(), std::ptrdiff_t(buffer.frames()));
        },
        &why);
    if (!started) {
      listening_ = false;
      return end(1, "Não foi possível abrir o microfone: " + why);
    }
    // Another device (the source went away) ends the dictation.
    microphone_->on_lost([this] { main_queue::post([this] { stop(); }); });
    started_at_ = Clock::now();
    state("listening");
    ticker_ = main_queue::every(kTick, [this] { tick(); });
  }

  void tick() {
    if (stopping_) return;
    out::emit("level", {{"v", meter_.take()}});
    const auto now = Clock::now();
    if (now - started_at_ >= kLongest) return stop();
    if (last_words_at_ && now - *last_words_at_ >= kPause) stop();
  }

  void stop() {
    if (stopping_ || done_) return;
    stopping_ = true;
    if (!listening_) return end(0, std::nullopt);
    stop_audio();
    recognizer_->end_audio();
    auto timer = std::make_shared<std::shared_ptr<main_queue::Timer>>();
    *timer = main_queue::every(kFinalWait, [this, timer] {
      (*timer)->cancel();
      end(0, std::nullopt);
    });
  }

  void stop_audio() {
    if (ticker_) ticker_->cancel();
    ticker_.reset();
    if (!listening_) return;
    listening_ = false;
    microphone_->stop();
  }

  void handle(std::optional<speech::Result> result, std::optional<speech::Error> error) {
    if (done_) return;
    if (result) {
      if (result->text != text_) {
        text_ = result->text;
        last_words_at_ = Clock::now();
        out::emit("partial", {{"text", text_}});
      }
      if (result->final) return end(0, std::nullopt);
    }
    if (!error) return;
    if (!stopping_ && text_.empty()) {
      if (error->domain == kNoSpeechDomain && (error->code == 1110 || error->code == 203)) return end(0, std::nullopt);
      return end(1, "Falha no reconhecimento de fala: " + error->description);
    }
    end(0, std::nullopt);
  }

  void end(int code, std::optional<std::string> error) {
    if (done_) return;
    done_ = true;
    stop_audio();
    if (recognizer_) recognizer_->cancel();
    if (error) {
      out::error(*error);
      state("stopped");
      helper::finish(code);
    }
    out::emit("final", {{"text", text_}, {"source", "device"}});
    std::optional<std::string> wav;
    if (endpoint_ && !text_.empty() && recorder_) wav = recorder_->wav();
    if (!wav) {
      state("stopped");
      helper::finish(0);
    }
    // The network calls block: they run off the main queue, which has no
    // more work of this dictation.
    std::thread([this, wav = std::move(*wav)] {
      refine(wav);
      state("stopped");
      helper::finish(0);
    }).detach();
  }

  void refine(const std::string& wav) {
    state("transcribing");
    std::string base = text_;
    openrouter::Try<openrouter::Reply> reply =
        openrouter::transcribe(wav, "wav", language_of(locale_), context_.vocabulary, *endpoint_);
    if (reply) {
      out::emit("final", {{"text", reply.value->text}, {"source", endpoint_->cloud() ? "cloud" : "openrouter"}});
      base = reply.value->text;
    } else {
      out::error("A transcrição na nuvem falhou: " + reply.failure->message);
      if (reply.failure->status == 401 || reply.failure->status == 402) return;
    }
    if (!formats_) return;
    state("formatting");
    openrouter::Try<std::string> formatted = flow::format(base, context_, *endpoint_);
    if (formatted) {
      out::emit("formatted", {{"text", *formatted.value}});
    } else {
      out::error("A formatação falhou: " + formatted.failure->message);
    }
  }

  const std::string locale_;
  const bool formats_;
  const std::optional<AIEndpoint> endpoint_;
  DictationContext context_;
  std::unique_ptr<sound_io::Input> microphone_;
  std::unique_ptr<speech::Recognizer> recognizer_;
  std::unique_ptr<audio::Recorder> recorder_;
  audio::LevelMeter meter_;
  std::shared_ptr<main_queue::Timer> ticker_;
  std::string text_;
  Clock::time_point started_at_ = Clock::now();
  std::optional<Clock::time_point> last_words_at_;
  bool listening_ = false;
  bool stopping_ = false;
  bool done_ = false;
};

}  // namespace

void deny(const std::string& what) {
  out::emit("state", {{"state", "denied"}, {"what", what}});
  helper::finish(2);
}

void command(const std::vector<std::string>& args) {
  const std::string locale = voro_ai::option("--locale", args).value_or("pt-BR");
  const bool formats = std::find(args.begin(), args.end(), "--format") != args.end();
  Credential credential = credentials::read();
  auto* dictation = new Dictation(locale, formats, credentials::endpoint(credential));
  dictation->run();
  main_queue::park();
}

}  // namespace dictation
