/*
 * Checks what audit::record leaves on disk: the text stored for an event, and the repair of
 * damaged files before the next record goes in. Events carry one fixed time, so they land in one
 * known day file under a temporary home. The masking test loads a secret into the process-wide
 * vault state before recording, then reads the last line back through verify_line. The damage test
 * compares the captured stderr and the files kept aside with the bytes it planted.
 */
#include "core/audit/record.h"

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "core/vault/index.h"
#include "core/vault/state.h"
#include "tests/support/audit_chain.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using test_support::TempHome;

namespace {

constexpr std::uint64_t kNoon = 1709640000000;  // 2024-03-05 12:00 UTC
const std::string kMask = "\u2022\u2022\u2022\u2022\u2022\u2022";

audit::Event event(std::string what) {
  audit::Event e;
  e.at = kNoon;
  e.kind = audit::Kind::Permission;
  e.what = std::move(what);
  return e;
}

// Empty both when the day has no lines and when its last line does not verify, so one ASSERT_TRUE
// covers both failures.
std::optional<audit::Event> last_record() {
  std::vector<std::string> lines = audit::read_lines(audit::dir(), audit::day_of(kNoon));
  if (lines.empty()) return std::nullopt;
  auto record = audit::verify_line(lines.back());
  if (!record) return std::nullopt;
  return record->first;
}

// The index of the secrets of one project, as the daemon keeps it.
struct StoredSecret {
  // The change and the reload share one hold of the vault lock, so no other holder sees the new
  // value before the reload.
  explicit StoredSecret(const std::string& value) {
    std::lock_guard lock(vault::vault_mutex());
    vault::vault_state().projects["/w/p"] = {{"KEY", value}};
    vault::reload(vault::vault_state());
  }
  // The vault state outlives the test, so it is emptied here; otherwise the value would still be
  // loaded for later tests.
  ~StoredSecret() {
    std::lock_guard lock(vault::vault_mutex());
    vault::vault_state().projects.clear();
    vault::reload(vault::vault_state());
  }
};

TEST(AuditRecord, MasksStoredValuesInWhatResultAndAgentOnly) {
  TempHome home;
  StoredSecret secret("sk_live_0123456789");
  audit::Event e = event("ran curl -H sk_live_0123456789 twice: sk_live_0123456789");
  e.result = "sk_live_0123456789";
  e.agent = "agent sk_live_0123456789";
  // The tool field gets the bare value too, to pin down that it is stored unmasked.
  e.tool = "sk_live_0123456789";
  audit::record(e);
  auto stored = last_record();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->what, "ran curl -H " + kMask + " twice: " + kMask);
  EXPECT_EQ(stored->result, kMask);
  EXPECT_EQ(stored->agent, "agent " + kMask);
  EXPECT_EQ(stored->tool, "sk_live_0123456789");

  audit::record(event("nothing secret here"));
  EXPECT_EQ(last_record()->what, "nothing secret here");
  EXPECT_EQ(test_support::verify_audit_chain(audit::dir()), "");
}

// What a restarted daemon finds: its first record cuts a half-written line and
// replaces a garbage anchor, telling the log which file and line, and keeping
// the damaged bytes aside.
TEST(AuditRecord, DamagedFilesAreLoggedByFileAndLineAndKeptAside) {
  TempHome home;
  audit::record(event("one"));
  const fs::path day = fs::path("audit") / (audit::day_of(kNoon) + ".jsonl");
  const std::string damaged = home.read(day) + "{\"at\":1,\"ki";
  home.write(day, damaged);
  home.write("audit/anchor", "garbage");
  // Another home in between makes the writer find the chain again, as a new
  // process does.
  {
    TempHome elsewhere;
    audit::record(event("elsewhere"));
  }
  testing::internal::CaptureStderr();
  audit::record(event("two"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(audit::day_of(kNoon) + ".jsonl:2: incomplete last line cut"), std::string::npos) << log;
  EXPECT_NE(log.find("anchor"), std::string::npos) << log;
  EXPECT_NE(log.find("line 1"), std::string::npos) << log;
  EXPECT_EQ(test_support::verify_audit_chain(audit::dir()), "");
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(audit::dir())) {
    const std::string name = entry.path().filename().native();
    // A kept file counts when its bytes equal the damaged input: one day file plus one anchor make
    // 2.
    if (name.find(".jsonl.bad-") != std::string::npos) kept += home.read(fs::path("audit") / name) == damaged;
    if (name.starts_with("anchor.bad-")) kept += home.read(fs::path("audit") / name) == "garbage";
  }
  EXPECT_EQ(kept, 2);
}

}  // namespace
