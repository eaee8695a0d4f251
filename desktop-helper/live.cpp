/*
 * Runs a spoken conversation between the user and a server, steered by commands on standard input.
 * Microphone samples are converted on the audio thread, cross to the main queue as chunks and go
 * out over the link; audio from the server goes to the player, and other events become output
 * lines. One LiveSession holds the state, and its phase decides what each command, chunk or
 * callback may do. Audio opens before the link, and finish is the common way out once the audio
 * has been set up.
 */
#include "desktop-helper/live.h"

#include <chrono>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "desktop-helper/audio.h"
#include "desktop-helper/input.h"
#include "desktop-helper/live_api.h"
#include "desktop-helper/live_link.h"
#include "desktop-helper/out.h"
#include "desktop-helper/platform/main_queue.h"
#include "desktop-helper/platform/sound_io.h"
#include "desktop-helper/secrets.h"
#include "desktop-helper/text.h"

namespace live {
namespace {

using helper::Json;
using Clock = std::chrono::steady_clock;
namespace out = helper::out;

constexpr auto kLevelEvery = std::chrono::milliseconds(66);
constexpr auto kFirstAudioDelay = std::chrono::milliseconds(80);
constexpr auto kCloseWait = std::chrono::seconds(2);

// Goes forward only: Idle, Connecting on start, Live once the server confirms, Closing on a stop
// while Live, then Done. The earlier phases can also jump straight to Done.
enum class Phase { Idle, Connecting, Live, Closing, Done };

// A missing key and a value that is not a string look the same to the caller.
std::optional<std::string> text_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string describe(std::optional<int> status, const std::optional<std::string>& error) {
  // A status of 400 or more means the server answered and refused; otherwise the transport's own
  // error text is used.
  if (status && *status >= 400) {
    switch (*status) {
      case 401: return "A OpenAI recusou a chave da API (401).";
      case 403: return "Esta chave não tem acesso ao GPT-Live (403).";
      case 404: return "Endpoint do GPT-Live não encontrado (404).";
      case 429: return "Limite de uso da OpenAI atingido (429).";
      default: return "O GPT-Live recusou a conexão (HTTP " + std::to_string(*status) + ").";
    }
  }
  return "Falha na conexão com o GPT-Live: " + error.value_or("conexão encerrada") + ".";
}

// Converts the microphone to 24 kHz 16-bit chunks on the audio thread; the
// chunks cross to the main queue one by one.
struct Capture {
  std::unique_ptr<audio::Resampler> resampler;
  audio::LevelMeter* meter = nullptr;
  // Called on the audio thread, so it must pass the chunk on without touching session state.
  std::function<void(std::string chunk)> chunk;
  std::string pending;  // the audio thread only

  void operator()(const audio::Buffer& buffer) {
    std::optional<audio::Buffer> converted = resampler->process(buffer);
    if (!converted || converted->channels.empty()) return;
    // Only the first channel is sent and metered.
    const std::vector<float>& samples = converted->channels[0];
    meter->feed(samples.data(), std::ptrdiff_t(samples.size()));
    pending += audio::pcm::int16le(samples.data(), samples.size());
    std::size_t at = 0;
    // Sends whole chunks and keeps the rest for the next buffer: with two and a half chunks
    // pending, two go out and the half waits. The sent bytes are erased once, after the loop.
    while (pending.size() - at >= live_api::kChunkBytes) {
      chunk(pending.substr(at, live_api::kChunkBytes));
      at += live_api::kChunkBytes;
    }
    pending.erase(0, at);
  }
};

// Lives until the process ends; all of it runs on the main queue but the
// capture and the player's completions and tap.
class LiveSession {
 public:
  explicit LiveSession(std::string key) : key_(std::move(key)) {}

  void run() {
    input::commands([this](std::optional<Json> command) { on_command(command); });
  }

 private:
  void on_command(const std::optional<Json>& command) {
    // The end of input counts as a stop, so the session does not outlive the program that feeds it
    // commands.
    if (!command) return stop();
    std::string name = text_at(*command, "t").value_or("");
    if (phase_ == Phase::Idle && name != "start" && name != "stop") {
      return out::error("A sessão ainda não começou: envie start primeiro.");
    }
    if (name == "start") return start(*command);
    if (name == "say") return append_context("session.commentary.append", *command, text_at(*command, "delegation"));
    if (name == "know") return append_context("session.thinking.append", *command, text_at(*command, "delegation"));
    if (name == "instruct") return append_context("session.instructions.append", *command, std::nullopt);
    if (name == "mute") {
      // A repeated mute or unmute sends nothing, so the server hears only of real changes.
      if (muted_) return;
      muted_ = true;
      return enqueue({{"type", "session.input_audio.mute"}});
    }
    if (name == "unmute") {
      if (!muted_) return;
      muted_ = false;
      return enqueue({{"type", "session.input_audio.unmute"}});
    }
    if (name == "stop") return stop();
    out::error("Comando desconhecido: " + name + ".");
  }

  void start(const Json& command) {
    if (phase_ != Phase::Idle) return out::error("A sessão já foi iniciada.");
    phase_ = Phase::Connecting;
    // Built now but sent when the link opens.
    start_event_ = live_api::start(text_at(command, "instructions"), text_at(command, "voice"));
    // Linux asks nobody: the microphone is granted when a source opens.
    main_queue::post([this] { permitted(); });
  }

  void permitted() {
    // A stop may have been handled between start and this task.
    if (phase_ != Phase::Connecting) return;
    std::string echo_error;
    microphone_ = sound_io::microphone(true, &echo_error);
    if (!microphone_) {
      out::emit("state", {{"state", "denied"}, {"what", "microfone"}});
      helper::finish(2);
    }
    out::emit("state", {{"state", "connecting"}});
    // Not fatal: the microphone works without echo cancellation, so the user is warned and the
    // session goes on.
    if (!echo_error.empty()) out::error("Cancelamento de eco indisponível (" + echo_error + "); use fones de ouvido.");
    std::string why;
    // Comes before connect, so a failure to open the audio ends the session without opening a
    // connection.
    if (!start_audio(&why)) {
      if (phase_ == Phase::Done) return;
      out::error("Não foi possível abrir o áudio: " + why);
      return finish("error", 1);
    }
    connect();
  }

  bool start_audio(std::string* why) {
    player_ = sound_io::player();
    // The tap keeps a plain pointer to the meter, which is valid because the session is never
    // destroyed.
    player_->set_tap([meter = &out_meter_](const float* samples, std::size_t n) { meter->feed(samples, std::ptrdiff_t(n)); });
    if (!player_->start(why)) return false;
    const double rate = microphone_->rate();
    if (rate <= 0) {
      *why = "nenhum microfone disponível";
      return false;
    }
    // Shared because Capture owns a unique_ptr and cannot be copied, while the callback that holds
    // it can. The callback also keeps it alive.
    auto capture = std::make_shared<Capture>();
    capture->resampler = audio::Resampler::make(rate, audio::pcm::kRate);
    if (!capture->resampler) {
      *why = "formato do microfone não suportado";
      return false;
    }
    capture->meter = &in_meter_;
    // The crossing point from the audio thread to the main queue, where phase_ and link_ may be
    // used.
    capture->chunk = [this](std::string chunk) {
      main_queue::post([this, chunk = std::move(chunk)] { send_audio(chunk); });
    };
    if (!microphone_->start([capture](const audio::Buffer& buffer) { (*capture)(buffer); }, why)) return false;
    // The microphone and the output may both go at once: one new start.
    const std::uint64_t generation = ++audio_generation_;
    // Each loss report carries the number of the start it belongs to. If both devices go during
    // start 1, the first report restarts the audio as start 2, and the second, still carrying 1,
    // is ignored in device_changed.
    auto lost = [this, generation] { main_queue::post([this, generation] { device_changed(generation); }); };
    microphone_->on_lost(lost);
    player_->on_lost(lost);
    audio_running_ = true;
    ticker_ = main_queue::every(kLevelEvery, [this] {
      if (phase_ != Phase::Live) return;
      const double in = in_meter_.take();
      const double level_out = out_meter_.take();
      out::emit("level", {{"in", muted_ ? 0.0 : in}, {"out", level_out}});
    });
    return true;
  }

  // The source or the output went away: the audio starts again on what the
  // server offers now, or the session ends.
  void device_changed(std::uint64_t generation) {
    if (generation != audio_generation_) return;
    if (!audio_running_ || (phase_ != Phase::Connecting && phase_ != Phase::Live)) return;
    stop_audio();
    // Stands when no microphone is found, since start_audio then does not run to set a reason.
    std::string why = "nenhum microfone disponível";
    // No echo error is asked for, so the warning given at the start is not repeated.
    microphone_ = sound_io::microphone(true, nullptr);
    if (microphone_ && start_audio(&why)) return;
    if (phase_ == Phase::Done) return;
    out::error("O áudio parou depois de uma troca de dispositivo: " + why);
    finish("error", 1);
  }

  // May be called again after the audio has stopped: finish does so after a stop while Live, and
  // the cleared ticker and flag make the second call do nothing.
  void stop_audio() {
    if (ticker_) ticker_->cancel();
    ticker_.reset();
    if (!audio_running_) return;
    audio_running_ = false;
    microphone_->stop();
    player_->stop();
  }

  void connect() {
    live_link::Callbacks callbacks;
    callbacks.opened = [this] {
      // Sent directly, because the phase is still Connecting and enqueue would hold the event back
      // until the server had started the session.
      if (std::optional<std::string> text = helper::json_text::data(start_event_)) link_->send(*text);
    };
    callbacks.message = [this](std::string text) { handle_server(text); };
    callbacks.closed = [this](int code, std::string reason) { closed(code, reason); };
    callbacks.failed = [this](std::optional<int> status, std::optional<std::string> error) {
      if (phase_ == Phase::Done) return;
      // Once a stop was asked for, a broken link is just another way to end, with exit code 0.
      if (phase_ == Phase::Closing) return finish("stopped", 0);
      out::error(describe(status, error));
      finish("error", 1);
    };
    link_ = live_link::connect(live_link::url(), key_, std::move(callbacks));
  }

  // Closing accepts any code as a normal end, and Live accepts 1000. Anything else is an error:
  // 1000 while still Connecting, or 1006 while Live, exits with 1.
  void closed(int code, const std::string& reason) {
    if (phase_ == Phase::Done) return;
    std::optional<std::string> why;
    if (!reason.empty()) why = reason;
    if (phase_ == Phase::Closing) return finish(why.value_or("stopped"), 0);
    if (phase_ == Phase::Live && code == 1000) return finish(why.value_or("closed"), 0);
    out::error("O GPT-Live encerrou a conexão (código " + std::to_string(code) + (why ? ": " + *why : "") + ").");
    finish("error", 1);
  }

  void send(const Json& event) {
    if (!link_) return;
    std::optional<std::string> text = helper::json_text::data(event);
    if (text) link_->send(*text);
  }

  // Holds events while Connecting, sends them while Live and drops them in the other phases.
  void enqueue(Json event) {
    if (phase_ == Phase::Connecting) return queued_.push_back(std::move(event));
    if (phase_ == Phase::Live) send(event);
  }

  void send_audio(const std::string& chunk) {
    // Sound captured before the session is live is dropped rather than queued, unlike commands.
    if (phase_ != Phase::Live) return;
    // Muting replaces the samples with zeros of the same length, so the audio stream keeps its
    // pace without carrying the user's voice.
    const std::string& bytes = muted_ ? std::string(chunk.size(), '\0') : chunk;
    send({{"type", "session.input_audio.append"}, {"audio", base64::encode(bytes)}});
  }

  void append_context(const char* type, const Json& command, const std::optional<std::string>& delegation) {
    std::optional<std::string> text = text_at(command, "text");
    if (!text) return out::error("Comando sem texto.");
    for (const std::string& piece : live_api::split(*text, live_api::kContentLimit)) {
      // The counter runs across the whole session, so each piece has its own id: a first text
      // split in two takes evt_1 and evt_2, and the next text begins at evt_3.
      ++event_count_;
      enqueue(live_api::context(type, delegation, piece, "evt_" + std::to_string(event_count_)));
    }
  }

  void handle_server(const std::string& text) {
    std::optional<server_event::Event> event = server_event::parse(text);
    if (!event) {
      return out::debug([&] { return "evento ilegível: " + helper_first(text); });
    }
    // Overload resolution picks the `on` for the event's type, so a type added to the variant
    // needs an overload here.
    std::visit([this](auto&& e) { on(e); }, *event);
  }

  static std::string helper_first(const std::string& text);

  void on(const server_event::Started&) {
    if (phase_ != Phase::Connecting) return;
    phase_ = Phase::Live;
    out::emit("state", {{"state", "live"}});
    // Sends what was held back in the order it was given. Later commands arrive as separate tasks
    // on the main queue and cannot get in between.
    for (const Json& event : queued_) send(event);
    queued_.clear();
  }
  void on(const server_event::Audio& audio) {
    if (!audio_running_ || phase_ != Phase::Live) return;
    std::optional<audio::Buffer> buffer = audio::pcm::buffer(audio.bytes, audio::pcm::kRate);
    if (!buffer) return;
    const std::int64_t frames = std::int64_t(buffer->frames());
    std::optional<Clock::time_point> at;
    // Only audio that starts on an empty queue gets a start time, 80 ms ahead; later pieces follow
    // without one. With 2400 frames still scheduled, the next piece gets none.
    if (scheduled_frames_ == 0) at = Clock::now() + kFirstAudioDelay;
    scheduled_frames_ += frames;
    const std::int64_t generation = playback_generation_;
    player_->schedule(std::move(buffer->channels[0]), at, [this, generation, frames] {
      main_queue::post([this, generation, frames] {
        // Ignores pieces that were flushed. If 2400 frames are discarded and the count reset to 0,
        // a late completion would otherwise take it to -2400, and the test for an empty queue
        // would fail.
        if (playback_generation_ == generation) scheduled_frames_ -= frames;
      });
    });
  }
  void on(const server_event::Transcript& t) {
    // The user is speaking over the reply, so what is still waiting to be played is thrown away.
    if (t.mine && audio_running_ && scheduled_frames_ > 0) {
      ++playback_generation_;
      scheduled_frames_ = 0;
      player_->flush();
    }
    out::emit(t.mine ? "you" : "live", {{"text", t.text}, {"ms", t.ms ? Json(*t.ms) : Json()}});
  }
  void on(const server_event::Delegation& d) { out::emit("delegate", {{"id", d.id}}); }
  void on(const server_event::Usage& u) { out::emit("usage", {{"seconds", u.seconds}}); }
  void on(const server_event::Closed& c) {
    // Reported before finish, which ends the process.
    if (c.seconds) out::emit("usage", {{"seconds", *c.seconds}});
    finish(c.reason.value_or("closed"), 0);
  }
  void on(const server_event::Error& e) {
    // Only reported: the session goes on until it is closed or the link fails.
    out::emit("error", {{"message", e.message}, {"code", e.code ? Json(*e.code) : Json()}});
  }
  void on(const server_event::Other& o) {
    out::debug([&] { return "ignorado: " + o.type; });
  }

  void stop() {
    switch (phase_) {
      case Phase::Idle:
      // No session is running on the server yet, so there is nothing to close there.
      case Phase::Connecting: return finish("stopped", 0);
      case Phase::Live: {
        stop_audio();
        phase_ = Phase::Closing;
        // Uses send, because enqueue would drop the event in the Closing phase. The process then
        // ends on the server's closed event, on the link's end or after two seconds, whichever
        // comes first.
        send({{"type", "session.close"}});
        // A pointer to a pointer, because the callback must reach its own timer, which exists only
        // after `every` returns. The callback's copy also keeps the timer alive once stop has
        // returned.
        auto timer = std::make_shared<std::shared_ptr<main_queue::Timer>>();
        *timer = main_queue::every(kCloseWait, [this, timer] {
          (*timer)->cancel();
          finish("stopped", 0);
        });
        return;
      }
      case Phase::Closing:
      case Phase::Done: return;
    }
  }

  void finish(const std::string& reason, int code) {
    if (phase_ == Phase::Done) return;
    // Set before anything is shut down, so callbacks caused by the shutdown find the session done
    // and report no second end.
    phase_ = Phase::Done;
    stop_audio();
    if (link_) link_->cancel();
    out::emit("state", {{"state", "closed"}, {"reason", reason}});
    helper::finish(code);
  }

  const std::string key_;
  Phase phase_ = Phase::Idle;
  Json start_event_ = Json::object();
  std::shared_ptr<live_link::Link> link_;
  // Events given while Connecting, sent once the session is live.
  std::vector<Json> queued_;
  std::int64_t event_count_ = 0;
  bool muted_ = false;
  std::unique_ptr<sound_io::Input> microphone_;
  std::unique_ptr<sound_io::Player> player_;
  std::uint64_t audio_generation_ = 0;  // the audio start the devices' losses belong to
  audio::LevelMeter in_meter_;
  audio::LevelMeter out_meter_;
  bool audio_running_ = false;
  // Frames handed to the player and not yet reported as played; 0 means the next audio needs a
  // start time.
  std::int64_t scheduled_frames_ = 0;
  // Raised at each flush, to tell completions of discarded audio from current ones.
  std::int64_t playback_generation_ = 0;
  std::shared_ptr<main_queue::Timer> ticker_;
};

std::string LiveSession::helper_first(const std::string& text) { return helper_text::first_graphemes(text, 200); }

}  // namespace

void command(const std::vector<std::string>&) {
  std::optional<std::string> key = APIKey::openai().resolve();
  if (!key) {
    out::emit("state", {{"state", "nokey"}});
    helper::finish(3);
  }
  // Never deleted, because callbacks and posted tasks hold a plain `this` until the process ends.
  auto* session = new LiveSession(*key);
  session->run();
  main_queue::park();
}

}  // namespace live
