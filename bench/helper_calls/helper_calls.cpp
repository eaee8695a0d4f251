// helper_calls: what a model call through voro-ai costs beside the floor of
// posting the same body with curl (process start included in both), and
// what the helper's streaming resampler costs beside libsamplerate's
// src_process alone on the same audio. Both floors are measured in the same
// run; the results are ratios.
#include <samplerate.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "core/runner.h"
#include "core/unique_fd.h"
#include "desktop-helper/audio.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::HttpServer;

// The server gives this fixed answer to every request, so the times hold process start and the
// exchange, with no model's work in them.
const char* kAnswer =
    R"({"model":"openai/gpt-oss-120b","choices":[{"message":{"role":"assistant","content":"Oi, mundo."},"finish_reason":"stop"}],"usage":{"cost":0.00001}})";

// Starts `program`, writes `input`, reads its output to the end; the time
// from the start to its exit.
Result<double> timed(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                     std::string* out = nullptr) {
  runner::SpawnOptions options;
  options.in = runner::Stdio::Pipe;
  options.out = runner::Stdio::Pipe;
  // Taken before the spawn, so that creating the process is part of the time for both programs.
  const Clock::time_point start = Clock::now();
  Result<runner::Child> child = runner::spawn({.program = program, .args = args}, options);
  if (!child) return std::move(child).error();
  UniqueFd in(child->take_stdin());
  UniqueFd output(child->take_stdout());
  Status wrote = runner::write_stdin(in.get(), input);
  // Closing the pipe gives the child end of input; one that reads to the end would otherwise wait
  // forever, and so would the read loop below.
  in.reset();
  std::string got;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(output.get(), buf, sizeof buf);
    // The handlers from catch_interrupts are installed without SA_RESTART, so a signal can break
    // this read off; it is taken up again and the child's output stays whole.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, std::size_t(n));
  }
  // Comes after the output is drained, because a child blocked on a full pipe would never exit.
  // Errors are returned only after this, so a failed write still leaves the child waited for.
  int status = child->wait();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!wrote) return std::move(wrote).error();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error(program + " failed: " + got);
  if (out) *out = std::move(got);
  return ms;
}

// Sorts its own copy. An even count gives the upper of the two middle values: with 40 runs that is
// index 20, the 21st smallest. `v` must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// False means that the measurement itself failed. A ratio above the target is printed as a miss
// but still returns true, so it does not change the exit status.
bool model_call(int runs) {
  HttpServer server([](const HttpServer::Request&) { return HttpServer::json(kAnswer); });
  const std::string credential = R"({"t":"auth","mode":"cloud","base":")" + server.url("/") + R"(","token":"tok"})";
  // Two lines of JSON: the credential with the loopback server's address, then the text to format.
  const std::string input = credential + "\n" + R"({"text":"oi mundo, formata isso pra mim"})" + "\n";
  // The body and headers the helper sends, for curl to send the same.
  std::string first;
  // This untimed call warms things up and also leaves a request on the server, from which the curl
  // command is built.
  if (Result<double> warm = timed(VORO_AI, {"format"}, input, &first); !warm) {
    std::fprintf(stderr, "helper_calls: %s\n", warm.error().text().c_str());
    return false;
  }
  // Shows that the helper really reached the server and understood the answer. It also guards the
  // front() below, which needs at least one request.
  if (first.find(R"("t":"formatted")") == std::string::npos || server.requests().empty()) {
    std::fprintf(stderr, "helper_calls: voro-ai answered %s\n", first.c_str());
    return false;
  }
  const HttpServer::Request sent = server.requests().front();
  test_support::TempDir dir("helper-calls");
  const std::filesystem::path body = dir.write("body.json", sent.body);
  // --data-binary posts the file byte for byte, where curl's plain --data would strip the
  // newlines.
  std::vector<std::string> curl = {"-s", "-o", "/dev/null", "-X", "POST", "--data-binary", "@" + body.string()};
  // Only these headers are copied; curl writes its own Host and Content-Length.
  for (const auto& [name, value] : sent.headers) {
    if (name == "Authorization" || name == "Content-Type" || name.starts_with("X-Voro")) {
      curl.push_back("-H");
      curl.push_back(name + ": " + value);
    }
  }
  curl.push_back(server.url(sent.target));
  std::vector<double> helper_ms;
  std::vector<double> curl_ms;
  // The two legs take turns, so a slow spell of the machine falls on both. A turn adds a time to
  // both lists or ends the measurement, which keeps them equally long.
  for (int i = 0; i < runs && !harness::interrupted(); ++i) {
    Result<double> h = timed(VORO_AI, {"format"}, input);
    Result<double> c = timed("curl", curl, "");
    if (!h || !c) {
      std::fprintf(stderr, "helper_calls: %s\n", (!h ? h.error() : c.error()).text().c_str());
      return false;
    }
    helper_ms.push_back(*h);
    curl_ms.push_back(*c);
  }
  // The ratio of the two medians, not the median of the ratios per turn: 12 ms beside 10 ms gives
  // 1.20.
  const double ratio = median(helper_ms) / median(curl_ms);
  std::printf("%-26s voro-ai %7.2f ms   curl floor %7.2f ms   ratio %5.2f x   target: at most 1.50 x   %s\n",
              "format (median)", median(helper_ms), median(curl_ms), ratio, harness::verdict(ratio <= 1.5));
  return true;
}

bool resampling(int runs) {
  constexpr int kRate = 48000;
  constexpr std::size_t kFrames = 60 * kRate;
  constexpr std::size_t kChunk = 4096;
  audio::Buffer all;
  all.rate = kRate;
  all.channels.assign(2, std::vector<float>(kFrames));
  for (std::size_t i = 0; i < kFrames; ++i) {
    all.channels[0][i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / kRate));
    all.channels[1][i] = 0.3f * float(std::sin(2 * M_PI * 1000 * double(i) / kRate));
  }
  // The same pieces for both: the helper gets stereo buffers as a capture
  // tap would, the floor gets channel 0 ready to convert.
  std::vector<audio::Buffer> pieces;
  // 2,880,000 frames in pieces of 4096 make 704 pieces, the last with only 512 frames; the min
  // keeps it inside the buffer.
  for (std::size_t at = 0; at < kFrames; at += kChunk) {
    const std::size_t n = std::min(kChunk, kFrames - at);
    audio::Buffer b;
    b.rate = kRate;
    for (const std::vector<float>& c : all.channels) b.channels.emplace_back(c.begin() + long(at), c.begin() + long(at + n));
    pieces.push_back(std::move(b));
  }
  std::size_t helper_out = 0;
  std::size_t floor_out = 0;
  std::vector<double> helper_ms;
  std::vector<double> floor_ms;
  // Going from 48 kHz to 16 kHz leaves about a third of the frames, some 1365 for a full piece, so
  // this is ample room for one call's output.
  std::vector<float> out(kChunk + 64);
  for (int r = 0; r < runs && !harness::interrupted(); ++r) {
    Clock::time_point start = Clock::now();
    // Made anew in each pass and inside the timed span, as src_new is for the floor. A converter
    // carries filter state from piece to piece, so a reused one would start the next pass with the
    // end of the last.
    std::unique_ptr<audio::Resampler> resampler = audio::Resampler::make(kRate, 16000);
    helper_out = 0;
    for (const audio::Buffer& b : pieces) {
      std::optional<audio::Buffer> converted = resampler->process(b);
      // A piece may give no buffer at all, which counts as no frames.
      if (converted) helper_out += converted->frames();
    }
    helper_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    int error = 0;
    SRC_STATE* state = src_new(SRC_SINC_FASTEST, 1, &error);
    floor_out = 0;
    for (const audio::Buffer& b : pieces) {
      // Zeroed, so end_of_input stays 0 and the converter may hold back its last frames. The
      // helper's loop does not announce an end either, which lets the two counts be compared.
      SRC_DATA data{};
      data.data_in = b.channels[0].data();
      data.input_frames = long(b.frames());
      data.data_out = out.data();
      data.output_frames = long(out.size());
      data.src_ratio = 16000.0 / kRate;
      src_process(state, &data);
      floor_out += std::size_t(data.output_frames_gen);
    }
    src_delete(state);
    floor_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // Equal counts show that both legs converted the same amount; without that the ratio would mean
  // nothing. An interrupt before the first pass leaves both at 0 and returns here, before a median
  // of an empty list.
  if (helper_out == 0 || helper_out != floor_out) {
    std::fprintf(stderr, "helper_calls: the resampler gave %zu frames, the floor %zu\n", helper_out, floor_out);
    return false;
  }
  const double ratio = median(helper_ms) / median(floor_ms);
  std::printf("%-26s Resampler %7.2f ms   src_process %7.2f ms   ratio %5.2f x   target: at most 1.20 x   %s\n",
              "60 s of 48 kHz stereo", median(helper_ms), median(floor_ms), ratio, harness::verdict(ratio <= 1.2));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  int calls = 40;
  int passes = 7;
  if (!harness::parse_flags(argc, argv,
                            {{"--runs", [&](const std::string& v) { calls = harness::at_least(v, 3); }},
                             {"--passes", [&](const std::string& v) { passes = harness::at_least(v, 1); }}},
                            "helper_calls [--runs N] [--passes N]")) {
    return 2;
  }
  std::printf("voro-ai: a formatting call against a loopback model service, and resampling\n");
  bool ok = model_call(calls);
  // The call stands before `&& ok` so that resampling is measured even when the model call failed.
  ok = resampling(passes) && ok;
  return ok ? 0 : 1;
}
