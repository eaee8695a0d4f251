/*
 * Checks the audio path with synthetic sines whose length and loudness can be worked out
 * beforehand: samples to 16-bit PCM and back, resampling, the level meter, and WAV data built from
 * a header, a recorder or a file. The two channels carry different tones or amplitudes, so a
 * result that took the wrong one shows up in its RMS. Block-wise tests feed consecutive pieces of
 * one continuous wave, and sizes are compared with a tolerance because a resampler need not give
 * an exact frame count.
 */
#include "desktop-helper/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <sndfile.h>

#include "tests/support/temp_home.h"

namespace {

using audio::Buffer;

// offset is the number of frames already produced. Passing i * 1024 for block i keeps the phase
// running across blocks; starting each at zero would put a click at every joint.
Buffer stereo(double rate, std::size_t frames, std::size_t offset, float left_amplitude, float right_amplitude) {
  Buffer b;
  b.rate = rate;
  b.channels.assign(2, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(offset + i) / rate;
    b.channels[0][i] = left_amplitude * float(std::sin(2 * M_PI * 440 * t));
    b.channels[1][i] = right_amplitude * float(std::sin(2 * M_PI * 1000 * t));
  }
  return b;
}

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the highest byte down, so the byte at `at` ends up lowest. The cast to uint8_t keeps
  // a byte such as 0x80 from being sign-extended over the upper bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

TEST(HelperPcm, SamplesToSixteenBitsAndBack) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float in[] = {0, 0.5f, -0.5f, 1, -1, 2, -2, nan};
  const std::string bytes = audio::pcm::int16le(in, 8);
  // The length is given because the bytes contain NULs, at the first of which a plain literal
  // would end. 0.5 becomes 0x4000 and -1 becomes 0x8001, that is -32767; 2 and -2 are clipped to
  // full scale and NaN becomes 0.
  EXPECT_EQ(bytes, std::string("\x00\x00\x00\x40\x00\xC0\xFF\x7F\x01\x80\xFF\x7F\x01\x80\x00\x00", 16));
  // The extra byte is half a sample and is dropped: 17 bytes still give 8 frames.
  std::optional<Buffer> back = audio::pcm::buffer(bytes + "x", audio::pcm::kRate);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->frames(), 8u);
  const float want[] = {0, 0.5f, -0.5f, 1, -1, 1, -1, 0};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(back->channels[0][i], want[i], 0.001) << i;
  EXPECT_FALSE(audio::pcm::buffer("x", audio::pcm::kRate));
  // No samples give 0 and not the NaN of a division by zero.
  EXPECT_EQ(audio::pcm::rms(in, 0), 0.0f);
}

TEST(HelperResampler, StreamsTheLeftChannelAtTheNewRate) {
  std::unique_ptr<audio::Resampler> resampler = audio::Resampler::make(48000);
  ASSERT_TRUE(resampler);
  std::vector<float> all;
  for (int i = 0; i < 20; ++i) {
    std::optional<Buffer> out = resampler->process(stereo(48000, 1024, std::size_t(i) * 1024, 0.5f, 0.9f));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->rate, 24000);
    ASSERT_EQ(out->channels.size(), 1u);
    all.insert(all.end(), out->channels[0].begin(), out->channels[0].end());
  }
  // 20 blocks of 1024 frames are 20480 at 48000 Hz, so half as many at 24000 Hz.
  EXPECT_NEAR(double(all.size()), 10240.0, 128.0);
  // Past the filter's start-up, the 0.5 sine keeps its RMS whatever the right channel holds.
  EXPECT_NEAR(audio::pcm::rms(all.data() + 1000, std::ptrdiff_t(all.size() - 1000)), 0.354, 0.01);
  EXPECT_FALSE(resampler->process(Buffer{48000, {{}}}));
  EXPECT_FALSE(audio::Resampler::make(0));
}

TEST(HelperLevelMeter, RisesFastFallsSlow) {
  audio::LevelMeter meter;
  std::vector<float> zeros(512, 0.0f);
  std::vector<float> half(512, 0.5f);
  meter.feed(zeros.data(), 512);
  EXPECT_EQ(meter.take(), 0.0);
  meter.feed(half.data(), 512);
  EXPECT_EQ(meter.take(), 0.54);
  // Reading the meter changes it: with nothing fed in between, the next value is 0.8 of the last,
  // 0.54 * 0.8 = 0.432.
  EXPECT_EQ(meter.take(), 0.432);
}

TEST(HelperWav, HeaderFields) {
  const std::string h = audio::wav::header(32000);
  ASSERT_EQ(h.size(), 44u);
  EXPECT_EQ(h.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 + 32000 - 8.
  EXPECT_EQ(le32(h, 4), 32036u);
  EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(h, 16), 16u);
  // Two 16-bit fields are read at once, the first in the low half.
  EXPECT_EQ(le32(h, 20), 1u | (1u << 16));  // PCM, one channel
  EXPECT_EQ(le32(h, 24), 16000u);
  EXPECT_EQ(le32(h, 28), 32000u);
  EXPECT_EQ(le32(h, 32), 2u | (16u << 16));  // block align 2, 16 bits
  EXPECT_EQ(h.substr(36, 4), "data");
  EXPECT_EQ(le32(h, 40), 32000u);
}

TEST(HelperWav, RecorderCollectsSixteenKilohertz) {
  std::unique_ptr<audio::Recorder> recorder = audio::Recorder::make(48000);
  ASSERT_TRUE(recorder);
  EXPECT_FALSE(recorder->wav());
  for (int i = 0; i < 48; ++i) recorder->append(stereo(48000, 1000, std::size_t(i) * 1000, 0.5f, 0.5f));
  std::optional<std::string> wav = recorder->wav();
  ASSERT_TRUE(wav);
  // 48 blocks of 1000 frames are one second, so 16000 samples of 2 bytes plus the 44-byte header.
  EXPECT_NEAR(double(wav->size()), 32044.0, 512.0);
  EXPECT_EQ(le32(*wav, 40), wav->size() - 44);
}

TEST(HelperWav, FilesGiveTheirLeftChannel) {
  test_support::TempDir dir;
  auto write = [&](const std::string& name, float left, float right) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    std::filesystem::path file = dir.path() / name;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    EXPECT_NE(out, nullptr);
    Buffer b = stereo(44100, 44100, 0, left, right);
    std::vector<float> frames(44100 * 2);
    for (int i = 0; i < 44100; ++i) {
      frames[2 * i] = b.channels[0][i];
      frames[2 * i + 1] = b.channels[1][i];
    }
    // Counts frames, not floats: 44100 frames are the 88200 interleaved values.
    sf_writef_float(out, frames.data(), 44100);
    // Closing finishes the file, which must be done before wav::from opens it.
    sf_close(out);
    return file;
  };
  auto loudness = [](const std::string& wav) {
    std::optional<Buffer> samples = audio::pcm::buffer(wav.substr(44), 16000);
    return samples ? audio::pcm::rms(samples->channels[0].data(), std::ptrdiff_t(samples->frames())) : -1.0f;
  };
  std::optional<std::string> left = audio::wav::from(write("left.flac", 0.5f, 0.0f));
  std::optional<std::string> right = audio::wav::from(write("right.flac", 0.0f, 0.5f));
  ASSERT_TRUE(left && right);
  EXPECT_NEAR(double(left->size()), 32044.0, 512.0);
  EXPECT_EQ(le32(*left, 24), 16000u);
  EXPECT_NEAR(loudness(*left), 0.354, 0.02);
  // The tone is in the right channel alone, so a left-channel reading is near silence.
  EXPECT_LT(loudness(*right), 0.01);
  EXPECT_FALSE(audio::wav::from(dir.write("nota.wav", "só texto")));
  EXPECT_FALSE(audio::wav::from(dir.path() / "falta.wav"));
}

}  // namespace
