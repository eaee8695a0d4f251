// The sound module by its properties: filter coefficients, voices, noise,
// clicks, the motor loop, stereo, WAV bytes, the sound set and loudness.
#include "core/sound/sound.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using sound::Biquad;

// Equal to 12 significant digits.
void expect_close(double want, double got, const char* what) {
  // The tolerance scales with the wanted value, so a small coefficient such as 0.000128 is held as
  // tightly as one near 2. A wanted zero would allow no error at all.
  EXPECT_LE(std::abs(want - got), std::abs(want) * 1e-12) << what << ": " << got;
}

TEST(SoundFilters, TheFixedSectionsHaveTheirCookbookCoefficients) {
  // The wanted value is 0.707 rounded to a float. Coefficients computed from a double 0.707 would
  // differ well before the twelfth digit, so the exact Q matters to the checks below.
  EXPECT_EQ(0.70700001716613769, sound::kQ);
  // In a low-pass section b2 equals b0 and b1 is twice b0, here 2 × 0.0168187 = 0.0336375.
  const Biquad pulse = Biquad::low_pass(2000, sound::kQ);
  expect_close(0.016818728969669083, pulse.b0, "pulse b0");
  expect_close(0.033637457939338165, pulse.b1, "pulse b1");
  expect_close(0.016818728969669083, pulse.b2, "pulse b2");
  expect_close(-1.6010523041752296, pulse.a1, "pulse a1");
  expect_close(0.6683272200539059, pulse.a2, "pulse a2");
  const Biquad low = Biquad::low_pass(160, sound::kQ);
  expect_close(0.00012784936611262164, low.b0, "sea low b0");
  expect_close(0.0002556987322252433, low.b1, "sea low b1");
  expect_close(-1.9677594058599932, low.a1, "sea low a1");
  expect_close(0.9682708033244436, low.a2, "sea low a2");
  // A high-pass section has b1 at minus twice b0, so the three cancel for a constant input:
  // 0.99097 - 1.98195 + 0.99097 is 0.
  const Biquad high = Biquad::high_pass(90, sound::kQ);
  expect_close(0.9909725287648299, high.b0, "sea high b0");
  expect_close(-1.9819450575296598, high.b1, "sea high b1");
  expect_close(0.9909725287648299, high.b2, "sea high b2");
  expect_close(-1.9818635850193393, high.a1, "sea high a1");
  expect_close(0.9820265300399802, high.a2, "sea high a2");
  // The click's band-pass peaks at 0 dB: its centre passes at unit gain.
  const Biquad band = Biquad::band_pass(3200, 1.4);
  // Opposite b0 and b2 with a zero b1 block both 0 Hz and half the sample rate. The gain below
  // leaves the b1 term out, so it is right as long as the next check holds.
  EXPECT_DOUBLE_EQ(band.b0, -band.b2);
  EXPECT_EQ(0.0, band.b1);
  // The centre frequency as an angle, about 0.456 radians per sample. The numerator and
  // denominator are evaluated there as real and imaginary parts, and the gain is the ratio of
  // their lengths. The leading 1 in the denominator shows that the coefficients are already
  // divided by a0.
  const double w = 2 * M_PI * 3200 / 44100;
  const double re = band.b0 + band.b2 * std::cos(2 * w), im = -band.b2 * std::sin(2 * w);
  const double dre = 1 + band.a1 * std::cos(w) + band.a2 * std::cos(2 * w);
  const double dim = -band.a1 * std::sin(w) - band.a2 * std::sin(2 * w);
  EXPECT_NEAR(1.0, std::hypot(re, im) / std::hypot(dre, dim), 1e-9);
}

TEST(SoundVoices, LengthsAndSilentFirstSamples) {
  const std::vector<sound::Partial> marimba = {{1, 1, 0.6f}, {3.99f, 0.18f, 0.12f}, {9.8f, 0.06f, 0.05f}};
  const auto harmonics = sound::odd_harmonics(440);
  // Builds six voices at one pitch and length, so that one loop can check the same properties on
  // each of them.
  auto voices = [&](std::size_t n) {
    return std::vector<std::vector<float>>{
        sound::partials(440, 0.5f, n, marimba, 0.003f), sound::glass(440, 0.5f, n),
        sound::rhodes(440, 0.5f, n), sound::pulse(440, 0.5f, n, harmonics, Biquad::low_pass(2000, sound::kQ)),
        sound::bell_partials(440, 0.5f, n, 0), sound::bell_partials(440, 0.5f, n, 1)};
  };
  for (const auto& v : voices(0)) EXPECT_TRUE(v.empty());
  for (const auto& v : voices(2205)) {
    ASSERT_EQ(2205u, v.size());
    // A voice that began away from zero would jump from silence and be heard as a click.
    EXPECT_EQ(0.0f, v[0]);
    // An all-zero buffer would pass the length and first-sample checks, so the peak must also show
    // that there is sound.
    float peak = 0;
    for (float s : v) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.01f);
  }
  // An empty list of partials gives silence of the full length, not an empty buffer.
  EXPECT_TRUE(sound::partials(440, 1, 100, {}, 0.003f) == std::vector<float>(100, 0.0f));
}

TEST(SoundVoices, OddHarmonicsStayBelowEightKilohertz) {
  // The third harmonic of 3000 Hz would be 9000 Hz, so the fundamental stands alone.
  EXPECT_EQ((std::vector<float>{1}), sound::odd_harmonics(3000));
  EXPECT_EQ((std::vector<float>{1, 3, 5, 7}), sound::odd_harmonics(1000));
  // The limit is strict: a fundamental at exactly 8000 Hz is already left out.
  EXPECT_TRUE(sound::odd_harmonics(8000).empty());
  EXPECT_TRUE(sound::odd_harmonics(9000).empty());
  // The empty list of harmonics is passed on to show that the pulse still returns all 500 samples.
  // Comparing with exact zeros would also catch a NaN.
  const auto silent = sound::pulse(8000, 1, 500, sound::odd_harmonics(8000), Biquad::low_pass(2000, sound::kQ));
  EXPECT_EQ(std::vector<float>(500, 0.0f), silent);
}

TEST(SoundVoices, GlassIsAPureDecayingSineAfterNineTenthsOfASecond) {
  const std::size_t n = 44100;
  const auto v = sound::glass(500, 1, n);
  // Sample 39800 lies at about 0.9025 s. A period of 500 Hz is 88.2 samples, so the stride of 97
  // lands on different phases of the sine.
  for (std::size_t i = 39800; i < n; i += 97) {
    const float t = static_cast<float>(i) / 44100.0f;
    // exp(-9.2103) is about 1/10000, reached at 0.9 s. At one second the envelope is still about
    // 3.6e-5, so a tolerance of 1e-6 can tell the sine from silence.
    const float pure = std::exp(-9.2103f * t / 0.9f) * std::sin(6.2831855f * 500 * t);
    EXPECT_NEAR(pure, v[i], 1e-6f) << i;
  }
}

TEST(SoundVoices, TheMutedBellDiesFasterAndHumsLouder) {
  // Its highest partial is at 1/10000 by 0.162 s, the ringing one's by 0.9 s:
  // past 0.9 s (every partial of the muted set long gone) it is near silence.
  const auto muted = sound::bell_partials(400, 1, 44100, 1);
  const auto ringing = sound::bell_partials(400, 1, 44100, 0);
  float late_muted = 0, late_ringing = 0;
  // 39690 is 0.9 × 44100, so the loop covers the last tenth of a second. The peak is taken over
  // the whole stretch because a single sample could fall on a zero crossing.
  for (std::size_t i = 39690; i < 44100; ++i) {
    late_muted = std::max(late_muted, std::abs(muted[i]));
    late_ringing = std::max(late_ringing, std::abs(ringing[i]));
  }
  EXPECT_LT(late_muted, 1e-3f);
  EXPECT_GT(late_ringing, 0.02f);
}

TEST(SoundNoise, StateZeroActsAsOne) {
  sound::Noise zero{0}, one{1};
  EXPECT_EQ(one.next(), zero.next());
  sound::Noise n{12345};
  // A long run checks the range of the output and that stepping from a non-zero state does not
  // arrive at zero, which would restart the sequence from one.
  for (int i = 0; i < 10000; ++i) {
    const float v = n.next();
    ASSERT_GE(v, -1.0f);
    ASSERT_LE(v, 1.0f);
    ASSERT_NE(0u, n.state);
  }
}

TEST(SoundClicks, ParametersSamplesAndPeak) {
  const auto first = sound::click_params(0, 1);
  EXPECT_EQ(0.4f, first.a1);
  EXPECT_EQ(0.7f, first.a2);
  EXPECT_EQ(61865u, first.noise);
  const auto last = sound::click_params(7, 1);
  EXPECT_FLOAT_EQ(0.61f, last.a1);
  EXPECT_FLOAT_EQ(0.525f, last.a2);
  // The unsigned arithmetic wraps on purpose: 7 × 1640531535 is 2893786153 modulo 2^32, and
  // subtracting that from 61865 wraps again to 1401243008.
  EXPECT_EQ(static_cast<std::uint32_t>(61865u - 7u * 1640531535u), last.noise);
  // Indices 1 and 9 are eight apart and share their noise seed, in step with the set of eight
  // clicks.
  EXPECT_EQ(sound::click_params(1, 1).noise, sound::click_params(9, 1).noise);
  for (std::uint32_t k = 0; k < 8; ++k) {
    const auto c = sound::click(k, 1);
    // 1323 samples are 30 ms at 44100 Hz.
    ASSERT_EQ(1323u, c.size());
    EXPECT_EQ(0.0f, c[0]) << k;
    float peak = 0;
    for (float s : c) peak = std::max(peak, std::abs(s));
    // Each click is scaled to a peak of one, so variants with different parameters reach the same
    // level.
    EXPECT_FLOAT_EQ(1.0f, peak) << k;
  }
  EXPECT_EQ(0.0f, sound::click_samples(sound::click_params(3, 1.5f), 10)[0]);
}

TEST(SoundLoop, CrossfadeJoinsTheEndToTheStart) {
  const std::size_t n = 20000, fade = 11025;
  // The input must hold the loop and the fade behind it, here 31025 samples for a loop of 20000.
  std::vector<float> in(n + fade);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(static_cast<float>(i) * 0.37f);
  const auto out = sound::loop_crossfade(in, n, fade);
  ASSERT_EQ(n, out.size());
  // In the input, in[n] follows in[n - 1]. Starting the output with in[n] therefore makes the jump
  // from the loop's end to its start as smooth as the original signal. After the fade the samples
  // are the input's own.
  EXPECT_EQ(in[n], out[0]);
  EXPECT_EQ(in[11025], out[11025]);
  EXPECT_EQ(in[n - 1], out[n - 1]);
  // Too few samples: what there is, unfaded, never a read past them.
  EXPECT_EQ(5u, sound::loop_crossfade(std::vector<float>(5, 1), 10, 4).size());
}

TEST(SoundMotor, TwoSecondsAtUnitLoudness) {
  const auto m = sound::motor(2);
  ASSERT_EQ(88200u, m.size());
  double sum = 0;
  // Squares are summed as doubles, since a float total over 88200 samples would lose precision
  // against the 1e-4 tolerance.
  for (float v : m) sum += static_cast<double>(v) * v;
  EXPECT_NEAR(1.0, std::sqrt(sum / m.size()), 1e-4);
}

TEST(SoundWav, HeaderAndSixteenBitSamples) {
  // Six interleaved values make three stereo frames of four bytes, hence the 12 data bytes. The
  // values cover both clipping directions, rounding, zero and NaN.
  const std::string bytes = sound::wav({2, -2, 0.5f, -0.5f, 0, std::nanf("")});
  ASSERT_EQ(44u + 12u, bytes.size());
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto i16 = [&](std::size_t at) {
    std::int16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  EXPECT_EQ("RIFF", bytes.substr(0, 4));
  // The RIFF size leaves out its own eight leading bytes: 56 - 8 = 48.
  EXPECT_EQ(36u + 12u, u32(4));
  EXPECT_EQ("WAVEfmt ", bytes.substr(8, 8));
  EXPECT_EQ(16u, u32(16));
  EXPECT_EQ(1, i16(20));
  EXPECT_EQ(2, i16(22));
  EXPECT_EQ(44100u, u32(24));
  // The byte rate is 44100 frames × 2 channels × 2 bytes.
  EXPECT_EQ(176400u, u32(28));
  EXPECT_EQ(4, i16(32));
  EXPECT_EQ(16, i16(34));
  EXPECT_EQ("data", bytes.substr(36, 4));
  EXPECT_EQ(12u, u32(40));
  EXPECT_EQ(32767, i16(44));
  // Clipping is symmetric, so -2 becomes -32767 and not -32768.
  EXPECT_EQ(-32767, i16(46));
  // 0.5 × 32767 is 16383.5, which rounds away from zero, as its negative does below.
  EXPECT_EQ(16384, i16(48));
  EXPECT_EQ(-16384, i16(50));
  EXPECT_EQ(0, i16(52));
  EXPECT_EQ(0, i16(54));  // no number: silence
}

TEST(SoundSet, EightClicksThenTheMotor) {
  // The gains are those of a centred sound: their squares add up to one, so the power is kept. 0.5
  // × 0.70710677 gives 0.35355338 on each side.
  const auto stereo = sound::stereo({0.5f}, 0.70710677f, 0.70710677f);
  ASSERT_EQ(2u, stereo.size());
  EXPECT_FLOAT_EQ(0.35355338f, stereo[0]);
  EXPECT_EQ(stereo[0], stereo[1]);

  const auto set = sound::sound_set();
  ASSERT_EQ(9u, set.size());
  for (std::uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ("estalo-" + std::to_string(k) + ".wav", set[k].name);
    EXPECT_EQ(44u + 1323u * 4u, set[k].bytes.size());
    // Building the click again must give the same bytes, so the noise has to depend on the index
    // alone and not on earlier calls.
    EXPECT_EQ(sound::wav(sound::stereo(sound::click(k, 1), 0.70710677f, 0.70710677f)), set[k].bytes);
  }
  EXPECT_EQ("motor.wav", set[8].name);
  EXPECT_EQ(44u + 88200u * 4u, set[8].bytes.size());
  // At -42 dB the hum stays far below full scale.
  std::int16_t loudest = 0;
  // Samples start after the 44-byte header and take two bytes each; both channels are scanned.
  for (std::size_t at = 44; at + 1 < set[8].bytes.size(); at += 2) {
    std::int16_t v;
    std::memcpy(&v, set[8].bytes.data() + at, 2);
    loudest = std::max<std::int16_t>(loudest, static_cast<std::int16_t>(std::abs(v)));
  }
  EXPECT_GT(loudest, 0);
  EXPECT_LT(loudest, 2000);
}

TEST(SoundLoudness, WindowsOfOneHundredMillisecondsEveryTenMilliseconds) {
  // 4410 samples: one window over all of them.
  EXPECT_FLOAT_EQ(0.5f, sound::measure(std::vector<float>(4410, 0.5f)).loudness);
  // 4852: windows at 0 and 441 only; a value at 4500 is seen by the second.
  std::vector<float> s(4852, 0.0f);
  // The windows cover samples 0 to 4409 and 441 to 4850, and a third at 882 would run past the
  // end. Index 4500 is outside the first, so the loudness must come from the loudest window, not
  // from an average.
  s[4500] = 1.0f;
  const auto late = sound::measure(s);
  EXPECT_NEAR(std::sqrt(1.0f / 4410.0f), late.loudness, 1e-6f);
  EXPECT_EQ(1.0f, late.peak);
  // Empty input gives a small positive floor instead of zero, so dividing by either value stays
  // defined.
  const auto none = sound::measure({});
  EXPECT_EQ(1e-9f, none.loudness);
  EXPECT_EQ(1e-9f, none.peak);
  // These 100 samples are shorter than one window. The NaN must not become the peak or hide the
  // other values.
  std::vector<float> with_nan(100, 0.25f);
  with_nan[3] = std::nanf("");
  EXPECT_EQ(0.25f, sound::measure(with_nan).peak);

  std::vector<sound::Loudness> out;
  // The callback stands in for the real voices with constant signals, whose loudness equals their
  // level. Results come back in the order of the timbres asked for.
  sound::loudness({sound::Timbre::Glass, sound::Timbre::Bell}, out, [](sound::Timbre t) {
    return std::vector<float>(4410, t == sound::Timbre::Glass ? 0.1f : 0.2f);
  });
  ASSERT_EQ(2u, out.size());
  EXPECT_FLOAT_EQ(0.1f, out[0].loudness);
  EXPECT_FLOAT_EQ(0.2f, out[1].peak);
}

}  // namespace
