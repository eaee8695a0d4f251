// The feed keeps a session's output in its journal masked, as it masks it
// for the screen and the recording: a stored secret reaches the journal and
// the recording as bullets only, lies in the landing as read only until the
// feed took it, and what the landing held when the daemon died comes back
// masked.
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/daemon/journal/journal.h"
#include "cli/daemon/recording/recording.h"
#include "cli/daemon/recording/secret_mask.h"
#include "cli/tests/daemon/journal/cast_text.h"
#include "cli/tests/daemon/session_support.h"
#include "core/paths.h"
#include "core/vault/index.h"

namespace {

namespace fs = std::filesystem;
using session_test::kSecret;
using session_test::kSecretBullets;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class MaskedFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.mask_secrets();
    dir_ = paths::session_dir(rig_.session->id().text());
    fs::create_directories(dir_);
    auto made = journal::Journal::create(dir_, journal::Contents{}, 0);
    ASSERT_TRUE(made) << made.error().text();
    journal_ = *made;
    auto recording = record::Recorder::open(dir_, 40, 10);
    ASSERT_TRUE(recording) << recording.error().text();
    (*recording)->track(0, journal::cast_marker(journal_));
    auto core = rig_.session->lock();
    core->journal = journal_;
    core->recording = std::move(*recording);
  }

  // One read of the program's output as the reader takes it: into the
  // landing, then fed. True when the masker holds bytes back.
  bool read(std::string_view bytes) {
    std::span<char> into = journal_->landing();
    EXPECT_GE(into.size(), bytes.size());
    std::copy(bytes.begin(), bytes.end(), into.begin());
    const std::string_view landed(into.data(), bytes.size());
    journal_->took(landed);
    return rig_.feed(landed);
  }

  // What a start after a killed daemon finds: the journal read back.
  journal::Contents after_a_kill() const { return journal::read(dir_); }
  std::string lost(const journal::Contents& c) const { return journal::find_lost(dir_, c, std::nullopt).bytes; }

  // Every file of the session's folder that holds the secret as stored.
  std::vector<std::string> files_with_the_secret() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (read_file(e.path()).find(kSecret) != std::string::npos) out.push_back(e.path().filename().string());
    }
    return out;
  }

  session_test::Rig rig_;
  fs::path dir_;
  std::shared_ptr<journal::Journal> journal_;
};

TEST_F(MaskedFeed, ASecretSplitOverTwoReadsIsKeptOnlyAsBullets) {
  EXPECT_TRUE(read("key: s3"));
  // What may begin the secret is held back: in the landing as read, in no
  // journal record, and a kill now would find it there.
  journal::Contents c = after_a_kill();
  EXPECT_EQ("key: ", c.bytes_from(0));
  EXPECT_EQ("s3", lost(c));

  EXPECT_FALSE(read("cret!\r\n"));
  c = after_a_kill();
  EXPECT_EQ("key: " + kSecretBullets + "!\r\n", c.bytes_from(0));
  EXPECT_EQ("", lost(c));
  EXPECT_EQ(c.end, rig_.session->lock()->journal_fed);

  // The recording got the same bytes, and nothing anywhere holds the value.
  rig_.session->lock()->recording->flush();
  EXPECT_EQ("key: " + kSecretBullets + "!\r\n", cast_text::output(dir_ / record::kFileName));
  EXPECT_EQ(std::vector<std::string>{}, files_with_the_secret());
}

TEST_F(MaskedFeed, AScreenSaveMarksTheMaskedPositionTheScreenShows) {
  EXPECT_TRUE(read("one s3cret two s3"));
  rig_.session->save_screen(*rig_.state);
  // The screen and the recording cover everything fed, and the trim kept
  // nothing else; the held "s3" is neither fed nor lost.
  journal::Contents c = after_a_kill();
  const std::string shown = "one " + kSecretBullets + " two ";
  EXPECT_EQ(shown.size(), c.end);
  EXPECT_EQ(std::optional<std::uint64_t>(shown.size()), c.screen_position(read_file(dir_ / "screen.bin")));
  EXPECT_EQ("", c.bytes_from(0));
  EXPECT_EQ("s3", lost(c));
}

// The masker may hold a whole secret back while a longer one could still
// follow; a daemon killed then leaves it in the landing, and the next start
// masks it as the released stream would have been.
TEST_F(MaskedFeed, WhatTheMaskerHeldWhenTheDaemonDiedComesBackMasked) {
  vault::set_extra_values("session-test", {"abc-123456-xyz", "123456"});
  EXPECT_TRUE(read("> abc-123456"));
  journal::Contents c = after_a_kill();
  const journal::Lost held = journal::find_lost(dir_, c, std::nullopt);
  EXPECT_EQ("abc-123456", held.bytes);
  std::shared_ptr<const vorod::SecretMask> mask = vorod::current_mask();
  ASSERT_TRUE(mask);
  ASSERT_TRUE(journal::keep_lost(dir_, c, held, vorod::mask_all(mask.get(), held.bytes)));
  EXPECT_EQ("> abc-" + kSecretBullets, journal::read(dir_).bytes_from(0));
}

// The last secret removed while the masker held what might begin it: the
// held bytes come out first, in their place, and the landing lets go of
// exactly what was fed.
TEST_F(MaskedFeed, BytesHeldWhenTheLastSecretGoesComeOutInOrder) {
  EXPECT_TRUE(read("key: s3"));
  vault::set_extra_values("session-test", {});
  ASSERT_FALSE(vorod::current_mask());
  EXPECT_FALSE(read("c!"));
  EXPECT_EQ("key: s3c!", after_a_kill().bytes_from(0));
  EXPECT_EQ("", lost(after_a_kill()));
  EXPECT_EQ("key: s3c!\n", rig_.session->screen_lines(*rig_.state, false));
}

}  // namespace
