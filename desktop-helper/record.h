// desktop-helper/record.h: `voro-ai record`: the credential, the options and
// then commands on standard input; the area picker; frames of the picked
// area, window or display and the microphone written by the ffmpeg program
// into an H.264 and AAC movie in today's captures; live speech (pt-BR) while
// recording; and once stopped, key frames, the transcript and a report.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "desktop-helper/commands.h"
#include "desktop-helper/key_frames.h"

namespace record {

inline constexpr const char* kHint =
    "Arraste para gravar uma área ou clique numa janela  ·  ↵ tela inteira  ·  Esc cancela";
inline constexpr int kLimitSeconds = 120;
inline constexpr int kFps = 15;

// The words of a growing live transcript, each timed when it first showed
// (`at_seconds` from the start): words already known keep their time.
void follow_words(std::vector<key_frames::Word>& words, const std::string& text, double at_seconds);
// The length in seconds that ffmpeg's banner gives ("Duration: 00:00:03.03");
// negative when none.
double duration_of(const std::string& banner);

// What one ffmpeg run reads back of a finished movie: its length (negative
// when unknown) and its 32 × 18 grey thumbnails every half second from 0.25 s.
struct ReadBack {
  double length = -1;
  std::vector<double> times;
  std::vector<key_frames::Thumbnail> thumbnails;
};
// The ffmpeg command of the read-back, after the program's name.
std::vector<std::string> read_back_args(const std::string& movie);
ReadBack read_back(const std::string& movie);

[[noreturn]] void run(const voro_ai::Args& args);

}  // namespace record
