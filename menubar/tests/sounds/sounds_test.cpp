/*
 * Tests the path of a sound from notice to output, with the time passed in as numbers. The router
 * turns notices into cues, chords or notifications, some at once and some only when due is called
 * at the time next_due gives. The player renders what it is handed, keeps the results by key and
 * plays them through an output that only logs here. The sea is a loop rendered in the background
 * whose level moves with each tick. The last test reads rendered WAV images back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/sound/sound.h"
#include "menubar/sounds/player.h"
#include "menubar/sounds/router.h"
#include "menubar/sounds/wav.h"
#include "tests/support/wait.h"

namespace {

using proto::NoticeKind;
using sound::Gesture;
using sound::Timbre;
using sounds::Out;
using Json = nlohmann::ordered_json;

// A notice with just a title and a kind; the tests that use it vary only the kind, the flags and
// the time.
sounds::Notice notice(NoticeKind kind) {
  sounds::Notice n;
  n.title = "agent";
  n.kind = kind;
  return n;
}

// The flags in order: the notice is posted as a notification, sounds are on, sounds are held back.
// Without the first, the router gives bare cues and chords.
constexpr sounds::NoticeFlags kSoundsOnly{false, true, false};
constexpr sounds::NoticeFlags kPostedWithSounds{true, true, false};

TEST(SoundRouter, AgentsFinishingTogetherMakeOneChordOfAtMostFourNotes) {
  sounds::Router r;
  EXPECT_TRUE(r.notice(notice(NoticeKind::Done), Timbre::Marimba, kSoundsOnly, 1000, -0.4f).empty());
  EXPECT_TRUE(r.notice(notice(NoticeKind::Done), Timbre::Glass, kSoundsOnly, 1100, 0).empty());
  EXPECT_TRUE(r.notice(notice(NoticeKind::Done), Timbre::Harp, kSoundsOnly, 1250, 0.4f).empty());
  // The first note opens a window of 300 ms that later notes do not extend: notes at 1000, 1100
  // and 1250 all sound at 1300.
  EXPECT_TRUE(r.due(1299).empty());
  EXPECT_EQ(r.next_due(), 1300u);
  std::vector<Out> out = r.due(1300);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<sounds::Chord>(out[0]));
  EXPECT_EQ(std::get<sounds::Chord>(out[0]).notes.size(), 3u);
  EXPECT_EQ(std::get<sounds::Chord>(out[0]).notes[1].first, Timbre::Glass);
  // The chord counts as one sound let through at its first note.
  EXPECT_TRUE(r.notice(notice(NoticeKind::Done), Timbre::Pip, kSoundsOnly, 2000, 0).empty());
  EXPECT_FALSE(r.chord.has_value());
  // Counted from the first note at 1000, the notice at 2000 still came too soon and this one at
  // 2200 passes. Counted from the chord's sounding at 1300, this one would be only 900 ms later
  // and would be dropped too.
  r.notice(notice(NoticeKind::Done), Timbre::Pip, kSoundsOnly, 2200, 0);
  EXPECT_TRUE(r.chord.has_value());

  sounds::Router five;
  for (Timbre t : {Timbre::Marimba, Timbre::Glass, Timbre::Harp, Timbre::Pulse, Timbre::Kalimba})
    five.notice(notice(NoticeKind::Done), t, kSoundsOnly, 0, 0);
  out = five.due(300);
  ASSERT_EQ(out.size(), 1u);
  // The first four notes are kept in the order they came, so the fifth, Kalimba, is the one left
  // out.
  ASSERT_EQ(std::get<sounds::Chord>(out[0]).notes.size(), 4u);
  EXPECT_EQ(std::get<sounds::Chord>(out[0]).notes[3].first, Timbre::Pulse);
}

TEST(SoundRouter, QuestionsAreSpacedNeverDropped) {
  sounds::Router r;
  std::vector<Out> now = r.notice(notice(NoticeKind::NeedsInput), Timbre::Bell, kSoundsOnly, 500, 0);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(std::get<sounds::Cue>(now[0]).gesture, Gesture::NeedsYou);
  EXPECT_TRUE(r.notice(notice(NoticeKind::NeedsInput), Timbre::Bell, kSoundsOnly, 500, 0).empty());
  EXPECT_TRUE(r.notice(notice(NoticeKind::NeedsInput), Timbre::Bell, kSoundsOnly, 500, 0).empty());
  // Questions are 4 s apart. The first sounded at 500, so the two waiting ones get 4500 and 8500.
  EXPECT_EQ(r.next_due(), 4500u);
  EXPECT_TRUE(r.due(4499).empty());
  EXPECT_EQ(r.due(4500).size(), 1u);
  EXPECT_EQ(r.next_due(), 8500u);
  // A late call still gives the waiting question, and the empty next_due after it shows that the
  // queue is drained.
  EXPECT_EQ(r.due(9000).size(), 1u);
  EXPECT_FALSE(r.next_due());
  // Questions leave the rate limit of the other sounds alone.
  EXPECT_EQ(r.notice(notice(NoticeKind::Error), Timbre::Bell, kSoundsOnly, 9000, 0).size(), 1u);
}

TEST(SoundRouter, PostedNoticesAlwaysBecomeOneNotification) {
  sounds::Router r;
  std::vector<Out> first = r.notice(notice(NoticeKind::Error), Timbre::Glass, kPostedWithSounds, 0, 0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(std::get<sounds::Notify>(first[0]).sound, sound::file_name(Gesture::Failed, Timbre::Glass, 0));
  std::vector<Out> soon = r.notice(notice(NoticeKind::Warning), Timbre::Glass, kPostedWithSounds, 500, 0);
  ASSERT_EQ(soon.size(), 1u);
  // Only 500 ms after the last sound, the notification is still posted but carries no sound.
  EXPECT_FALSE(std::get<sounds::Notify>(soon[0]).sound);
  std::vector<Out> later = r.notice(notice(NoticeKind::Warning), Timbre::Glass, kPostedWithSounds, 1200, 0);
  // The silent notification at 500 did not restart the limit: 1200 is only 700 ms after it, but
  // far enough from the sound at 0.
  EXPECT_EQ(std::get<sounds::Notify>(later.at(0)).sound, sound::file_name(Gesture::Held, Timbre::Glass, 0));
  // No chord is gathered when notices are posted.
  EXPECT_EQ(r.notice(notice(NoticeKind::Done), Timbre::Glass, kPostedWithSounds, 5000, 0).size(), 1u);
  EXPECT_FALSE(r.chord);
  // A question waits whole for its slot.
  r.notice(notice(NoticeKind::NeedsInput), Timbre::Glass, kPostedWithSounds, 6000, 0);
  // The second question gives no output yet, not even a silent notification. Its slot is 6000 +
  // 4000, and there it comes with its sound.
  EXPECT_TRUE(r.notice(notice(NoticeKind::NeedsInput), Timbre::Glass, kPostedWithSounds, 6000, 0).empty());
  std::vector<Out> queued = r.due(10000);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_TRUE(std::get<sounds::Notify>(queued[0]).sound);

  // Sounds off or held back: silent notifications when posted, nothing when not.
  for (sounds::NoticeFlags flags : {sounds::NoticeFlags{true, false, false}, sounds::NoticeFlags{true, true, true}}) {
    sounds::Router quiet;
    std::vector<Out> out = quiet.notice(notice(NoticeKind::NeedsInput), Timbre::Bell, flags, 0, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(std::get<sounds::Notify>(out[0]).sound);
  }
  for (NoticeKind kind : {NoticeKind::Done, NoticeKind::NeedsInput, NoticeKind::Exited, NoticeKind::Error,
                          NoticeKind::CheckFailed, NoticeKind::Warning}) {
    sounds::Router off;
    EXPECT_TRUE(off.notice(notice(kind), Timbre::Bell, sounds::NoticeFlags{false, false, false}, 0, 0).empty());
    // The late call shows that nothing was queued either: a chord or a waiting question would have
    // come out by now.
    EXPECT_TRUE(off.due(1'000'000).empty());
  }
}

// Positions are 0.2 apart from -0.6 to 0.6, and pans beyond the ends are clamped. Halfway values
// are pinned too: 0.3 is 1.5 steps and goes to 0.4, while -0.1 is -0.5 steps and goes to 0, not to
// -0.2.
TEST(SoundRouter, PansStepOntoSevenPositions) {
  const std::pair<float, float> cases[] = {{0.75f, 0.6f}, {0.3f, 0.4f}, {-0.1f, 0.0f}, {-0.05f, 0.0f},
                                           {-0.6f, -0.6f}, {-9.0f, -0.6f}, {0.19f, 0.2f}};
  for (const auto& [pan, stepped] : cases) EXPECT_NEAR(sounds::step_pan(pan), stepped, 1e-6) << pan;
  EXPECT_EQ(sounds::cue_key(Gesture::Arrived, Timbre::Marimba, 0), "Arrived-Marimba-0.0");
  EXPECT_EQ(sounds::cue_key(Gesture::NeedsYou, Timbre::Bell, -0.4f), "NeedsYou-Bell--0.4");
  // A small negative pan must not print as "-0.0", or the same sound would be cached under two
  // keys.
  EXPECT_EQ(sounds::cue_key(Gesture::Arrived, Timbre::Marimba, -0.05f), "Arrived-Marimba-0.0");
  // The pans are stepped before the key is built, so chords that would sound alike share one
  // render. The order of the notes still counts.
  EXPECT_EQ(sounds::chord_key({{Timbre::Glass, 0.3f}, {Timbre::Bell, 0}}),
            sounds::chord_key({{Timbre::Glass, 0.4f}, {Timbre::Bell, 0.01f}}));
  EXPECT_NE(sounds::chord_key({{Timbre::Glass, 0}, {Timbre::Bell, 0}}),
            sounds::chord_key({{Timbre::Bell, 0}, {Timbre::Glass, 0}}));
}

// Collects what the output logs. The callback holds this object's address, so it must stay in
// place and outlive the output; the tests declare it before the player or sea that uses it.
struct Logged {
  std::vector<Json> lines;
  std::unique_ptr<sounds::Output> output() {
    return sounds::logged_output([this](const Json& line) { lines.push_back(line); });
  }
};

TEST(SoundPlayer, RendersEachKeyOnceAndKeepsTheMostRecent) {
  Logged log;
  sounds::Player player(log.output());
  // 0.01 steps to 0, so both cues have one key: two plays are logged but only one render is
  // counted.
  player.run(sounds::Cue{Gesture::Arrived, Timbre::Marimba, 0.01f});
  player.run(sounds::Cue{Gesture::Arrived, Timbre::Marimba, 0});
  EXPECT_EQ(player.renders(), 1u);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1]["sound"], "Arrived-Marimba-0.0");
  EXPECT_EQ(log.lines[1]["volume"], 1.0);
  // A notification carries the name of its sound with it, so the player itself plays nothing.
  player.run(sounds::Notify{});
  EXPECT_EQ(log.lines.size(), 2u);

  // 64 further keys: the first one, used longest ago, goes.
  std::size_t made = 1;
  // The count starts at 1 for the key already made, so the loops add 64 and stop at 65. Arrived is
  // left out of the gestures, so the first key is never used again and stays the oldest.
  for (Gesture g : {Gesture::NeedsYou, Gesture::Held, Gesture::Failed, Gesture::Merged, Gesture::Tick})
    for (Timbre t : sound::kTimbres)
      for (float pan : {-0.6f, -0.4f, -0.2f, 0.0f, 0.2f, 0.4f, 0.6f})
        if (made < 65) {
          player.run(sounds::Cue{g, t, pan});
          ++made;
        }
  EXPECT_EQ(player.cache().size(), 64u);
  EXPECT_EQ(player.renders(), 65u);
  EXPECT_NE(player.cache().back().first, "Arrived-Marimba-0.0");
  player.run(sounds::Cue{Gesture::Arrived, Timbre::Marimba, 0});
  // The dropped key has to be rendered again, which takes the count from 65 to 66.
  EXPECT_EQ(player.renders(), 66u);
}

// Logs like the plain output but reports interface sounds as off. It keeps a reference to the
// lines, which must outlive it.
class QuietOutput final : public sounds::Output {
 public:
  explicit QuietOutput(std::vector<Json>& lines) : inner_(sounds::logged_output([&](const Json& l) { lines.push_back(l); })) {}
  std::unique_ptr<sounds::Sound> load(const std::string& name, std::shared_ptr<const std::string> wav) override {
    return inner_->load(name, std::move(wav));
  }
  bool interface_sounds() const override { return false; }

 private:
  std::unique_ptr<sounds::Output> inner_;
};

TEST(SoundPlayer, InterfaceSoundsOffSilenceOnlyTheTick) {
  std::vector<Json> lines;
  sounds::Player player(std::make_unique<QuietOutput>(lines));
  player.tick();
  EXPECT_TRUE(lines.empty());
  player.run(sounds::Cue{Gesture::Held, Timbre::Bell, 0});
  EXPECT_EQ(lines.size(), 1u);

  Logged log;
  sounds::Player loud(log.output());
  loud.tick();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0]["sound"], "Tick-Bell-0.0");
}

TEST(SoundSea, RendersOnceFadesInAndOutAndDropsTheLoop) {
  Logged log;
  std::unique_ptr<sounds::Output> output = log.output();
  sounds::Sea sea(*output);
  std::atomic<bool> woken{false};
  const auto wake = [&] { woken = true; };
  sea.want(0, wake, 0.3f);
  EXPECT_TRUE(sea.rendering());
  sea.want(10, wake, 0.3005f);  // too close to the last ask: nothing changes
  EXPECT_FLOAT_EQ(sea.target(), 0.3f);
  // The loop is rendered in the background and wake may be called from another thread, hence the
  // atomic flag. Only the tick after it loads and plays the loop.
  ASSERT_TRUE(test_support::wait_until([&] { return woken.load(); }, std::chrono::seconds(30)));
  sea.tick(1500);
  ASSERT_TRUE(sea.loaded());
  // Half of the 3 s fade in has passed: 0.3 x 1500 / 3000 = 0.15.
  EXPECT_NEAR(sea.level(), 0.15f, 1e-6);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back()["event"], "play");
  EXPECT_EQ(log.lines.back()["loop"], true);
  sea.tick(3000);
  EXPECT_FALSE(sea.fading());
  EXPECT_NEAR(sea.level(), 0.3f, 1e-6);

  sea.want(3000, wake, 0);
  sea.tick(7000);
  // Fading out to silence takes 8 s, not 3: from 3000 to 7000 is half of it, so 0.3 has come down
  // to 0.15. The loop stays loaded until the level reaches zero at 11000.
  EXPECT_NEAR(sea.level(), 0.15f, 1e-6);
  EXPECT_TRUE(sea.loaded());
  sea.tick(11000);
  EXPECT_FALSE(sea.loaded());
  EXPECT_EQ(log.lines.back()["event"], "stop");
  EXPECT_FALSE(sea.rendering());
}

// Full scale down to one working session with a question: the float sum
// from + (to - from) misses that target by a unit in the last place.
TEST(SoundSea, AFinishedFadeStandsAtItsTargetExactly) {
  Logged log;
  std::unique_ptr<sounds::Output> output = log.output();
  sounds::Sea sea(*output);
  sea.want(0, nullptr, 1.0f);
  // There is no wait for the render: the level follows the clock whether or not the loop is there.
  sea.tick(3000);
  const float target = std::pow(10.f, -16.f / 20.f);
  sea.want(3000, nullptr, target);
  sea.tick(6000);
  EXPECT_FALSE(sea.fading());
  // Compared exactly on purpose. A level left a hair off its target would pass a near comparison.
  EXPECT_EQ(sea.level(), target);
}

TEST(SoundWav, ReadsBackWhatTheAppRendersAndRefusesTheRest) {
  const std::string image = sound::wav(sound::render(Gesture::Arrived, Timbre::Glass, 0));
  std::optional<sounds::Pcm> pcm = sounds::decode_wav(image);
  ASSERT_TRUE(pcm);
  EXPECT_EQ(pcm->rate, 44100u);
  EXPECT_EQ(pcm->channels, 2);
  // The header takes 44 bytes and each sample two; the samples of both channels are counted
  // together.
  EXPECT_EQ(pcm->samples.size(), (image.size() - 44) / 2);
  // In turn: nothing, a bare tag, a cut inside the header, a last sample missing one byte, a RIFF
  // with no chunks, and a good image behind other bytes. The explicit length 12 keeps the zero
  // bytes, at which the string would otherwise end.
  for (const std::string& bad : {std::string(), std::string("RIFF"), image.substr(0, 40), image.substr(0, image.size() - 1),
                                 std::string("RIFF\x04\0\0\0WAVE", 12), "garbage" + image})
    EXPECT_FALSE(sounds::decode_wav(bad)) << bad.size();
}

}  // namespace
