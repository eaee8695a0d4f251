// Planning edits of agent files: byte-exact results on hand-written files,
// the refusals, the places of new files and the JSON entry rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/daemon/central/writer.h"
#include "cli/tests/daemon/central/writer_files.h"
#include "core/central/items.h"
#include "core/central/slots.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace central;

using writer_test::put;
using writer_test::slurp;
fs::path fixture(std::string_view name) {
  return fs::path(VORO_SOURCE_DIR) / "cli/daemon/central/tests/fixtures/edit" / name;
}

Item file_item(std::string id, const fs::path& path, Format format, Tool tool = Tool::Claude,
               Kind kind = Kind::Instructions) {
  Item item;
  item.id = ItemId{std::move(id)};
  item.tool = tool;
  item.kind = kind;
  item.at = Locator{path, path, std::nullopt};
  item.title = "Rules";
  item.format = std::move(format);
  item.edit = Edit::File{Reload::NextSession{}};
  item.owner = Owner::You{};
  item.readers = {Reader{tool, ReadHow::Native}};
  return item;
}

struct Planner {
  test_support::TempDir dir{"voro-writer"};
  std::vector<Item> items;
  std::map<std::pair<std::string, std::uint64_t>, std::string> served;

  fs::path home() const { return dir.path() / "home"; }
  writer::PlanOutcome plan(std::vector<Change> changes) {
    writer::PlanInput in;
    in.home = home();
    in.items = &items;
    in.base_text = [this](const ItemId& id, std::uint64_t fp) -> std::optional<std::string> {
      auto it = served.find({id.text, fp});
      if (it == served.end()) return std::nullopt;
      return it->second;
    };
    in.now_ms = [] { return std::uint64_t{1797589230042}; };  // 2026-12-18T10:20:30.042Z
    return writer::plan(in, changes);
  }
  // The plan's only write of `path`.
  static std::string written(const writer::PlanOutcome& out, const fs::path& path) {
    const auto* p = std::get_if<writer::PendingPlan>(&out);
    if (!p)
      return "<no plan: " +
             (std::holds_alternative<writer::Failed>(out) ? std::get<writer::Failed>(out).message : "conflict") + ">";
    for (const writer::FileEdit& e : p->edits) {
      if (e.path == path) {
        if (const auto* w = std::get_if<writer::Write>(&e.action)) return w->text;
      }
    }
    return "<no write>";
  }
};

std::string failure(const writer::PlanOutcome& out) {
  const auto* f = std::get_if<writer::Failed>(&out);
  return f ? f->message : "";
}

Change change(std::string id, Op op, std::optional<std::uint64_t> base = std::nullopt) {
  return Change{ItemId{std::move(id)}, base, std::move(op)};
}

// A hook entry of settings.json as the catalogue lists it: edited through the file.
Item entry_item(const fs::path& file, std::vector<std::string> path) {
  Item item = file_item("claude/hook/user/x", file, Format::Json{}, Tool::Claude, Kind::Hook);
  item.at.ptr = Ptr::Json{std::move(path)};
  item.edit = Edit::ReadOnly{Why::EditIn{ItemId{"claude/configfile/user/settings.json"}}};
  return item;
}

TEST(WriterPlan, RemovingAHookGroupKeepsEveryOtherByteOfAHandWrittenFile) {
  struct Case {
    const char* input;
    const char* expected;
    std::vector<std::string> path;
  };
  for (const Case& c :
       {Case{"settings_four_space.json",
             "settings_four_space.expected.json",
             {"hooks", "PreToolUse", "0", "hooks", "0"}},
        Case{"settings_two_space.json", "settings_two_space.expected.json", {"hooks", "Stop", "0", "hooks", "0"}}}) {
    SCOPED_TRACE(c.input);
    Planner p;
    const fs::path settings = p.home() / ".claude/settings.json";
    put(settings, slurp(fixture(c.input)));
    p.items = {
        file_item("claude/configfile/user/settings.json", settings, Format::Json{}, Tool::Claude, Kind::ConfigFile),
        entry_item(settings, c.path)};
    writer::PlanOutcome out = p.plan({change("claude/hook/user/x", Op::RemovePtr{Ptr::Json{c.path}})});
    EXPECT_EQ(slurp(fixture(c.expected)), Planner::written(out, settings));
  }
}

TEST(WriterPlan, RemovingFromADamagedFileFailsWithItsPlaceAndWritesNothing) {
  Planner p;
  const fs::path settings = p.home() / ".claude/settings.json";
  const std::string before = slurp(fixture("settings_trailing_comma.json"));
  put(settings, before);
  p.items = {file_item("claude/configfile/user/settings.json", settings, Format::Json{}),
             entry_item(settings, {"hooks", "Stop", "0"})};
  writer::PlanOutcome out = p.plan({change("claude/hook/user/x", Op::RemovePtr{Ptr::Json{{"hooks", "Stop", "0"}}})});
  EXPECT_EQ("Invalid JSON in settings.json: trailing comma at line 4 column 63", failure(out));
  EXPECT_EQ(before, slurp(settings));
}

TEST(WriterPlan, JsonRemovePathsAddressWhatTheySay) {
  const std::string doc = R"({"a": [10, 11, 12], "hooks": {"E": [{"hooks": [{"command": "x"}]}]}, "k": {"n": 1}})";
  struct Case {
    std::vector<std::string> path;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {{"a", "+1"}, R"({"a": [10, 12], "hooks": {"E": [{"hooks": [{"command": "x"}]}]}, "k": {"n": 1}})"},
      {{"a", "01"}, R"({"a": [10, 12], "hooks": {"E": [{"hooks": [{"command": "x"}]}]}, "k": {"n": 1}})"},
      {{"a", "0"}, R"({"a": [11, 12], "hooks": {"E": [{"hooks": [{"command": "x"}]}]}, "k": {"n": 1}})"},
      {{"a", "-1"}, std::nullopt},
      {{"a", "1.0"}, std::nullopt},
      {{"a", "3"}, std::nullopt},
      {{"a", "+"}, std::nullopt},
      {{}, std::nullopt},
      {{"k", "n", "deeper"}, std::nullopt},
      // The last command of the last group: the event goes, "hooks" stays as {}.
      {{"hooks", "E", "0", "hooks", "0"}, R"({"a": [10, 11, 12], "hooks": {}, "k": {"n": 1}})"},
      // An emptied object keeps its braces.
      {{"k", "n"}, R"({"a": [10, 11, 12], "hooks": {"E": [{"hooks": [{"command": "x"}]}]}, "k": {}})"},
      {{"k"}, R"({"a": [10, 11, 12], "hooks": {"E": [{"hooks": [{"command": "x"}]}]}})"},
  };
  for (const Case& c : cases) {
    Result<std::optional<std::string>> r = writer::json_remove(doc, c.path, "f.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(c.out, *r) << ::testing::PrintToString(c.path);
  }
}

TEST(WriterPlan, OwnedEntriesAreVoroAndVavuHookCommands) {
  const std::string doc = R"({"hooks": {"Stop": [{"hooks": [
    {"type": "command", "command": "/usr/local/bin/voro hook claude stop"},
    {"type": "command", "command": "sh ~/.vavu/run.sh"},
    {"type": "command", "command": "VAVU_X=1 go"},
    {"type": "command", "command": "echo hook claude"},
    {"type": "command", "command": "my-voro-thing"}]}]}})";
  std::optional<std::vector<writer::OwnedEntry>> got = writer::owned_entries(doc);
  ASSERT_TRUE(got);
  ASSERT_EQ(3u, got->size());
  EXPECT_EQ(R"({"type":"command","command":"/usr/local/bin/voro hook claude stop"})", (*got)[0].json);
  EXPECT_TRUE((*got)[0].owner.is<Owner::Voro>());
  EXPECT_TRUE((*got)[1].owner.is<Owner::Vavu>());
  EXPECT_TRUE((*got)[2].owner.is<Owner::Vavu>());
  EXPECT_FALSE(writer::owned_entries("{,}"));
}

TEST(WriterPlan, SavingASettingsFileMayNotTouchAnotherOwnersEntry) {
  Planner p;
  const fs::path settings = p.home() / ".claude/settings.json";
  const std::string own =
      R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "voro hook claude stop"}]}]}})";
  put(settings, own);
  p.items = {file_item("s", settings, Format::Json{}, Tool::Claude, Kind::ConfigFile)};
  std::string edited = own;
  edited.replace(edited.find("stop\""), 4, "halt");
  writer::PlanOutcome out = p.plan({change("s", Op::Replace{edited})});
  const auto& kept = std::get<writer::PendingPlan>(out);
  EXPECT_TRUE(kept.edits.empty());
  ASSERT_EQ(1u, kept.plan.diagnostics.size());
  EXPECT_EQ(Severity::Error, kept.plan.diagnostics[0].severity);
  EXPECT_EQ(0u, kept.plan.diagnostics[0].message.find("The change touches an entry of " + label(Owner{Owner::Voro{}})))
      << kept.plan.diagnostics[0].message;

  // An added entry of another owner is fine.
  std::string added = own;
  added.insert(added.find("]}]}"), R"(, {"type": "command", "command": "sh ~/.vavu/x"})");
  writer::PlanOutcome ok = p.plan({change("s", Op::Replace{added})});
  EXPECT_EQ(added, Planner::written(ok, settings));
}

TEST(WriterPlan, AMaskedTomlSavedWithItsBaseGetsItsSecretBackAsQuoted) {
  Planner p;
  const fs::path config = p.home() / ".codex/config.toml";
  const std::string text = slurp(fixture("config.toml"));
  put(config, text);
  p.items = {file_item("codex/configfile/user/config.toml", config, Format::Toml{}, Tool::Codex, Kind::ConfigFile)};
  std::string shown = secret::mask(text, Format::Toml{}).first;
  ASSERT_EQ(std::string::npos, shown.find("ghp_"));
  shown.replace(shown.find("o4-mini"), 7, "o3");
  writer::PlanOutcome out =
      p.plan({change("codex/configfile/user/config.toml", Op::Replace{shown}, fingerprint(text))});
  EXPECT_EQ(slurp(fixture("config.expected.toml")), Planner::written(out, config));
  const auto& plan = std::get<writer::PendingPlan>(out);
  ASSERT_EQ(1u, plan.plan.steps.size());
  EXPECT_EQ(std::string::npos, plan.plan.steps[0].diff.find("ghp_"));
  EXPECT_NE(std::string::npos, plan.plan.steps[0].diff.find("+model = \"o3\""));
}

TEST(WriterPlan, AMemoryWhoseBodyChangedGetsItsStampAndItsIndexLineInPlace) {
  Planner p;
  const fs::path folder = p.home() / ".claude/projects/-w-app/memory";
  put(folder / "note.md", slurp(fixture("note.md")));
  put(folder / "MEMORY.md", slurp(fixture("MEMORY.md")));
  p.items = {file_item("m", folder / "note.md", Format::Markdown{true}, Tool::Claude, Kind::Memory)};
  std::string text = slurp(fixture("note.md"));
  text.replace(text.find("Ship on"), 7, "Never ship on");
  writer::PlanOutcome out = p.plan({change("m", Op::Memory{text, " Deploy notes ", "How we ship"})});
  EXPECT_EQ(slurp(fixture("note.expected.md")), Planner::written(out, folder / "note.md"));
  EXPECT_EQ(slurp(fixture("MEMORY.expected.md")), Planner::written(out, folder / "MEMORY.md"));
  const auto& plan = std::get<writer::PendingPlan>(out);
  ASSERT_EQ(2u, plan.edits.size());
  EXPECT_EQ(folder / "MEMORY.md", plan.edits[0].path);  // the index first

  // Only the frontmatter changed: the stamp stays.
  std::string front_only = slurp(fixture("note.md"));
  front_only.replace(front_only.find("type: project"), 13, "type: feedback");
  writer::PlanOutcome kept = p.plan({change("m", Op::Memory{front_only, "Deploy notes", "How we ship"})});
  EXPECT_EQ(front_only, Planner::written(kept, folder / "note.md"));
}

TEST(WriterPlan, AppendingALineUnderAHeadingMovesNothingElse) {
  Planner p;
  const fs::path file = p.dir.path() / "w/app/CLAUDE.md";
  put(file, slurp(fixture("CLAUDE.md")));
  p.items = {file_item("c", file, Format::Markdown{false})};
  writer::PlanOutcome out = p.plan({change("c", Op::Append{"Tooling", "  Run ctest with -j 2 "})});
  EXPECT_EQ(slurp(fixture("CLAUDE.expected.md")), Planner::written(out, file));
  EXPECT_EQ("Promote to Rules", std::get<writer::PendingPlan>(out).label);

  EXPECT_EQ("The memory seems to have a secret: edit it before promoting.",
            failure(p.plan({change("c", Op::Append{"Tokens ghp_aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3zA5", "x"})})));
  EXPECT_EQ("The memory has a masked secret: remove it before promoting.",
            failure(p.plan({change("c", Op::Append{"T", "key ‹segredo›"})})));
}

TEST(WriterPlan, CreatePlacesAndNames) {
  Planner p;
  const fs::path h = p.home();
  const fs::path w = "/w/app";
  struct Case {
    Tool tool;
    Kind kind;
    std::optional<fs::path> project;
    const char* name;
    std::string expect;  // the path, or the failure
  };
  const Case cases[] = {
      {Tool::Claude, Kind::Instructions, w, "x", "/w/app/CLAUDE.md"},
      {Tool::Claude, Kind::Instructions, std::nullopt, "x", (h / ".claude/CLAUDE.md").string()},
      {Tool::Claude, Kind::Rule, w, " notes.md ", "/w/app/.claude/rules/notes.md"},
      {Tool::Claude, Kind::Rule, std::nullopt, "a.md.md", (h / ".claude/rules/a.md").string()},
      {Tool::Claude, Kind::Rule, std::nullopt, "x.md.toml", (h / ".claude/rules/x.md.md").string()},
      {Tool::Claude, Kind::Memory, w, "deploy", (h / ".claude/projects/-w-app/memory/deploy.md").string()},
      {Tool::Claude, Kind::Memory, std::nullopt, "deploy", "Choose a project."},
      {Tool::Claude, Kind::Skill, w, "lint", "/w/app/.claude/skills/lint/SKILL.md"},
      {Tool::Claude, Kind::OutputStyle, w, "terse", (h / ".claude/output-styles/terse.md").string()},
      {Tool::Codex, Kind::Subagent, std::nullopt, "rev", (h / ".codex/agents/rev.toml").string()},
      {Tool::Codex, Kind::Command, std::nullopt, "go", (h / ".codex/prompts/go.md").string()},
      {Tool::Antigravity, Kind::Skill, std::nullopt, "s", (h / ".gemini/config/skills/s/SKILL.md").string()},
      {Tool::Agents, Kind::Instructions, std::nullopt, "x", "Choose a project."},
      {Tool::Agents, Kind::Skill, w, "s", "/w/app/.agents/skills/s/SKILL.md"},
      {Tool::Claude, Kind::Rule, fs::path("rel/app"), "x", "Choose a project."},
      {Tool::Claude, Kind::Rule, fs::path("/w/../etc"), "x", "Choose a project."},
      {Tool::Cursor, Kind::Rule, w, "x", "Creating rule for Cursor is not possible through the Central yet."},
      {Tool::Claude, Kind::Rule, w, "..", "Choose a name without slashes and without a leading dot."},
      {Tool::Claude, Kind::Rule, w, "a/b", "Choose a name without slashes and without a leading dot."},
      {Tool::Claude, Kind::Rule, w, ".hidden", "Choose a name without slashes and without a leading dot."},
      {Tool::Claude, Kind::Rule, w, "   ", "Choose a name without slashes and without a leading dot."},
      {Tool::Claude, Kind::Rule, w, ".md", "Choose a name without slashes and without a leading dot."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(label(c.tool)));
    writer::PlanOutcome out = p.plan({change("novo", Op::Create{c.tool, c.kind, c.project, c.name, "# New\n"})});
    if (const auto* plan = std::get_if<writer::PendingPlan>(&out)) {
      ASSERT_FALSE(plan->edits.empty());
      EXPECT_EQ(c.expect, plan->edits.back().path.string());
    } else {
      EXPECT_EQ(c.expect, failure(out));
    }
  }
  EXPECT_EQ("A new file has no masked secret to put back.",
            failure(p.plan({change("novo", Op::Create{Tool::Claude, Kind::Rule, w, "..", "k = ‹segredo›"})})));
}

TEST(WriterPlan, CreateRefusesAnExistingFileButNotADanglingLink) {
  Planner p;
  const fs::path project = p.dir.path() / "app";
  fs::create_directories(project);
  put(project / "AGENTS.md", "# Agents\n");
  writer::PlanOutcome out =
      p.plan({change("novo", Op::Create{Tool::Agents, Kind::Instructions, project, "x", "# A\n"})});
  EXPECT_NE(std::string::npos, failure(out).find("AGENTS.md already exists."));
  fs::create_symlink(project / "nowhere", project / "CLAUDE.md");
  writer::PlanOutcome ok =
      p.plan({change("novo", Op::Create{Tool::Claude, Kind::Instructions, project, "x", "# C\n"})});
  const auto& plan = std::get<writer::PendingPlan>(ok);
  ASSERT_EQ(1u, plan.plan.diagnostics.size());  // the project's AGENTS.md stops being read
  EXPECT_EQ(Severity::Warning, plan.plan.diagnostics[0].severity);
}

TEST(WriterPlan, AStaleSaveGivesAMaskedThreeWayMerge) {
  Planner p;
  const fs::path config = p.home() / ".codex/config.toml";
  const std::string base = slurp(fixture("config.toml"));
  std::string theirs = base;
  theirs.replace(theirs.find("args"), 4, "argv");  // changed by someone else meanwhile
  put(config, theirs);
  p.items = {file_item("k", config, Format::Toml{}, Tool::Codex, Kind::ConfigFile)};
  p.served[{"k", fingerprint(base)}] = base;
  std::string mine = secret::mask(base, Format::Toml{}).first;
  mine.replace(mine.find("o4-mini"), 7, "o3");
  writer::PlanOutcome out = p.plan({change("k", Op::Replace{mine}, fingerprint(base))});
  const auto* c = std::get_if<writer::PlanConflict>(&out);
  ASSERT_TRUE(c);
  EXPECT_EQ(fingerprint(theirs), c->fingerprint);
  EXPECT_EQ(std::string::npos, c->theirs.find("ghp_"));
  ASSERT_TRUE(c->merged);
  EXPECT_TRUE(c->clean);
  EXPECT_EQ(std::string::npos, c->merged->find("ghp_"));
  EXPECT_NE(std::string::npos, c->merged->find("model = \"o3\""));
  EXPECT_NE(std::string::npos, c->merged->find("argv"));

  // Without the base text there is no merge.
  p.served.clear();
  const auto* bare = std::get_if<writer::PlanConflict>(&(out = p.plan({change("k", Op::Replace{mine}, 1)})));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->merged);
  EXPECT_FALSE(bare->clean);
}

TEST(WriterPlan, RefusalsEndTheWholePlan) {
  Planner p;
  const fs::path file = p.dir.path() / "CLAUDE.md";
  put(file, "# Rules\n");
  Item managed = file_item("managed", file, Format::Markdown{false});
  managed.edit = Edit::ReadOnly{Why::Managed{}};
  Item plugin = file_item("plugin", file, Format::Markdown{false});
  plugin.owner = Owner::Plugin{"tools@market"};
  const fs::path settings = p.dir.path() / "settings.json";
  put(settings, R"({"hooks": {}})");
  Item locked = entry_item(settings, {"hooks"});
  locked.edit = Edit::ReadOnly{Why::Managed{}};
  p.items = {file_item("c", file, Format::Markdown{false}), managed, plugin, locked};
  EXPECT_EQ("Could not find nope: the file changed or is gone. Open it again.",
            failure(p.plan({change("c", Op::Replace{"# A\n"}), change("nope", Op::Replace{""})})));
  EXPECT_NE(std::string::npos, failure(p.plan({change("managed", Op::Replace{""})})).find("Read-only: "));
  EXPECT_NE(std::string::npos, failure(p.plan({change("plugin", Op::Trash{})})).find("Voro does not touch it."));
  EXPECT_NE(std::string::npos,
            failure(p.plan({change("claude/hook/user/x", Op::RemovePtr{Ptr::Json{{"hooks"}}})})).find("Read-only: "));
  EXPECT_EQ("Only entries of JSON files can be removed this way.",
            failure(p.plan({change("c", Op::RemovePtr{Ptr::Toml{{"a"}}})})));
}

TEST(WriterPlan, StepsAndLabels) {
  Planner p;
  const fs::path file = p.dir.path() / "CLAUDE.md";
  put(file, "# Rules\n");
  p.items = {file_item("c", file, Format::Markdown{false})};
  writer::PlanOutcome same = p.plan({change("c", Op::Replace{"# Rules\n"})});
  const auto& s = std::get<writer::PendingPlan>(same);
  EXPECT_TRUE(s.plan.steps.empty());
  EXPECT_EQ("Save Rules", s.label);
  ASSERT_EQ(1u, s.items.size());

  writer::PlanOutcome two = p.plan({change("c", Op::Replace{"# Rules\nA\n"}), change("c", Op::Trash{})});
  const auto& t = std::get<writer::PendingPlan>(two);
  EXPECT_EQ("Save Rules · Send Rules to the trash", t.label);
  ASSERT_EQ(2u, t.plan.steps.size());
  EXPECT_EQ(1u, t.plan.steps[0].added);
  EXPECT_TRUE(t.plan.steps[1].action.is<StepAction::Trash>());
  ASSERT_EQ(2u, t.checks.size());
  EXPECT_EQ(fingerprint("# Rules\n"), t.checks[0].fingerprint);

  EXPECT_TRUE(std::get<writer::PendingPlan>(p.plan({})).label.empty());
}

TEST(WriterPlan, LinkToNeedsTwoEqualFoldersThatAreNotTheSame) {
  Planner p;
  const fs::path a = p.home() / ".claude/skills/lint";
  const fs::path b = p.home() / ".agents/skills/lint";
  put(a / "SKILL.md", "---\nname: lint\n---\nLint.\n");
  put(b / "SKILL.md", "---\nname: lint\n---\nLint.\n");
  fs::create_directories(a / "empty");
  p.items = {file_item("a", a / "SKILL.md", Format::Markdown{true}, Tool::Claude, Kind::Skill),
             file_item("b", b / "SKILL.md", Format::Markdown{true}, Tool::Agents, Kind::Skill)};
  writer::PlanOutcome out = p.plan({change("a", Op::LinkTo{ItemId{"b"}})});
  const auto& plan = std::get<writer::PendingPlan>(out);
  ASSERT_EQ(2u, plan.edits.size());
  EXPECT_TRUE(std::holds_alternative<writer::Trash>(plan.edits[0].action));
  EXPECT_EQ(b, std::get<writer::Link>(plan.edits[1].action).target);

  put(b / "extra.md", "x");
  EXPECT_EQ("The two folders are no longer the same: compare before replacing with a link.",
            failure(p.plan({change("a", Op::LinkTo{ItemId{"b"}})})));
  fs::remove(b / "extra.md");
  fs::remove_all(a);
  fs::create_directory_symlink(b, a);
  EXPECT_EQ("The copy is already that folder.", failure(p.plan({change("a", Op::LinkTo{ItemId{"b"}})})));
}

TEST(WriterPlan, FolderSnapshotStopsAtALoopOfLinks) {
  test_support::TempDir dir;
  put(dir.path() / "s/a.md", "a");
  fs::create_directory_symlink(dir.path() / "s", dir.path() / "s/loop");
  std::optional<writer::FolderSnapshot> snap = writer::folder_snapshot(dir.path() / "s");
  ASSERT_TRUE(snap);
  ASSERT_EQ(1u, snap->size());
  EXPECT_EQ("/a.md", (*snap)[0].first);
}

}  // namespace
