// The Shipyard's pure parts: version texts, release notes, the catalogue's
// commands and launcher, the capability lines, the health decisions and the
// saved records as they read back.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/proto/codec.h"
#include "core/shipyard/catalogue.h"
#include "core/shipyard/health.h"
#include "core/shipyard/versions.h"

namespace {

using proto::AgentKind;
using shipyard::Source;

// The first dotted number in the text wins, so "1.2.3! then 4.5" gives 1.2.3. Leading v's and the
// punctuation around it are dropped, while a pre-release tail stays. In "12 v1 x1.2" nothing
// counts: 12 and v1 have no dot, and x1.2 starts with a letter other than v.
TEST(ShipyardVersion, FoundInToolOutput) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"codex-cli 0.41.0\n", "0.41.0"},
      {"Version: 1.2.3;", "1.2.3"},
      {"vv1.2", "1.2"},
      {"tool (v2.1.3), built", "2.1.3"},
      {"1.2.3! then 4.5", "4.5"},
      {"12 v1 x1.2", std::nullopt},
      {"release 1.0-beta.2", "1.0-beta.2"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.version, shipyard::version_in(c.text)) << c.text;
}

// leading_version reads from the first character and stops where the version ends, so "1.2."
// yields 1.2. It needs a digit first and at least one dot, which rules out ".5" and "12".
TEST(ShipyardVersion, LeadingAndPlain) {
  EXPECT_EQ("2.0.14", shipyard::leading_version("2.0.14 (Claude Code)"));
  EXPECT_EQ("1.2", shipyard::leading_version("1.2."));
  EXPECT_FALSE(shipyard::leading_version("12"));
  EXPECT_FALSE(shipyard::leading_version(".5"));
  for (const char* good : {"1.2.3", "1.2.3-beta", "0.40.0"}) EXPECT_TRUE(shipyard::is_plain_version(good)) << good;
  // is_plain_version judges the whole text instead of a prefix: "1.2." is refused here although
  // leading_version takes 1.2 from it. A v, a blank on either side or a shell command after the
  // number is enough to refuse it.
  for (const char* bad : {"v1.2.3", " 1.2.3", "1..2", "1.2.", "0.40.0; rm -rf ~", "1.2.3 ", "", "12"}) {
    EXPECT_FALSE(shipyard::is_plain_version(bad)) << bad;
  }
}

// Numeric parts compare as numbers, so rc.10 is above rc.9 and 1.10 above 1.9. Missing parts count
// as zero, and a leading v or blank is ignored. Any suffix, "+build" included, puts a version
// below the bare number.
TEST(ShipyardVersion, Order) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // -1, 0, 1
  };
  const Case cases[] = {
      {"1.0.0-rc.1", "1.0.0", -1}, {"1.0.0-alpha", "1.0.0-beta", -1}, {"1.0.0-rc.10", "1.0.0-rc.9", -1},
      {"v2", "2.0", 0},            {"1.2", "1.2.0", 0},               {"1.10", "1.9", 1},
      {"1.2.3+build", "1.2.3", -1}, {"0.41.0", "0.40.0", 1},           {" 1.2.3", "1.2.3", 0},
  };
  for (const Case& c : cases) {
    const auto got = shipyard::compare_versions(c.a, c.b);
    // Folded to -1, 0 or 1 so that the result can be matched with the table whatever type the
    // comparison returns.
    const int order = got < 0 ? -1 : got > 0 ? 1 : 0;
    EXPECT_EQ(c.order, order) << c.a << " vs " << c.b;
  }
}

// Bold marks and backticks go, a link shrinks to its text, and the pull request number stays while
// the author's handle is dropped.
TEST(ShipyardNotes, CleanLine) {
  EXPECT_EQ("Fixed a crash with --resume when offline (#123) in the shell",
            shipyard::clean_note("Fixed a **crash** with `--resume` when offline [(#123)](https://x/1) in the shell"));
  EXPECT_EQ("Faster start (#12)", shipyard::clean_note("Faster start (#12) (@someone)"));
  const std::string long_line(300, 'x');
  const std::string cleaned = shipyard::clean_note(long_line);
  // The limit is 240 characters with the ellipsis counted in: 300 x's become 239 and "…".
  EXPECT_EQ(std::string(239, 'x') + "…", cleaned);
}

// Each source has its own heading rule, but all three parsers return the same list of versions
// with their items.
TEST(ShipyardNotes, ThreeChangelogs) {
  // The first bullet has no version above it and is lost. The carriage return after 2.0.10 must
  // not end up in the version.
  std::string md = "- before any version\n## 2.0.10\r\n";
  // Thirteen items, one more than a version keeps, so the list ends at "item 12".
  for (int i = 1; i <= 13; ++i) md += "- item " + std::to_string(i) + "\n";
  // A heading without a version opens nothing, so its bullet still belongs to 2.0.10, which is
  // already full. Under 2.0.9 the star marks an item and the plain line "text" is skipped.
  md += "## Unreleased notes\n- still 2.0.10\n## 2.0.9 - date\n* one\ntext\n";
  std::vector<shipyard::Change> got = shipyard::changes_from_markdown(md);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("2.0.10", got[0].version);
  EXPECT_EQ(12u, got[0].items.size());
  EXPECT_EQ("item 12", got[0].items.back());
  EXPECT_EQ((std::vector<std::string>{"one"}), got[1].items);

  // Only a line that is a version and a colon opens an entry. "not a heading:" and the blank line
  // leave 1.3.0 open, so "Other" joins "New thing", and "Latest version 2:" adds no second entry.
  got = shipyard::changes_from_colon_list("1.3.0:\n  · New thing\n\nnot a heading:\n· Other\nLatest version 2:\n");
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((std::vector<std::string>{"New thing", "Other"}), got[0].items);

  // The tag must be a text starting with the given prefix, which is cut off: "nightly" and 5 drop
  // out. 0.40.0 stays because its prerelease flag is a text, not a JSON true. In the first body
  // the bare handle and the bullet ending in a colon are skipped, and the thanks line ends the
  // reading before "after".
  got = shipyard::changes_from_releases(
      R"([{"tag_name": "rust-v0.41.0", "body": "- Fix A\n- @bot\n- Section:\n* Fix B\nThank You to our friends\n- after"},
          {"tag_name": "rust-v0.42.0-alpha", "prerelease": true, "body": "- no"},
          {"tag_name": "rust-v0.40.0", "prerelease": "true", "body": "- kept"},
          {"tag_name": "nightly", "body": "- no"}, {"tag_name": 5}])",
      "rust-v");
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ((std::vector<std::string>{"Fix A", "Fix B"}), got[0].items);
  EXPECT_EQ("0.40.0", got[1].version);
  EXPECT_TRUE(shipyard::changes_from_releases("{}", "v").empty());

  // A version in the message comes first. Without one, "Latest" means the version passed in is
  // current. Any other message, or text that is not JSON, gives no answer.
  EXPECT_EQ("1.4.0", shipyard::version_from_status(R"({"message": "Update to 1.4.0 ready"})", "1.3.9"));
  EXPECT_EQ("1.3.9", shipyard::version_from_status(R"({"message": "You are on the Latest"})", "1.3.9"));
  EXPECT_FALSE(shipyard::version_from_status(R"({"message": "checking"})", "1.3.9"));
  EXPECT_FALSE(shipyard::version_from_status("not json", "1.3.9"));
}

// The kind can outweigh the source: Antigravity uses its own updater even when the source is Npm.
// Shell and Custom have no command, which comes back as an empty text.
TEST(ShipyardCatalogue, UpdateCommands) {
  struct Case {
    AgentKind kind;
    Source source;
    const char* path;
    std::string command;
  };
  // For Brew the package name is the folder after Caskroom or Cellar, and Caskroom adds --cask. A
  // name with a quote in it is quoted for the shell. A path that ends at Cellar names no package,
  // so Amp falls back to its npm command.
  const Case cases[] = {
      {AgentKind::Claude, Source::Npm, "/p/node_modules/x", "npm install -g @anthropic-ai/claude-code@latest"},
      {AgentKind::Claude, Source::Installer, "/home/u/.local/bin/claude", "claude update"},
      {AgentKind::Codex, Source::Bun, "/home/u/.bun/bin/codex", "bun add -g @openai/codex@latest"},
      {AgentKind::Antigravity, Source::Npm, "/x/agy", "agy update"},
      {AgentKind::Codex, Source::Brew, "/opt/homebrew/Caskroom/codex/0.41.0/codex", "brew upgrade --cask codex"},
      {AgentKind::OpenCode, Source::Brew, "/usr/local/Cellar/opencode/1.0.0/bin/opencode", "brew upgrade opencode"},
      {AgentKind::Amp, Source::Brew, "/usr/local/Cellar/it's/1/amp", "brew upgrade 'it'\\''s'"},
      {AgentKind::Amp, Source::Brew, "/usr/local/Cellar", "npm install -g @sourcegraph/amp"},
      {AgentKind::Cursor, Source::Installer, "/x/cursor-agent",
       "curl --proto '=https' https://cursor.com/install -fsS | bash"},
      {AgentKind::Shell, Source::Npm, "/bin/sh", ""},
      {AgentKind::Custom, Source::Installer, "/bin/x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.command, shipyard::update_command(c.kind, c.source, c.path)) << c.path;
  }
  for (AgentKind kind : shipyard::kLookedAfter) {
    // Commands that do not start with curl skip the checks below. The --proto option makes curl
    // refuse other protocols on redirects too, so the https address alone would not be enough.
    const std::string install = shipyard::install_command(kind);
    // Vendor scripts come over https only.
    if (install.rfind("curl ", 0) == 0) {
      EXPECT_EQ(0u, install.find("curl --proto '=https' ")) << install;
      EXPECT_NE(std::string::npos, install.find(" https://")) << install;
    }
  }
  // The order of the checks matters, since these paths overlap: .bun and Cellar both win over
  // node_modules. A path with none of these marks counts as Installer.
  EXPECT_EQ(Source::Bun, shipyard::source_of("/u/.bun/install/global/node_modules/x/cli.js"));
  EXPECT_EQ(Source::Brew, shipyard::source_of("/a/node_modules/Cellar/../Cellar/x"));
  EXPECT_EQ(Source::Npm, shipyard::source_of("/usr/lib/node_modules/@openai/codex/bin/codex.js"));
  EXPECT_EQ(Source::Installer, shipyard::source_of("/home/u/.local/share/claude/versions/2.0.9"));
}

// The path is single-quoted, and "$@" hands each argument on unsplit. With exec the agent replaces
// the shell, so signals and the exit status are its own. Codex is kept from updating by an option,
// Claude by an environment variable.
TEST(ShipyardCatalogue, LauncherRunsTheCopyWithoutUpdatingIt) {
  EXPECT_EQ("#!/bin/sh\n"
            "# Codex 0.40.0, pinned by Voro only for its own agents (Settings › Agent CLIs).\n"
            "exec '/h/clis/codex/0.40.0/bin/codex' -c check_for_update_on_startup=false \"$@\"\n",
            shipyard::pinned_script(AgentKind::Codex, "/h/clis/codex/0.40.0/bin/codex", "0.40.0"));
  EXPECT_EQ("#!/bin/sh\n"
            "# Claude Code 2.0.9, pinned by Voro only for its own agents (Settings › Agent CLIs).\n"
            "DISABLE_AUTOUPDATER=1 exec '/it'\\''s/claude' \"$@\"\n",
            shipyard::pinned_script(AgentKind::Claude, "/it's/claude", "2.0.9"));
}

TEST(ShipyardCatalogue, CapabilityLines) {
  // Joins the level of each line into one text, so "020" means that the second line has level 2
  // and the others 0.
  auto levels = [](AgentKind kind, std::optional<shipyard::Regression> r) {
    std::string out;
    for (const shipyard::CapabilityLine& line : shipyard::capabilities(kind, r)) out += std::to_string(line.level);
    return out;
  };
  EXPECT_EQ("000", levels(AgentKind::Claude, std::nullopt));
  EXPECT_EQ("101", levels(AgentKind::Cursor, std::nullopt));
  EXPECT_EQ("111", levels(AgentKind::Muse, std::nullopt));
  // The members are the capability, the version that broke it and the last one that worked. Resume
  // is the second line, which goes from 0 to 2 for Codex.
  const shipyard::Regression resume{shipyard::Capability::Resume, "0.40.0", "0.39.0"};
  EXPECT_EQ("020", levels(AgentKind::Codex, resume));
  EXPECT_EQ("Codex 0.40.0 does not resume conversations in Voro", shipyard::capabilities(AgentKind::Codex, resume)[1].detail);
  // Shown even where notifications are only estimated.
  EXPECT_EQ("211", levels(AgentKind::Amp, shipyard::Regression{shipyard::Capability::Status, "1.1", "1.0"}));
}

// Every entry gets the same first_at of 1, so these tests cannot tell versions apart by time.
shipyard::Seen seen(const char* v, std::uint32_t sok, std::uint32_t sbad, std::uint32_t rok = 0, std::uint32_t rbad = 0) {
  return {v, 1, sok, sbad, rok, rbad};
}

// A regression needs at least two failures and no success in the current version, plus an earlier
// version where the same capability worked. rollback_target is checked for every case, even
// without a regression: one failure reports nothing but still offers 2.0.3.
TEST(ShipyardHealth, RegressionsAndTheWayBack) {
  using shipyard::Capability;
  struct Case {
    const char* name;
    std::vector<shipyard::Seen> seen;
    std::vector<std::string> kept;
    std::optional<Capability> what;
    std::string last_good;
    std::optional<std::string> back;
  };
  // In the fourth case 2.0.3 is the last good version but was not kept. Of the kept ones 2.0.9 is
  // newer than the current 2.0.5 and 2.0.1 has failures, which leaves 2.0.2. A kept version that
  // was never seen, like 2.9, is still a valid target.
  const Case cases[] = {
      {"one failure is not enough", {seen("2.0.3", 4, 0), seen("2.0.5", 0, 1)}, {"2.0.3"}, std::nullopt, "", "2.0.3"},
      {"status broke", {seen("2.0.1", 1, 0), seen("2.0.3", 4, 0), seen("2.0.5", 0, 2)}, {"2.0.1", "2.0.3"},
       Capability::Status, "2.0.3", "2.0.3"},
      {"resume when status never worked", {seen("1.0", 0, 0, 3, 0), seen("1.1", 0, 3, 0, 2)}, {"1.0"},
       Capability::Resume, "1.0", "1.0"},
      {"last good not kept: newest older not bad",
       {seen("2.0.1", 0, 2), seen("2.0.2", 1, 0), seen("2.0.3", 4, 0), seen("2.0.5", 0, 2)},
       {"2.0.1", "2.0.2", "2.0.9"}, Capability::Status, "2.0.3", "2.0.2"},
      {"nothing kept", {seen("2.0.3", 4, 0), seen("2.0.5", 0, 2)}, {}, Capability::Status, "2.0.3", std::nullopt},
      {"no earlier success", {seen("3.0", 0, 5)}, {"2.9"}, std::nullopt, "", "2.9"},
  };
  for (const Case& c : cases) {
    // The last entry of each list is the version in use.
    const std::string current = c.seen.back().version;
    std::optional<shipyard::Regression> r = shipyard::regression_of(c.seen, current);
    EXPECT_EQ(c.what.has_value(), r.has_value()) << c.name;
    // Both must hold a value before they are read; a mismatch has already been reported by the
    // line above.
    if (r && c.what) {
      EXPECT_EQ(*c.what, r->what) << c.name;
      EXPECT_EQ(c.last_good, r->last_good) << c.name;
      EXPECT_EQ(current, r->since) << c.name;
    }
    EXPECT_EQ(c.back, shipyard::rollback_target(current, c.kept, c.seen)) << c.name;
  }
}

// A record reads from an object or from an array in member order. Trailing members may be missing,
// but an eighth element is refused, as is a repeated key. An unknown key such as "by" is ignored.
TEST(ShipyardRecord, ReadsObjectsArraysAndRefusesDamage) {
  struct Case {
    const char* json;
    bool reads;
  };
  // Null suits the optional members but not a list like seen. Counters are 32 bits wide, so
  // 4294967296 is one too many, while the time in latest takes the full unsigned 64-bit range and
  // refuses -1.
  const Case cases[] = {
      {R"({"kind": "Claude"})", true},
      {R"({"kind": "Gemini", "pinned": null, "latest": null})", true},
      {R"(["Codex", [], null, []])", true},
      {R"(["Codex", [], null, [], null, null, null, 1])", false},
      {R"({"seen": []})", false},
      {R"({"kind": "Claude", "seen": null})", false},
      {R"({"kind": "Claude", "seen": [{"version": "1.0", "first_at": 5}]})", true},
      {R"({"kind": "Claude", "seen": [{"version": "1.0"}]})", false},
      {R"({"kind": "Claude", "seen": [["1.0", 5, 1]]})", true},
      {R"({"kind": "Claude", "seen": [{"version": "1.0", "first_at": 5, "status_ok": 4294967296}]})", false},
      {R"({"kind": "Claude", "latest": {"at": 1, "value": "2.0", "by": "x"}})", true},
      {R"({"kind": "Claude", "latest": [18446744073709551615, "max"]})", true},
      {R"({"kind": "Claude", "latest": [-1, "x"]})", false},
      {R"({"kind": "Claude", "signed_in": {"at": 1}})", false},
      {R"({"kind": "Claude", "signed_in": {"at": 1, "value": "yes"}})", false},
      {R"({"kind": "Claude", "signed_in": null})", true},
      {R"({"kind": "Claude", "kept": [["1.0", "/x/claude"]]})", true},
      {R"({"kind": "Claude", "kept": [{"version": "1.0"}]})", false},
      {R"({"kind": "Claude", "kind": "Codex"})", false},
      {R"({"kind": "Claude", "notes": {"at": 3, "value": [{"version": "1.0", "items": ["a"]}]}})", true},
  };
  for (const Case& c : cases) {
    Result<shipyard::Record> got = proto::from_json_text<shipyard::Record>(c.json);
    EXPECT_EQ(c.reads, static_cast<bool>(got)) << c.json << (got ? "" : ": " + got.error().text());
  }
  // Gemini is accepted as a name for Antigravity when reading. Writing uses Antigravity and puts
  // out all seven members in order, with null or an empty list where nothing is set.
  Result<shipyard::Record> gemini = proto::from_json_text<shipyard::Record>(R"({"kind": "Gemini"})");
  ASSERT_TRUE(gemini);
  EXPECT_EQ(AgentKind::Antigravity, gemini->kind);
  EXPECT_EQ(R"({"kind":"Antigravity","seen":[],"pinned":null,"kept":[],"latest":null,"notes":null,"signed_in":null})",
            *proto::to_json_text(*gemini, json::Layout::Compact));
}

}  // namespace
