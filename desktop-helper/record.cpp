/*
 * Films a picked part of the screen, with sound when a microphone can be used, by feeding raw
 * frames and samples through pipes to an ffmpeg child, then reads the movie back and sends out a
 * report. run() puts one Recording on the main queue, where commands, the pick, ticks and speech
 * results meet; the frames are written by a thread of their own. Stopping goes in a fixed order:
 * end the sound, end the frames, wait for ffmpeg, let late speech settle, cancel the recognizer,
 * then build the report on another thread. That order lets the report read the words without a
 * lock.
 */
#include "desktop-helper/record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/runner.h"
#include "core/unique_fd.h"
#include "desktop-helper/audio.h"
#include "desktop-helper/captures.h"
#include "desktop-helper/credential.h"
#include "desktop-helper/geometry.h"
#include "desktop-helper/input.h"
#include "desktop-helper/openrouter.h"
#include "desktop-helper/out.h"
#include "desktop-helper/picker.h"
#include "desktop-helper/platform/linux/cairo_lib.h"
#include "desktop-helper/platform/main_queue.h"
#include "desktop-helper/platform/screen.h"
#include "desktop-helper/platform/sound_io.h"
#include "desktop-helper/platform/speech.h"
#include "desktop-helper/report.h"

namespace record {
namespace {

using helper::Json;
using Clock = std::chrono::steady_clock;
namespace out = helper::out;

// The level goes out and the time limit is checked once a tick, about 20 times a second, so the
// limit is noticed up to about one tick late.
constexpr auto kTick = std::chrono::milliseconds(50);
// How long late speech results are still taken in once the movie is closed.
constexpr auto kSettle = std::chrono::milliseconds(1200);
constexpr int kFrameSide = 1600;

// All or nothing: one entry that is not a string empties the whole list, as do missing options or
// a value that is not an array.
std::vector<std::string> vocabulary_of(const std::optional<Json>& options) {
  std::vector<std::string> out;
  if (!options) return out;
  auto v = options->find("vocabulary");
  if (v == options->end() || !v->is_array()) return out;
  for (const Json& t : *v) {
    if (!t.is_string()) return {};
    out.push_back(t.get<std::string>());
  }
  return out;
}

// Where the frames come from: an area of the root window, or one window.
struct Source {
  // Decides how grab() works: when set, this part of the root window is read; when empty, `window`
  // is.
  std::optional<screen::Rect> area;
  std::uint32_t window = 0;
  // The movie's pixel size is worked out from these once, in start(), and stays the same if a
  // window is resized later.
  double w = 0, h = 0;  // points
};

// On failure nothing comes back and `why` holds the end of a sentence that picked() completes.
std::optional<Source> source_of(const picker::Pick& pick, std::string& why) {
  const std::vector<screen::Monitor> monitors = screen::monitors();
  const auto monitor = [&](std::uint32_t id) -> std::optional<screen::Rect> {
    for (const screen::Monitor& m : monitors)
      if (m.id == id) return m.rect;
    return std::nullopt;
  };
  Source s;
  if (const auto* region = std::get_if<picker::Region>(&pick)) {
    std::optional<screen::Rect> m = monitor(region->display);
    if (!m) return why = "a tela sumiu", std::nullopt;
    // The region is relative to its display, and adding the display's origin gives root window
    // coordinates: x 100 on a display that begins at 1920 becomes 2020.
    s.area = screen::Rect{m->x + region->rect.x, m->y + region->rect.y, region->rect.w, region->rect.h};
    s.w = region->rect.w;
    s.h = region->rect.h;
  } else if (const auto* window = std::get_if<picker::Window>(&pick)) {
    // Only checks that the window still exists; the size below is the one stored with the pick.
    if (!screen::frame(window->id)) return why = "a janela sumiu", std::nullopt;
    s.window = window->id;
    s.w = window->frame.w;
    s.h = window->frame.h;
  } else {
    std::optional<screen::Rect> m = monitor(std::get<picker::Display>(pick).id);
    if (!m) return why = "a tela sumiu", std::nullopt;
    s.area = *m;
    s.w = m->w;
    s.h = m->h;
  }
  return s;
}

// A frame of the source drawn into the recording's w × h, black around it.
bool grab(const Source& s, int w, int h, std::string& frame) {
  screen::Image image;
  if (s.area) {
    if (!screen::screen_area(*s.area, image)) return false;
  } else if (screen::shot(s.window, image) != screen::Capture::Ok) {
    return false;
  }
  // Without this an empty image would make the scale below divide by zero.
  if (image.w < 1 || image.h < 1) return false;
  // Zero bytes are black, so the bars around a picture of another shape need no drawing, and
  // nothing is left of the frame this buffer held before. Four bytes a pixel match the bgr0 input
  // of ffmpeg.
  frame.assign(std::size_t(w) * std::size_t(h) * 4, '\0');
  cairo_surface_t* from = cairo_image_surface_create_for_data(image.bgrx.data(), CAIRO_FORMAT_RGB24, image.w, image.h,
                                                              image.stride);
  // Cairo draws straight into the bytes of `frame`, which must not be resized while this surface
  // exists. The stride of w * 4 leaves no padding between rows, as rawvideo expects.
  cairo_surface_t* to = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(frame.data()),
                                                            CAIRO_FORMAT_RGB24, w, h, w * 4);
  cairo_t* cr = cairo_create(to);
  // The smaller ratio fits the whole image, and the translation centres it: 800 × 600 in a 1600 ×
  // 900 movie gives k = 1.5, a picture of 1200 × 900 and 200 black pixels on each side.
  const double k = std::min(double(w) / image.w, double(h) / image.h);
  cairo_translate(cr, (w - image.w * k) / 2, (h - image.h * k) / 2);
  cairo_scale(cr, k, k);
  cairo_set_source_surface(cr, from, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(to);
  cairo_surface_destroy(to);
  cairo_surface_destroy(from);
  return true;
}

// A pipe may take only part of the data, so this goes on from where the last write ended. An
// interrupted call is tried again; after any other error part of the data may already be written.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

// The last line that has text after it is trimmed of line ends: "a\nb\n" gives "b". It cuts
// ffmpeg's log down to one line for the error.
std::string tail(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const std::size_t cut = t.rfind('\n');
  return cut == std::string::npos ? t : t.substr(cut + 1);
}

// One recording from the pick to the report. It must live until the process ends, because detached
// threads and queued callbacks hold a plain `this`.
class Recording {
 public:
  // Folder and stamp are taken once, so the movie, the log and the key frames share a prefix even
  // when midnight passes meanwhile.
  Recording(std::optional<AIEndpoint> endpoint, std::vector<std::string> vocabulary)
      : endpoint_(std::move(endpoint)), vocabulary_(std::move(vocabulary)), folder_(captures::today()),
        stamp_(captures::stamp()) {}

  std::string movie() const { return (folder_ / (stamp_ + "-gravacao.mov")).string(); }

  // "cancel" ends the process with no report, and an unknown name is ignored. An empty `c`, or one
  // without a text "t", counts as a stop.
  void command(const std::optional<Json>& c) {
    if (c) {
      auto t = c->find("t");
      if (t != c->end() && t->is_string()) {
        if (*t == "cancel") helper::finish(0);
        if (*t != "stop") return;
      }
    }
    stop();
  }

  void picked(std::optional<picker::Pick> pick) {
    if (stopping_) return;
    if (!pick) {
      out::emit("cancel");
      helper::finish(0);
    }
    std::string why;
    if (!start(*pick, why)) {
      out::error("Não consegui gravar a tela: " + why);
      helper::finish(1);
    }
  }

 private:
  // Reads one picture before anything is spawned, so a source that can't be read fails early and
  // the frame thread has something to repeat from the beginning. On false the caller ends the
  // process.
  bool start(const picker::Pick& pick, std::string& why) {
    std::optional<Source> source = source_of(pick, why);
    if (!source) return false;
    // Raw video carries no sizes of its own, so each frame must have exactly the dimensions given
    // to ffmpeg here.
    const geometry::Pixels px = geometry::recording_pixels(source->w, source->h, 1);
    width_ = int(px.w);
    height_ = int(px.h);
    std::string first;
    if (!grab(*source, width_, height_, first)) return why = "a imagem da tela não pôde ser lida", false;

    // The voice: the microphone and the recognizer, when both are there.
    microphone_ = sound_io::microphone();
    // No permission for speech also means no sound in the movie. A missing or unavailable
    // recognizer alone does not: the microphone is then still recorded.
    if (microphone_ && microphone_->rate() > 0 && speech::authorized()) {
      recognizer_ = speech::recognizer("pt-BR");
      if (recognizer_ && !recognizer_->available()) recognizer_.reset();
    } else {
      microphone_.reset();
    }
    const bool voice = microphone_ != nullptr;
    // Without a microphone the sound ends stay at -1, which stop() tests before closing.
    int video[2], sound[2] = {-1, -1};
    // Close-on-exec matters for the write ends: if ffmpeg inherited them, it would hold its own
    // input open and never see it end.
    if (::pipe2(video, O_CLOEXEC) != 0) return why = std::strerror(errno), false;
    if (voice && ::pipe2(sound, O_CLOEXEC) != 0) return why = std::strerror(errno), false;
    UniqueFd video_read(video[0]), sound_read(sound[0]);
    video_fd_ = video[1];
    sound_fd_ = sound[1];
    const std::string size = std::to_string(width_) + "x" + std::to_string(height_);
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                     "bgr0", "-video_size", size, "-framerate", std::to_string(kFps), "-i", "pipe:3"};
    // The order counts: the arguments name pipe:3 for the frames and pipe:4 for the sound.
    std::vector<int> fds = {video_read.get()};
    if (voice) {
      const auto rate = std::to_string(int(std::lround(microphone_->rate())));
      for (const char* a : {"-f", "s16le", "-ar"}) args.emplace_back(a);
      args.push_back(rate);
      for (const char* a : {"-ac", "1", "-i", "pipe:4"}) args.emplace_back(a);
      fds.push_back(sound_read.get());
    }
    for (const char* a : {"-map", "0:v", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"})
      args.emplace_back(a);
    if (voice)
      for (const char* a : {"-map", "1:a", "-c:a", "aac"}) args.emplace_back(a);
    args.push_back(movie());
    err_path_ = (folder_ / ("." + stamp_ + "-ffmpeg.log")).string();
    // ffmpeg's errors go to a file so they can be read after it exits; stop() quotes the last line
    // on failure and removes the file on success.
    err_file_ = UniqueFd(::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    runner::SpawnOptions options;
    options.extra_fds = fds;
    options.err_fd = err_file_.get();
    Result<runner::Child> ffmpeg = runner::spawn({.program = "ffmpeg", .args = args}, options);
    if (!ffmpeg) return why = ffmpeg.error().text(), false;
    ffmpeg_ = std::move(*ffmpeg);

    // Zero for the frame schedule, the word times and the time limit. It must be set before the
    // frame thread starts, since film() counts from it.
    started_at_ = Clock::now();
    if (voice) {
      // A second copy of the sound, needed only when there is a model to transcribe it.
      if (endpoint_) recorder_ = audio::Recorder::make(microphone_->rate());
      if (recognizer_) {
        recognizer_->start([this](std::optional<speech::Result> result, std::optional<speech::Error>) {
          if (!result) return;
          heard_ = result->text;
          follow_words(words_, heard_, seconds());
          // After a stop, results still update the words for the report but are no longer shown.
          if (!stopping_) out::emit("partial", {{"text", heard_}});
        });
      }
      speech::Recognizer* recognizer = recognizer_.get();
      audio::Recorder* recorder = recorder_.get();
      audio::LevelMeter* meter = &meter_;
      // The callback gets a copy of the descriptor, since stop() overwrites the member. For the
      // same reason the microphone has to be stopped before the descriptor is closed: the copy
      // would outlive it.
      const int fd = sound_fd_;
      std::string reason;
      microphone_->start(
          [recognizer, recorder, meter, fd](const audio::Buffer& buffer) {
            if (buffer.channels.empty()) return;
            if (recognizer) recognizer->append(buffer);
            if (recorder) recorder->append(buffer);
            meter->feed(buffer.channels[0].data(), std::ptrdiff_t(buffer.frames()));
            const std::string pcm = audio::pcm::int16le(buffer.channels[0].data(), buffer.frames());
            (void)write_all(fd, pcm.data(), pcm.size());
          },
          &reason);
    }
    frames_ = std::thread([this, s = *source, first = std::move(first)]() mutable { film(s, std::move(first)); });
    // "voice" tells whether live words can be expected; the movie may have sound while this is
    // false.
    out::emit("state", {{"state", "recording"}, {"voice", voice && recognizer_ != nullptr}});
    ticker_ = main_queue::every(kTick, [this] { tick(); });
    return true;
  }

  double seconds() const { return std::chrono::duration<double>(Clock::now() - started_at_).count(); }

  // The frames at a steady rate: the newest picture again when a new one is late.
  void film(const Source& s, std::string frame) {
    std::size_t written = 0;
    std::string next;
    while (!stop_frames_) {
      // When a grab fails, `frame` keeps the last good picture and that one is written again.
      if (grab(s, width_, height_, next)) std::swap(frame, next);
      // How many frames should exist by now, counting the one at time zero: at 0.5 s, 7.5 is cut
      // to 7 and one added, so 8. After a slow grab the loop below repeats the picture until the
      // count is caught up, which keeps the movie as long as real time.
      const auto due = std::size_t(seconds() * kFps) + 1;
      for (; written < due; ++written) {
        if (!write_all(video_fd_, frame.data(), frame.size())) return;
      }
      // Measured from the start and not from the last frame, so small delays don't add up: with 8
      // frames written it wakes 533 ms after the start.
      std::this_thread::sleep_until(started_at_ + std::chrono::microseconds(1'000'000 * written / kFps));
    }
  }

  void tick() {
    if (stopping_) return;
    // Three decimals: 0.12345 goes out as 0.123.
    out::emit("level", {{"v", std::round(meter_.take() * 1000) / 1000}});
    if (seconds() >= kLimitSeconds) {
      out::emit("state", {{"state", "limit"}});
      stop();
    }
  }

  // Runs once, whether the user or the time limit asks first.
  void stop() {
    if (stopping_) return;
    stopping_ = true;
    if (ticker_) ticker_->cancel();
    if (recognizer_) recognizer_->end_audio();
    // No ffmpeg yet means that nothing was picked, so there is no movie to close.
    if (!ffmpeg_) helper::finish(0);
    if (microphone_) microphone_->stop();
    // The sound ends here, before the frames: ffmpeg reads its inputs in
    // turn, and one that waits for sound that no longer comes never reads
    // the frames that fill their pipe, so the frame thread would never end.
    if (sound_fd_ >= 0) ::close(sound_fd_);
    sound_fd_ = -1;
    stop_frames_ = true;
    // The movie is closed once ffmpeg has both ends of input.
    std::thread([this] {
      // The frame thread must be done before its descriptor is closed, and the descriptor closed
      // before the wait: ffmpeg finishes only when its input ends.
      if (frames_.joinable()) frames_.join();
      ::close(video_fd_);
      const int status = ffmpeg_->wait();
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        std::ifstream log(err_path_);
        std::stringstream text;
        text << log.rdbuf();
        out::error("O vídeo não foi gravado: ffmpeg " + tail(text.str()));
        helper::finish(1);
      }
      ::unlink(err_path_.c_str());
      ::chmod(movie().c_str(), 0600);
      // Back to the main queue, where the settle timer and the speech results run.
      main_queue::post([this] { finish(); });
    }).detach();
  }

  // The timer is a repeating one, so its callback holds a handle to it and cancels it on the first
  // run.
  void finish() {
    if (finished_) return;
    finished_ = true;
    out::emit("state", {{"state", "processing"}});
    // Speech results still coming after the audio ended count.
    auto timer = std::make_shared<std::shared_ptr<main_queue::Timer>>();
    *timer = main_queue::every(kSettle, [this, timer] {
      (*timer)->cancel();
      // From here no result changes heard_ or words_, so report() can read them from its own
      // thread.
      if (recognizer_) recognizer_->cancel();
      // What is left blocks (ffmpeg, the model): off the main queue.
      std::thread([this] { report(); }).detach();
    });
  }

  // Blocks for as long as ffmpeg and the model take. A key frame or model call that fails only
  // leaves its part out; the report is still sent.
  void report() {
    ReadBack back = read_back(movie());
    const double length = back.length < 0 ? seconds() : back.length;
    const std::vector<double>& times = back.times;
    const std::vector<key_frames::Thumbnail>& thumbs = back.thumbnails;
    // These are indexes into `times` and `thumbs`, which read_back() fills in step.
    const std::vector<std::size_t> chosen =
        key_frames::select(times, key_frames::changes(thumbs), key_frames::cues(words_));
    Json frames = Json::array();
    std::vector<report::Moment> moments;
    for (std::size_t p = 0; p < chosen.size(); ++p) {
      const double at = times[chosen[p]];
      // Numbered by place in the selection, so a frame that fails leaves a gap: files 1 and 3 when
      // the second is skipped.
      const std::string path = (folder_ / (stamp_ + "-quadro-" + std::to_string(p + 1) + ".png")).string();
      char seek[32];
      std::snprintf(seek, sizeof seek, "%.3f", at);
      // With -ss before -i, ffmpeg seeks in the input instead of decoding up to that point. The
      // scale only shrinks: 1920 × 1080 is bounded by 1600 and 1080, and keeping its shape gives
      // 1600 × 900.
      Result<runner::Finished> ran = runner::run(
          {.program = "ffmpeg",
           .args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-ss", seek, "-i", movie(), "-frames:v",
                    "1", "-vf",
                    "scale='min(" + std::to_string(kFrameSide) + ",iw)':'min(" + std::to_string(kFrameSide) +
                        ",ih)':force_original_aspect_ratio=decrease",
                    path},
           .timeout = std::chrono::seconds(60)});
      // The file is checked too, because ffmpeg can exit with 0 and yet write no picture.
      if (!ran || ran->code != 0 || ::access(path.c_str(), R_OK) != 0) continue;
      ::chmod(path.c_str(), 0600);
      const std::string said = key_frames::said(at, words_);
      frames.push_back(Json{{"path", path}, {"at", at}, {"said", said}});
      moments.emplace_back(at, said);
    }
    // The live transcript stands unless the model returns a text that isn't empty.
    std::string transcript = heard_;
    Json fields = Json::object();
    if (endpoint_) {
      std::optional<std::string> wav = recorder_ ? recorder_->wav() : std::nullopt;
      // When nothing was heard live, the sound is not sent, and with no transcript the summary
      // below is skipped as well.
      if (!heard_.empty() && wav) {
        openrouter::Try<openrouter::Reply> got = openrouter::transcribe(*wav, "wav", "pt", vocabulary_, *endpoint_);
        if (got && !got.value->text.empty()) transcript = got.value->text;
      }
      if (!transcript.empty()) {
        openrouter::ChatArgs args;
        args.system = report::kSystem;
        args.prompt = report::message(transcript, moments);
        args.max_tokens = 1500;
        args.temperature = 0.1;
        args.effort = "low";
        openrouter::Try<openrouter::Reply> got = openrouter::chat(args, *endpoint_, "summary");
        if (got) fields = report::parse(got.value->text).value_or(Json::object());
      }
    }
    // The model may leave out a field or give it another type; then the title is empty and the
    // expected and actual results are null.
    const auto text_or = [&](const char* key, Json fallback) {
      auto v = fields.find(key);
      return v != fields.end() && v->is_string() ? *v : fallback;
    };
    Json steps = fields.contains("steps") && fields["steps"].is_array() ? fields["steps"] : Json::array();
    out::emit("report", {{"title", text_or("title", "")},
                         {"steps", steps},
                         {"expected", text_or("expected", Json())},
                         {"actual", text_or("actual", Json())},
                         {"transcript", transcript},
                         {"frames", frames},
                         {"video", movie()},
                         {"duration", length}});
    helper::finish(0);
  }

  std::optional<AIEndpoint> endpoint_;
  std::vector<std::string> vocabulary_;
  std::filesystem::path folder_;
  std::string stamp_;
  int width_ = 0, height_ = 0;
  std::unique_ptr<sound_io::Input> microphone_;
  std::unique_ptr<speech::Recognizer> recognizer_;
  std::unique_ptr<audio::Recorder> recorder_;
  // Fed from the microphone's callback and emptied by tick().
  audio::LevelMeter meter_;
  // Empty until the spawn worked; stop() uses that to tell whether a recording is under way.
  std::optional<runner::Child> ffmpeg_;
  std::string err_path_;
  UniqueFd err_file_;
  // The write ends of the pipes; closing one is how ffmpeg learns that this input has ended.
  int video_fd_ = -1, sound_fd_ = -1;
  std::thread frames_;
  // Atomic because stop() sets it while the frame thread reads it.
  std::atomic<bool> stop_frames_{false};
  std::shared_ptr<main_queue::Timer> ticker_;
  Clock::time_point started_at_ = Clock::now();
  std::vector<key_frames::Word> words_;  // main queue, then the report's thread
  // The whole transcript so far, replaced by each result and not added to.
  std::string heard_;
  bool stopping_ = false;
  bool finished_ = false;
};

}  // namespace

// Words are matched by position. With "eu abro" known, "eu abri a" at 2.0 s keeps both times,
// changes the second text and adds "a" at 1.7 s. A shorter text drops the words at the end, and
// they get new times if they come back.
void follow_words(std::vector<key_frames::Word>& words, const std::string& text, double at_seconds) {
  std::istringstream in(text);
  std::vector<std::string> now;
  for (std::string w; in >> w;) now.push_back(w);
  if (now.size() < words.size()) words.resize(now.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (i < words.size()) {
      words[i].text = now[i];
      continue;
    }
    // A word shows once it was said: it began a little before.
    words.push_back({now[i], std::max(0.0, at_seconds - 0.3), 0.3});
  }
}

// One grey byte a pixel goes to standard output. No -loglevel is given here, since it could hide
// the Duration line that read_back() takes from standard error.
std::vector<std::string> read_back_args(const std::string& movie) {
  return {"-hide_banner", "-nostdin", "-i", movie, "-an", "-vf", "fps=fps=2:start_time=0.25,scale=32:18,format=gray",
          "-f", "rawvideo", "pipe:1"};
}

ReadBack read_back(const std::string& movie) {
  ReadBack back;
  Result<runner::Finished> ran =
      runner::run({.program = "ffmpeg", .args = read_back_args(movie), .timeout = std::chrono::seconds(60)});
  if (!ran) return back;
  back.length = duration_of(ran->err);
  // Leaves out times at the very end of the movie: 3.03 s gives 2.98, so six thumbnails from 0.25
  // to 2.75. The floor of 0.3 lets the first one through even when the length is tiny or unknown.
  const double until = std::max((back.length < 0 ? 0 : back.length) - 0.05, 0.3);
  const std::size_t each = std::size_t(key_frames::kThumbWidth * key_frames::kThumbHeight);
  // Only whole thumbnails of 32 × 18 = 576 bytes are taken; a cut one at the end is dropped.
  for (std::size_t i = 0; (i + 1) * each <= ran->out.size(); ++i) {
    const double t = 0.25 + 0.5 * double(i);
    if (!(t < until)) break;
    back.times.push_back(t);
    back.thumbnails.emplace_back(ran->out.begin() + std::ptrdiff_t(i * each),
                                 ran->out.begin() + std::ptrdiff_t((i + 1) * each));
  }
  return back;
}

// Skips the 10 characters of the label and adds up the parts: "00:01:02.50" gives 62.5. A length
// that isn't written as three numbers, such as "N/A", gives -1.
double duration_of(const std::string& banner) {
  const std::size_t at = banner.find("Duration: ");
  if (at == std::string::npos) return -1;
  int h = 0, m = 0;
  double s = 0;
  if (std::sscanf(banner.c_str() + at + 10, "%d:%d:%lf", &h, &m, &s) != 3) return -1;
  return h * 3600.0 + m * 60.0 + s;
}

// Standard input is read in a fixed order: the credential, one line of options, then commands.
void run(const voro_ai::Args&) {
  const Credential credential = credentials::read();
  std::optional<std::string> options_line = input::read_line();
  std::optional<Json> options = options_line ? helper::json_text::object(*options_line) : std::nullopt;
  if (!screen::screen_access()) {
    out::emit("state", {{"state", "denied"}, {"what", "tela"}});
    helper::finish(2);
  }
  // Made before commands are taken, since the handler uses it, and never deleted.
  static Recording* recording = new Recording(credentials::endpoint(credential), vocabulary_of(options));
  input::commands([](std::optional<Json> c) { recording->command(c); });
  // The picker waits for the user on a thread of its own, so commands are
  // answered meanwhile.
  std::thread([] {
    std::optional<picker::Pick> pick = picker::pick(kHint);
    main_queue::post([pick] { recording->picked(pick); });
  }).detach();
  main_queue::park();
}

}  // namespace record
