// The instruments, the notification gestures and their files, the arpeggio
// and the sea, by lengths, headers, names, peaks and loudness (libm differs
// across platforms, so never by bytes).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sound/sound.h"

namespace {

using sound::Gesture;
using sound::Timbre;

// The largest distance from zero on either side; an empty buffer gives 0, the same as silence.
float peak(const std::vector<float>& s) {
  float out = 0;
  for (float v : s) out = std::max(out, std::abs(v));
  return out;
}

// The caller must make sure that four bytes follow the offset; memcpy is used because the offset
// need not be aligned for a 32-bit read.
std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(SoundInstruments, LengthsSilenceAndRepeatability) {
  for (Timbre t : sound::kTimbres) {
    EXPECT_TRUE(sound::note(t, 440, 1, 0).empty());
    // A quarter of a second at 44,100 samples a second is 11,025; the raw arrival below is half a
    // second, 22,050.
    EXPECT_EQ(sound::note(t, 440, 1, 0.25f).size(), 11025u);
    EXPECT_EQ(sound::note(t, 440, 1, 0.1f), sound::note(t, 440, 1, 0.1f));
    EXPECT_EQ(sound::arrived_raw(t).size(), 22050u);
  }
  EXPECT_TRUE(sound::note(Timbre::Marimba, 440, 1, -1).empty());
  // A pulse at 9000 Hz comes out silent, while a harp at 30,000 Hz, above half the sample rate,
  // keeps its full length and still sounds.
  EXPECT_EQ(peak(sound::note(Timbre::Pulse, 9000, 1, 0.1f)), 0.0f);
  EXPECT_EQ(sound::note(Timbre::Harp, 30000, 1, 0.01f).size(), 441u);
  EXPECT_GT(peak(sound::note(Timbre::Harp, 30000, 1, 0.01f)), 0.0f);
  EXPECT_TRUE(sound::bell_strike(1, 440, 1, 0).empty());
}

TEST(SoundGestures, LevelsOfTheGestures) {
  // Levels are in decibels below full scale, turned into amplitude by 10^(dB/20): -22 is about
  // 0.079, -14 about 0.2 and -30 about 0.032.
  EXPECT_NEAR(peak(sound::mono(Gesture::Held, Timbre::Bell)), std::pow(10.0f, -22.0f / 20.0f), 1e-6);
  EXPECT_NEAR(peak(sound::mono(Gesture::NeedsYou, Timbre::Bell)), std::pow(10.0f, -14.0f / 20.0f), 1e-6);
  EXPECT_NEAR(peak(sound::mono(Gesture::Tick, Timbre::Bell)), std::pow(10.0f, -30.0f / 20.0f), 1e-6);
  EXPECT_NEAR(peak(sound::mono(Gesture::Failed, Timbre::Harp)), std::pow(10.0f, -22.0f / 20.0f), 1e-6);
  // The timbre asked for makes no difference to this gesture: the samples are identical.
  EXPECT_EQ(sound::mono(Gesture::Held, Timbre::Marimba), sound::mono(Gesture::Held, Timbre::Bell));
}

TEST(SoundGestures, ArrivalsAreEquallyLoudAndTheLoudestPeaksAtATenth) {
  float loudest = 0;
  std::vector<float> loudness;
  for (Timbre t : sound::kTimbres) {
    const std::vector<float> s = sound::mono(Gesture::Arrived, t);
    loudest = std::max(loudest, peak(s));
    loudness.push_back(sound::measure(s).loudness);
  }
  // Instruments of equal loudness have different peaks, so only the loudest peak is tied to 0.1;
  // the rest stay at or below it.
  EXPECT_NEAR(loudest, 0.1f, 1e-5);
  for (float l : loudness) EXPECT_NEAR(l, loudness.front(), loudness.front() * 1e-4);
  // Equal addresses show that both calls return the same stored object and not a fresh one.
  EXPECT_EQ(&sound::arrived_gains(), &sound::arrived_gains());
}

TEST(SoundFiles, NamesAndPans) {
  // The last letter follows the pan: 0.35 gives d but 0.29 still gives c, so the border lies
  // between them. A pan far out of range, such as -5, is accepted and gives e.
  EXPECT_EQ(sound::file_name(Gesture::Arrived, Timbre::Glass, 0.35f), "voro-chegou-vidro-d");
  EXPECT_EQ(sound::file_name(Gesture::Arrived, Timbre::Glass, 0.29f), "voro-chegou-vidro-c");
  EXPECT_EQ(sound::file_name(Gesture::Arrived, Timbre::Glass, -5), "voro-chegou-vidro-e");
  EXPECT_EQ(sound::file_name(Gesture::NeedsYou, Timbre::Harp, 0), "voro-precisa-sino-c");
  EXPECT_EQ(sound::file_name(Gesture::Failed, Timbre::WoodBlock, 0.6f), "voro-falhou-madeira-d");
  const std::vector<float> centre = sound::render(Gesture::Tick, Timbre::Bell, 0);
  ASSERT_EQ(centre.size(), 2 * sound::mono(Gesture::Tick, Timbre::Bell).size());
  // Left and right alternate, so 100 and 101 are the two sides of frame 50, equal when the pan is
  // 0.
  EXPECT_FLOAT_EQ(centre[100], centre[101]);
}

TEST(SoundFiles, TheCatalogue) {
  const std::vector<sound::SoundFile> files = sound::notification_files();
  ASSERT_EQ(files.size(), 66u);
  // The order of the list is checked too: one sound fills three places in the order e, c, d, and
  // other gestures start at 60 and 63.
  EXPECT_EQ(files[0].name, "voro-chegou-marimba-e");
  EXPECT_EQ(files[1].name, "voro-chegou-marimba-c");
  EXPECT_EQ(files[2].name, "voro-chegou-marimba-d");
  EXPECT_EQ(files[60].name, "voro-precisa-sino-e");
  EXPECT_EQ(files[63].name, "voro-retido-sino-e");
  std::set<std::string> names;
  for (const sound::SoundFile& f : files) {
    names.insert(f.name);
    ASSERT_GE(f.bytes.size(), 44u);
    EXPECT_EQ(f.bytes.substr(0, 4), "RIFF");
    // The size at offset 4 leaves out the first 8 bytes of the file, and the one at 40 leaves out
    // the whole 44-byte header; offset 24 holds the sample rate.
    EXPECT_EQ(le32(f.bytes, 4), f.bytes.size() - 8);
    EXPECT_EQ(le32(f.bytes, 40), f.bytes.size() - 44);
    EXPECT_EQ(le32(f.bytes, 24), 44100u);
  }
  // Names inserted twice would collapse in the set and make it smaller than the list.
  EXPECT_EQ(names.size(), 66u);
  EXPECT_EQ(&sound::extra_files(), &sound::extra_files());
  EXPECT_EQ(sound::extra_files().size(), 9u);
}

TEST(SoundWavSamples, ClampsBeyondFullScale) {
  // One stereo frame, left at byte 44 and right at byte 46. Both sides are limited to full scale,
  // and the negative end is -32767, not -32768.
  const std::string bytes = sound::wav({1.5f, -1.5f});
  std::int16_t left = 0;
  std::int16_t right = 0;
  std::memcpy(&left, bytes.data() + 44, 2);
  std::memcpy(&right, bytes.data() + 46, 2);
  EXPECT_EQ(left, 32767);
  EXPECT_EQ(right, -32767);
  EXPECT_EQ(sound::motor(2.0f).size(), 88200u);
}

TEST(SoundArpeggio, LengthsAndLevel) {
  const std::vector<float> none = sound::arpeggio({});
  // Without any voice there is still the length of one arrival, 22,050 frames of two samples, all
  // silent.
  EXPECT_EQ(none.size(), 44100u);
  EXPECT_EQ(peak(none), 0.0f);
  const std::vector<std::pair<Timbre, float>> six(6, {Timbre::Marimba, 0.0f});
  const std::vector<float> chord = sound::arpeggio(six);
  // That is 33,957 frames, 11,907 more than a single arrival: the later voices stretch the sound
  // by 0.27 s.
  EXPECT_EQ(chord.size(), 67914u);
  EXPECT_LE(peak(chord), 0.1f + 1e-6f);
  EXPECT_GT(peak(chord), 0.0f);
  // A single voice gives exactly the plain arrival at that pan.
  const std::vector<float> one = sound::arpeggio({{Timbre::Glass, -0.5f}});
  EXPECT_EQ(one, sound::render(Gesture::Arrived, Timbre::Glass, -0.5f));
}

TEST(SoundSea, LoopsWithoutASeam) {
  EXPECT_TRUE(sound::sea(0).empty());
  const std::vector<float> a = sound::sea(1.5);
  ASSERT_EQ(a.size(), 2 * 66150u);
  EXPECT_EQ(a, sound::sea(1.5));
  for (std::size_t c = 0; c < 2; ++c) {
    float inside = 0;
    // Stepping by 2 stays within one channel, so this finds the largest jump between neighbouring
    // frames. The jump from the last frame back to the first must not exceed it, or the loop would
    // click.
    for (std::size_t i = c + 2; i < a.size(); i += 2) inside = std::max(inside, std::abs(a[i] - a[i - 2]));
    EXPECT_LE(std::abs(a[c] - a[a.size() - 2 + c]), inside) << "channel " << c;
  }
}

}  // namespace
