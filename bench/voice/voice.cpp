// voice_bench: the live voice session's microphone pace (the audio sent over
// 30 s of fixture audio divided by the wall time it took, against 1.00), the
// microphone tap path's CPU time (resampling to 24 kHz, 16-bit conversion and
// the level) as a share of the audio's duration, and the dictation recorder
// beside libsamplerate's src_process alone on the same buffers. The floors
// are measured in the same run; the results are ratios.
#include <samplerate.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "core/runner.h"
#include "desktop-helper/audio.h"
#include "desktop-helper/live_api.h"
#include "tests/support/live_voice_server.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr double kRate = 48000;
constexpr std::size_t kTap = 1024;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Buffers of 1024 frames of 48 kHz stereo: a tone on the left, noise-free
// constant on the right.
std::vector<audio::Buffer> buffers(double seconds) {
  std::vector<audio::Buffer> out;
  const std::size_t frames = std::size_t(seconds * kRate);
  for (std::size_t at = 0; at < frames; at += kTap) {
    audio::Buffer b;
    b.rate = kRate;
    const std::size_t n = std::min(kTap, frames - at);
    b.channels.assign(2, std::vector<float>(n, 0.25f));
    for (std::size_t f = 0; f < n; ++f) b.channels[0][f] = float(0.5 * std::sin(2 * M_PI * 440 * double(at + f) / kRate));
    out.push_back(std::move(b));
  }
  return out;
}

std::string wav_file(double seconds) {
  std::vector<float> samples(std::size_t(seconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / kRate));
  const std::string pcm = audio::pcm::int16le(samples.data(), samples.size());
  return audio::wav::header(std::uint32_t(pcm.size()), std::uint32_t(kRate)) + pcm;
}

bool pace() {
  test_support::TempDir dir("voice-bench");
  std::ofstream(dir.path() / "mic.wav", std::ios::binary) << wav_file(30);
  std::ofstream(dir.path() / "fixture.json")
      << json{{"mic", (dir.path() / "mic.wav").string()}, {"player", (dir.path() / "played.wav").string()}}.dump();
  test_support::LiveVoiceServer server;
  server.on("session.start", {test_support::LiveVoiceServer::event({{"type", "session.started"}})});
  runner::Env env = {{"HOME", dir.path().string()},
                     {"VORO_HOME", (dir.path() / ".voro").string()},
                     {"OPENAI_API_KEY", "sk-bench"},
                     {"VORO_AI_LIVE_URL", server.url()},
                     {"VORO_AI_FIXTURE", (dir.path() / "fixture.json").string()}};
  runner::SpawnOptions options;
  options.in = runner::Stdio::Pipe;
  Result<runner::Child> child = runner::spawn({.program = VORO_AI, .args = {"live"}, .env = env}, options);
  if (!child) {
    std::fprintf(stderr, "voice_bench: %s\n", child.error().text().c_str());
    return false;
  }
  const int in = child->take_stdin();
  const std::string start = "{\"t\":\"start\"}\n";
  (void)!::write(in, start.data(), start.size());
  auto appends = [&] {
    std::vector<Clock::time_point> at;
    const std::vector<json> events = server.received();
    const std::vector<Clock::time_point> times = server.arrivals();
    for (std::size_t i = 0; i < events.size() && i < times.size(); ++i) {
      if (events[i].value("type", "") == "session.input_audio.append") at.push_back(times[i]);
    }
    return at;
  };
  // The microphone falls silent at its end: then nothing new comes.
  std::size_t seen = 0;
  Clock::time_point changed = Clock::now();
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < limit && !harness::interrupted()) {
    const std::size_t now = appends().size();
    if (now != seen) {
      seen = now;
      changed = Clock::now();
    } else if (seen > 0 && Clock::now() - changed > std::chrono::seconds(1)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string stop = "{\"t\":\"stop\"}\n";
  (void)!::write(in, stop.data(), stop.size());
  ::close(in);
  child->wait();
  const std::vector<Clock::time_point> at = appends();
  if (at.size() < 2) {
    std::fprintf(stderr, "voice_bench: only %zu appends arrived\n", at.size());
    return false;
  }
  const double wall = std::chrono::duration<double>(at.back() - at.front()).count();
  const double sent = double(at.size() - 1) * double(live_api::kChunkBytes) / 2 / audio::pcm::kRate;
  const double ratio = sent / wall;
  std::printf("%-30s %zu appends   audio %6.2f s   wall %6.2f s   ratio %5.3f x   target: 1.00 +- 0.02   %s\n",
              "live microphone pace (30 s)", at.size(), sent, wall, ratio,
              harness::verdict(std::fabs(ratio - 1.0) <= 0.02));
  return true;
}

bool tap_path() {
  const std::vector<audio::Buffer> pieces = buffers(30);
  std::vector<double> shares;
  for (int r = 0; r < 5 && !harness::interrupted(); ++r) {
    std::unique_ptr<audio::Resampler> resampler = audio::Resampler::make(kRate, audio::pcm::kRate);
    audio::LevelMeter meter;
    std::string pending;
    std::size_t chunks = 0;
    const double began = cpu_seconds();
    for (const audio::Buffer& b : pieces) {
      std::optional<audio::Buffer> converted = resampler->process(b);
      if (!converted) continue;
      const std::vector<float>& s = converted->channels[0];
      meter.feed(s.data(), std::ptrdiff_t(s.size()));
      pending += audio::pcm::int16le(s.data(), s.size());
      std::size_t at = 0;
      while (pending.size() - at >= live_api::kChunkBytes) {
        at += live_api::kChunkBytes;
        ++chunks;
      }
      pending.erase(0, at);
    }
    shares.push_back((cpu_seconds() - began) / 30.0);
    if (chunks == 0) return false;
  }
  const double share = median(shares);
  std::printf("%-30s CPU %7.2f ms for 30 s of audio   share %6.4f x   target: at most 0.05 x   %s\n",
              "tap path (48 kHz stereo)", share * 30000, share, harness::verdict(share <= 0.05));
  return true;
}

bool recorder() {
  const std::vector<audio::Buffer> pieces = buffers(60);
  std::vector<double> helper_ms, floor_ms;
  std::size_t helper_bytes = 0, floor_frames = 0;
  std::vector<float> out(kTap + 64);
  for (int r = 0; r < 5 && !harness::interrupted(); ++r) {
    Clock::time_point start = Clock::now();
    std::unique_ptr<audio::Recorder> rec = audio::Recorder::make(kRate);
    for (const audio::Buffer& b : pieces) rec->append(b);
    std::optional<std::string> wav = rec->wav();
    helper_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    helper_bytes = wav ? wav->size() - 44 : 0;

    start = Clock::now();
    int error = 0;
    SRC_STATE* state = src_new(SRC_SINC_FASTEST, 1, &error);
    floor_frames = 0;
    for (const audio::Buffer& b : pieces) {
      SRC_DATA data{};
      data.data_in = b.channels[0].data();
      data.input_frames = long(b.frames());
      data.data_out = out.data();
      data.output_frames = long(out.size());
      data.src_ratio = 16000.0 / kRate;
      src_process(state, &data);
      floor_frames += std::size_t(data.output_frames_gen);
    }
    src_delete(state);
    floor_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (helper_bytes != floor_frames * 2) {
    std::fprintf(stderr, "voice_bench: the recorder kept %zu bytes, the floor made %zu frames\n", helper_bytes, floor_frames);
    return false;
  }
  const double ratio = median(helper_ms) / median(floor_ms);
  std::printf("%-30s Recorder %7.2f ms   src_process %7.2f ms   ratio %5.2f x   target: at most 1.20 x   %s\n",
              "recorder of 60 s", median(helper_ms), median(floor_ms), ratio, harness::verdict(ratio <= 1.2));
  return true;
}

}  // namespace

int main() {
  harness::catch_interrupts();
  bool ok = tap_path();
  ok = recorder() && ok;
  ok = pace() && ok;
  return ok ? 0 : 1;
}
