/*
 * Tests the audit log, a chain of JSON lines in one file per day where each line carries the hash
 * of the one before it. append continues the chain from a State, and a new State on the same
 * folder picks it up from the files, which is how the tests imitate a restart. They then damage a
 * line, the end of a file or the anchor and check what is detected, what is set aside and what is
 * reported in notes.
 */
#include "core/audit/log.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/audit_chain.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using test_support::TempHome;

namespace {

// 2024-03-05 12:00 UTC: noon, so the local day is the same in every zone
// tests run in.
constexpr std::uint64_t kNoon = 1709640000000;
// Added to kNoon it gives noon of the next day, and so a second day file.
constexpr std::uint64_t kDay = 86400000;

audit::Event secret_event(std::uint64_t at, std::string what) {
  audit::Event e;
  e.at = at;
  e.kind = audit::Kind::Secret;
  e.project = "/w/p";
  e.what = std::move(what);
  e.via = "app";
  e.by = "ana";
  return e;
}

// Uses lstat so that a link would show its own mode and not its target's. The mask removes the
// file type and keeps the permission and special bits.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(SecretAudit, LineFormatAndHash) {
  audit::Event e;
  e.at = 5;
  e.kind = audit::Kind::Permission;
  e.what = "say \"hi\"\n\x01 caf\xc3\xa9";
  auto line = audit::encode_line(e, audit::kChainStart);
  ASSERT_TRUE(line.ok());
  std::string body = "{\"at\":5,\"kind\":\"permission\",\"what\":\"say \\\"hi\\\"\\n\\u0001 caf\xc3\xa9\",\"prev\":\"" +
                     audit::kChainStart + "\"";
  // The hash is the last field, added after the body. The fields left unset in the event do not
  // appear in the line at all.
  EXPECT_EQ(line->first, body + ",\"hash\":\"" + line->second + "\"}");
  EXPECT_EQ(line->second.size(), 64u);
  auto back = audit::verify_line(line->first);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->first.what, e.what);
  EXPECT_EQ(back->second, line->second);

  audit::Event bad = e;
  // 0xFF is not valid UTF-8, so the path can't be written as JSON text; the event is refused, not
  // stored with a changed path.
  bad.project = fs::path("/w/\xff");
  auto refused = audit::encode_line(bad, audit::kChainStart);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "path contains invalid UTF-8 characters");
}

TEST(SecretAudit, ChainAcrossDaysVerifiesAndOneEditedByteFails) {
  TempHome home;
  audit::State state{audit::dir()};
  ASSERT_TRUE(audit::append(state, secret_event(kNoon, "Vault of p: saved A")).ok());
  ASSERT_TRUE(audit::append(state, secret_event(kNoon + 1, "Vault of p: deleted A")).ok());
  ASSERT_TRUE(audit::append(state, secret_event(kNoon + kDay, "Vault of p: saved B")).ok());
  EXPECT_EQ(mode_of(audit::dir()), 0700u);
  EXPECT_EQ(mode_of(audit::dir() / "anchor"), 0600u);
  std::vector<std::string> days = audit::list_days(audit::dir());
  ASSERT_EQ(days.size(), 2u);
  for (const std::string& day : days) EXPECT_EQ(mode_of(audit::dir() / (day + ".jsonl")), 0600u);
  EXPECT_EQ(test_support::verify_audit_chain(audit::dir()), "");

  // A new process continues the chain from the files.
  audit::State next{audit::dir()};
  ASSERT_TRUE(audit::append(next, secret_event(kNoon + kDay + 1, "Vault of p: saved C")).ok());
  // The new State started with only the folder, so it must have found the start of the chain on
  // disk.
  EXPECT_EQ(next.first, state.first);
  EXPECT_EQ(test_support::verify_audit_chain(audit::dir()), "");

  fs::path first_day = audit::dir() / (days[0] + ".jsonl");
  std::string text = home.read(first_day.lexically_relative(home.path()));
  // Six characters into "saved A" is the A itself. Swapping one letter keeps the JSON valid and
  // the length equal, so only the hash can show the edit.
  text[text.find("saved A") + 6] = 'B';
  home.write(first_day.lexically_relative(home.path()), text);
  EXPECT_EQ(test_support::verify_audit_chain(audit::dir()), days[0] + ".jsonl:1: not an intact record");
}

TEST(SecretAudit, PartialLineIsKeptAsideAndCut) {
  TempHome home;
  audit::State state{audit::dir()};
  ASSERT_TRUE(audit::append(state, secret_event(kNoon, "one")).ok());
  fs::path rel = fs::path("audit") / (audit::day_of(kNoon) + ".jsonl");
  std::string whole = home.read(rel);
  // Imitates a write cut short: a second line that stops inside a key and has no line break.
  home.write(rel, whole + "{\"at\":9,\"kin");

  audit::State next{audit::dir()};
  ASSERT_TRUE(audit::append(next, secret_event(kNoon + 2, "two")).ok());
  EXPECT_EQ(test_support::verify_audit_chain(audit::dir()), "");
  ASSERT_EQ(next.notes.size(), 1u);
  EXPECT_NE(next.notes[0].find(".jsonl:2: incomplete last line cut"), std::string::npos) << next.notes[0];
  int aside = 0;
  for (const auto& e : fs::directory_iterator(audit::dir())) {
    if (e.path().filename().native().find(".jsonl.bad-") != std::string::npos) {
      ++aside;
      // The copy set aside is the whole file as it was, good line included, not only the piece
      // that was cut.
      EXPECT_EQ(home.read(e.path().lexically_relative(home.path())), whole + "{\"at\":9,\"kin");
      EXPECT_EQ(mode_of(e.path()), 0600u);
    }
  }
  EXPECT_EQ(aside, 1);
}

TEST(SecretAudit, GarbageAnchorIsSetAsideAndTheChainGoesOn) {
  TempHome home;
  audit::State state{audit::dir()};
  ASSERT_TRUE(audit::append(state, secret_event(kNoon, "one")).ok());
  // The day file is left intact, so the chain can still be followed without the anchor.
  home.write("audit/anchor", "garbage");
  audit::State next{audit::dir()};
  ASSERT_TRUE(audit::append(next, secret_event(kNoon + 1, "two")).ok());
  EXPECT_EQ(test_support::verify_audit_chain(audit::dir()), "");
  // The start of the chain is recovered with its old value; a new one would cut the earlier record
  // off.
  EXPECT_EQ(next.first, state.first);
  ASSERT_EQ(next.notes.size(), 1u);
  EXPECT_NE(next.notes[0].find("anchor"), std::string::npos);
  EXPECT_NE(next.notes[0].find("line 1"), std::string::npos) << next.notes[0];
  bool kept = false;
  for (const auto& e : fs::directory_iterator(audit::dir())) {
    if (e.path().filename().native().starts_with("anchor.bad-")) {
      // The unreadable anchor is kept with its content under another name, and not just
      // overwritten.
      kept = home.read(e.path().lexically_relative(home.path())) == "garbage";
    }
  }
  EXPECT_TRUE(kept);
}

}  // namespace
