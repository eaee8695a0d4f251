// The findings pass over real readers: a fixture home with one of each
// finding in its order, the two fixes planned, applied and undone, and the
// checks' edge cases on small catalogues built by hand.
#include "cli/daemon/central/findings.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "cli/tests/daemon/central/writer_files.h"
#include "core/central/items.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using central::Issue;
using central::Item;
using central::Service;
using central::Tool;
using proto::ClientMsg;
using proto::ServerMsg;
using vorod::FrameQueue;
using vorod::FrameSender;
using writer_test::put;
using writer_test::slurp;

const std::string kKey = "sk-ant-api03-Xq7vR2mK9pL4sT8wZ1nB6cF3hJ5dG0yA";
const std::string kToken = "ghp_R8xQ2mV7kLp4Zt9wYb3Nc6Hd1Fj5Gs0AeUuI";
const std::string kPassword = "Zq8#vL2m!Rt7pX4w";

// Claude's folder name for a project path.
std::string slug(const std::string& path) {
  std::string out;
  for (char c : path) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return out;
}

struct Site {
  test_support::TempDir dir{"voro-central-findings"};
  Service service{roots(), [](std::span<const std::uint8_t>) { return 0u; }, [](std::uint64_t) {}};

  fs::path home() const { return dir.path() / "home"; }
  fs::path app() const { return dir.path() / "shop"; }
  central::Roots roots() const {
    central::Roots r;
    r.home = home();
    r.voro_home = dir.path() / "voro";
    r.claude_managed = dir.path() / "managed";
    r.codex_managed = dir.path() / "codex";
    return r;
  }
  std::vector<ServerMsg> request(ClientMsg msg) {
    auto q = std::make_shared<FrameQueue>();
    FrameSender sender(q);
    service.handle(central::Request{1, sender, std::make_shared<const ClientMsg>(std::move(msg))});
    std::vector<ServerMsg> out;
    while (auto frame = q->try_recv()) {
      auto decoded = wire::decode<ServerMsg>(std::span<const std::uint8_t>(**frame).subspan(4));
      EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().text());
      if (decoded) out.push_back(std::move(*decoded));
    }
    return out;
  }
  central::Index index() {
    std::vector<ServerMsg> got = request(ClientMsg::CentralIndex{});
    EXPECT_EQ(1u, got.size());
    return got.empty() ? central::Index{} : got[0].get_if<ServerMsg::CentralIndex>()->index;
  }
  void versions(std::map<Tool, std::string> v) { service.handle(central::CliVersions{std::move(v)}); }
  // Plans the changes and applies them; the version made before.
  std::string plan_and_apply(const std::vector<central::Change>& changes) {
    std::vector<ServerMsg> planned = request(ClientMsg::CentralPlan{changes});
    EXPECT_FALSE(planned.empty());
    const auto* plan = planned.empty() ? nullptr : planned[0].get_if<ServerMsg::CentralPlanned>();
    EXPECT_TRUE(plan) << (planned.empty() ? "" : proto::debug_text(planned[0]));
    if (!plan) return "";
    std::vector<ServerMsg> applied = request(ClientMsg::CentralApply{plan->plan.id});
    const auto* done = applied.empty() ? nullptr : applied[0].get_if<ServerMsg::CentralApplied>();
    EXPECT_TRUE(done) << (applied.empty() ? "" : proto::debug_text(applied[0]));
    return done ? done->version : "";
  }
};

std::vector<std::string> keys(const std::vector<Issue>& issues) {
  std::vector<std::string> out;
  for (const Issue& i : issues) out.push_back(i.key);
  return out;
}

std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) out += k + "\n";
  return out;
}

const Issue* with_prefix(const std::vector<Issue>& issues, std::string_view prefix) {
  for (const Issue& i : issues) {
    if (i.key.starts_with(prefix)) return &i;
  }
  return nullptr;
}

TEST(CentralFindings, AFixtureHomeGivesEachFindingInOrder) {
  Site s;
  const fs::path h = s.home();
  put(h / ".claude/settings.json", "{\n  \"model\": \"opus\",\n}\n");  // a trailing comma
  put(h / ".claude.json", "{\"projects\": {\"" + s.app().string() +
                              "\": {}},\n \"mcpServers\": {\"docs\": {\"command\": \"npx\", \"args\": [\"docs-mcp\"],"
                              " \"env\": {\"DOCS_API_KEY\": \"" + kKey + "\", \"GITHUB_TOKEN\": \"" + kToken +
                              "\"}}}}\n");
  put(s.app() / ".mcp.json", "{\"mcpServers\": {\"db\": {\"command\": \"db-mcp\", \"env\": {\"DB_PASSWORD\": \"" +
                                 kPassword + "\"}}}}\n");
  put(h / ".codex/config.toml", "[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"docs-mcp\"]\n");
  const fs::path memory = h / ".claude/projects" / slug(s.app().string()) / "memory";
  std::string index = "- [A](a.md) — first\n- [B](b.md) — second\n";
  for (int i = 0; i < 199; ++i) index += "\n";
  put(memory / "MEMORY.md", index);
  put(memory / "a.md", "---\nname: A\ndescription: first\ntype: project\n---\nA.\n");
  put(memory / "c.md", "---\nname: C\ndescription: third\ntype: project\n---\nC.\n");
  const std::string skill = "---\nname: foo\ndescription: Does foo\n---\nDo foo.\n";
  put(h / ".claude/skills/foo/SKILL.md", skill);
  put(h / ".agents/skills/foo/SKILL.md", skill);
  put(h / ".agents/.skill-lock.json",
      "{\"skills\": {\"bar\": {}}, \"lastSelectedAgents\": [\"claude-code\", \"antigravity\"]}\n");
  put(h / ".claude/CLAUDE.md", "# Rules\n\nAlways write the tests first.\nKeep every function short.\n");
  put(h / ".codex/AGENTS.md", "# Codex\n\nPrefer small commits always.\nDocument each public function.\n");
  put(h / ".gemini/antigravity-cli/updater/update_status.json", "{\"message\": \"agy 1.4.0 is available\"}\n");
  s.versions({{Tool::Antigravity, "1.3.9"}});

  central::Index got = s.index();
  const std::vector<std::string> k = keys(got.issues);
  const std::vector<std::string> prefixes = {"broken:claude/config/user/settings.json:",
                                             "budget:",
                                             "diverge:",
                                             "index:",
                                             "secret:",
                                             "secret:",
                                             "skill-copy:",
                                             "skills-unlinked:1:Claude+Antigravity",
                                             "mcp-dup:docs:2",
                                             "outdated:agy:1.4.0"};
  ASSERT_EQ(prefixes.size(), k.size()) << joined(k);
  for (std::size_t i = 0; i < k.size(); ++i) EXPECT_TRUE(k[i].starts_with(prefixes[i])) << joined(k);
  EXPECT_EQ(central::Severity::Error, got.issues[0].severity);

  const Issue* broken = with_prefix(got.issues, "broken:");
  EXPECT_EQ(8u, broken->key.size() - broken->key.rfind(':') - 1);
  EXPECT_TRUE(broken->detail.starts_with("Line 2: ")) << broken->detail;
  EXPECT_TRUE(with_prefix(got.issues, "budget:")->key.ends_with("MEMORY.md"));
  const Issue* idx = with_prefix(got.issues, "index:");
  EXPECT_TRUE(idx->key.ends_with(":1:1")) << idx->key;
  EXPECT_EQ("1 memory outside the index (Claude does not see it at the start); 1 line pointing to a file that "
            "does not exist.",
            idx->detail);
  ASSERT_EQ(2u, idx->items.size());
  EXPECT_TRUE(idx->items[1].text.ends_with("c.md")) << idx->items[1].text;

  // The MCP entry of ~/.claude.json with its two values; the project's
  // .mcp.json gives its entry's finding and none for the whole file.
  std::vector<std::string> secrets;
  for (const Issue& i : got.issues) {
    if (i.key.starts_with("secret:")) secrets.push_back(i.key);
  }
  ASSERT_EQ(2u, secrets.size());
  EXPECT_TRUE(secrets[0].ends_with(":1") || secrets[1].ends_with(":1")) << joined(secrets);
  const Issue* two = secrets[0].ends_with(":2") ? with_prefix(got.issues, secrets[0]) : with_prefix(got.issues, secrets[1]);
  ASSERT_TRUE(two);
  EXPECT_EQ("Plain-text secret: MCP docs (Claude)", two->title);
  EXPECT_TRUE(two->detail.starts_with("2 secret values in ~/.claude.json. ")) << two->detail;

  const Issue* copy = with_prefix(got.issues, "skill-copy:");
  EXPECT_EQ("foo is an identical copy in Claude", copy->title);
  ASSERT_TRUE(copy->fix);
  ASSERT_EQ(1u, copy->fix->changes.size());
  EXPECT_TRUE(copy->fix->changes[0].op.is<central::Op::LinkTo>());

  const Issue* unlinked = with_prefix(got.issues, "skills-unlinked:");
  EXPECT_EQ("1 skill from npx skills does not reach Claude nor Antigravity", unlinked->title);
  EXPECT_EQ("The ~/.agents/skills lock lists 2 agents, Antigravity among them, but no link was created in their "
            "skills folders.",
            unlinked->detail);
  const Issue* diverge = with_prefix(got.issues, "diverge:");
  EXPECT_EQ(16u, diverge->key.size());
  EXPECT_EQ("~/.claude/CLAUDE.md (4 lines) and ~/.codex/AGENTS.md (4 lines) have only 0% in common, and "
            "Antigravity has none. Each CLI works with different rules.",
            diverge->detail);
  const Issue* dup = with_prefix(got.issues, "mcp-dup:");
  EXPECT_EQ("The MCP docs is configured separately in Claude and Codex", dup->title);
  EXPECT_EQ("The definitions are the same, but every change has to be made in each CLI.", dup->detail);
  EXPECT_EQ("agy is on 1.3.9 and 1.4.0 is out", with_prefix(got.issues, "outdated:")->title);

  // The copy's fix leaves a link to the shared folder, and the finding goes.
  s.plan_and_apply(copy->fix->changes);
  EXPECT_TRUE(fs::is_symlink(h / ".claude/skills/foo"));
  EXPECT_EQ(fs::canonical(h / ".agents/skills/foo"), fs::canonical(h / ".claude/skills/foo"));
  EXPECT_FALSE(with_prefix(s.index().issues, "skill-copy:"));

  // A newer agy, or none known, gives no update finding.
  s.versions({{Tool::Antigravity, "1.4.0"}});
  EXPECT_FALSE(with_prefix(s.index().issues, "outdated:"));
  s.versions({});
  EXPECT_FALSE(with_prefix(s.index().issues, "outdated:"));
}

TEST(CentralFindings, TheDuplicateHookFixRemovesTheHookAndTrashesItsScriptUntilUndone) {
  Site s;
  const fs::path h = s.home();
  const std::string settings =
      "{\n"
      "  \"model\": \"opus\",\n"
      "  \"hooks\": {\n"
      "    \"SessionStart\": [\n"
      "      {\n"
      "        \"hooks\": [\n"
      "          { \"type\": \"command\", \"command\": \"bash ~/.claude/hooks/agents.sh\" }\n"
      "        ]\n"
      "      }\n"
      "    ],\n"
      "    \"Stop\": [\n"
      "      { \"hooks\": [ { \"type\": \"command\", \"command\": \"say done\" } ] }\n"
      "    ]\n"
      "  }\n"
      "}\n";
  const std::string script = "#!/bin/sh\ncat AGENTS.md\n";
  put(h / ".claude/settings.json", settings);
  put(h / ".claude/hooks/agents.sh", script);

  s.versions({{Tool::Claude, "2.1.276 (Claude Code)"}});
  EXPECT_FALSE(with_prefix(s.index().issues, "duplicate-hook:"));
  s.versions({{Tool::Claude, "2.1.277 (Claude Code)"}});
  std::vector<Issue> issues = s.index().issues;
  const Issue* dup = with_prefix(issues, "duplicate-hook:");
  ASSERT_TRUE(dup) << joined(keys(issues));
  EXPECT_EQ(central::Severity::Warning, dup->severity);
  EXPECT_TRUE(dup->detail.starts_with("Claude 2.1.277 reads AGENTS.md on its own")) << dup->detail;
  ASSERT_EQ(2u, dup->items.size());
  ASSERT_TRUE(dup->fix);
  EXPECT_EQ("Remove the hook and send the script to the trash", dup->fix->label);
  ASSERT_EQ(2u, dup->fix->changes.size());
  EXPECT_TRUE(dup->fix->changes[0].op.is<central::Op::RemovePtr>());
  EXPECT_TRUE(dup->fix->changes[1].op.is<central::Op::Trash>());

  const std::string version = s.plan_and_apply(dup->fix->changes);
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(
      "{\n"
      "  \"model\": \"opus\",\n"
      "  \"hooks\": {\n"
      "    \"Stop\": [\n"
      "      { \"hooks\": [ { \"type\": \"command\", \"command\": \"say done\" } ] }\n"
      "    ]\n"
      "  }\n"
      "}\n",
      slurp(h / ".claude/settings.json"));
  EXPECT_FALSE(fs::exists(h / ".claude/hooks/agents.sh"));
  bool trashed = false;
  for (const auto& e : fs::recursive_directory_iterator(s.dir.path() / "voro/central/lixeira")) {
    if (e.path().filename() == "agents.sh") trashed = slurp(e.path()) == script;
  }
  EXPECT_TRUE(trashed);
  EXPECT_FALSE(with_prefix(s.index().issues, "duplicate-hook:"));

  std::vector<ServerMsg> undone = s.request(ClientMsg::CentralUndo{version});
  ASSERT_FALSE(undone.empty());
  EXPECT_TRUE(undone[0].is<ServerMsg::CentralApplied>()) << proto::debug_text(undone[0]);
  EXPECT_EQ(settings, slurp(h / ".claude/settings.json"));
  EXPECT_EQ(script, slurp(h / ".claude/hooks/agents.sh"));
  EXPECT_TRUE(with_prefix(s.index().issues, "duplicate-hook:"));
}

// ---- small catalogues built by hand

Item item(std::string id, Tool tool, central::Kind kind, central::Scope scope, fs::path file,
          std::optional<central::Ptr> ptr = std::nullopt) {
  Item i;
  i.id = central::ItemId{std::move(id)};
  i.tool = tool;
  i.kind = kind;
  i.scope = std::move(scope);
  i.at.file = file;
  i.at.real = file;
  i.at.ptr = std::move(ptr);
  i.edit = central::Edit::File{};
  return i;
}

std::vector<Issue> findings(std::vector<Item> items, const fs::path& home = "/nowhere",
                            std::map<std::string, std::string> file_texts = {}) {
  central::Catalogue catalogue;
  catalogue.items = std::move(items);
  catalogue.file_texts = std::move(file_texts);
  central::CentralState state;
  state.roots.home = home;
  return central::find_issues(catalogue, state);
}

TEST(CentralFindings, McpServersCountByToolInTheUserScopeOnly) {
  using central::Kind;
  auto mcp = [](std::string id, Tool tool, central::Scope scope, std::string name, std::string summary) {
    Item i = item(std::move(id), tool, Kind::Mcp, std::move(scope), "/f");
    i.title = std::move(name);
    i.summary = std::move(summary);
    return i;
  };
  std::vector<Issue> got = findings({mcp("1", Tool::Codex, central::Scope::User{}, "docs", "npx docs"),
                                     mcp("2", Tool::Claude, central::Scope::User{}, "docs", "npx docs"),
                                     mcp("3", Tool::Claude, central::Scope::User{}, "docs", "npx docs --beta"),
                                     mcp("4", Tool::Antigravity, central::Scope::Project{"/p"}, "docs", "npx docs"),
                                     mcp("5", Tool::Antigravity, central::Scope::User{}, "Docs", "npx docs")});
  ASSERT_EQ(1u, got.size()) << joined(keys(got));
  EXPECT_EQ("mcp-dup:docs:2", got[0].key);
  EXPECT_EQ("The MCP docs is configured separately in Claude and Codex", got[0].title);  // declaration order
  EXPECT_EQ("The definitions differ: the same server starts in different ways in each CLI.", got[0].detail);
  ASSERT_EQ(3u, got[0].items.size());
  EXPECT_EQ("1", got[0].items[0].text);  // scan order

  got = findings({mcp("1", Tool::Antigravity, central::Scope::User{}, "x", ""),
                  mcp("2", Tool::Codex, central::Scope::User{}, "x", ""),
                  mcp("3", Tool::Claude, central::Scope::User{}, "x", "")});
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("The MCP x is configured separately in Claude, Codex and Antigravity", got[0].title);
}

TEST(CentralFindings, AFileIsReportedForSecretsItsEntriesDoNotHold) {
  using central::Kind;
  auto secrets = [](Item i, std::size_t n) {
    i.secrets.resize(n);
    return i;
  };
  const fs::path f = "/p/.mcp.json";
  Item file = item("file", Tool::Claude, Kind::ConfigFile, central::Scope::Project{"/p"}, f);
  Item a = item("a", Tool::Claude, Kind::Mcp, central::Scope::Project{"/p"}, f, central::Ptr::Json{{"mcpServers", "a"}});
  Item b = item("b", Tool::Claude, Kind::Mcp, central::Scope::Project{"/p"}, f, central::Ptr::Json{{"mcpServers", "b"}});
  a.title = "a";
  b.title = "b";
  std::vector<Issue> got = findings({secrets(file, 3), secrets(a, 2), secrets(b, 1)});
  EXPECT_EQ((std::vector<std::string>{"secret:a:2", "secret:b:1"}), keys(got));
  got = findings({secrets(file, 4), secrets(a, 2), secrets(b, 1)});
  EXPECT_EQ((std::vector<std::string>{"secret:a:2", "secret:b:1", "secret:file:4"}), keys(got));
  EXPECT_EQ("Plain-text secret in .mcp.json", got[2].title);
  EXPECT_EQ("4 secret values in /p/.mcp.json.", got[2].detail);

  // Never for credentials or Voro's own session files; a reported file of
  // another kind is reported again.
  Item credential = item("cred", Tool::Codex, Kind::Credential, central::Scope::User{}, "/c");
  Item session = item("sess", Tool::Claude, Kind::Instructions, central::Scope::VoroSession{}, "/s");
  Item session_mcp = item("smcp", Tool::Claude, Kind::Mcp, central::Scope::VoroSession{}, "/s", central::Ptr::Json{{"x"}});
  Item md = item("md", Tool::Claude, Kind::Instructions, central::Scope::User{}, "/m");
  Item md_mcp = item("mdmcp", Tool::Claude, Kind::Mcp, central::Scope::User{}, "/m", central::Ptr::Json{{"x"}});
  got = findings({secrets(credential, 1), secrets(session, 1), secrets(session_mcp, 1), secrets(md, 1),
                  secrets(md_mcp, 1)});
  EXPECT_EQ((std::vector<std::string>{"secret:md:1", "secret:mdmcp:1"}), keys(got));
}

TEST(CentralFindings, BudgetsAndBrokenFilesBySeverityAndKey) {
  using central::Kind;
  Item claude_md = item("claude/instructions/project/CLAUDE.md", Tool::Claude, Kind::Instructions,
                        central::Scope::Project{"/src/shop"}, "/src/shop/CLAUDE.md");
  claude_md.stats.lines = 201;
  claude_md.stats.budget = central::Budget{200, central::Unit::Lines, "Claude reads 200 lines"};
  Item at_limit = claude_md;
  at_limit.id.text = "exact";
  at_limit.stats.lines = 200;
  Item user = item("user", Tool::Codex, Kind::Instructions, central::Scope::User{}, "/h/AGENTS.md");
  user.stats.bytes = 33;
  user.stats.budget = central::Budget{32, central::Unit::Bytes, "Codex reads up to 32 bytes"};
  Item json = item("json", Tool::Claude, Kind::ConfigFile, central::Scope::User{}, "/h/settings.json");
  json.format = central::Format::Json{};
  json.fingerprint = 0x1234567800000abcull;
  json.title = "settings.json";
  Item md = item("md", Tool::Claude, Kind::Rule, central::Scope::User{}, "/h/rule.md");
  md.format = central::Format::Markdown{true};
  md.title = "rule";
  std::vector<Issue> got = findings({claude_md, at_limit, user, json, md}, "/h",
                                    {{"/h/settings.json", "{\"a\": 1,}\n"},
                                     {"/h/rule.md", "---\nname: [unclosed\n---\nBody.\n"}});
  ASSERT_EQ(4u, got.size()) << joined(keys(got));
  EXPECT_EQ("broken:json:00000abc", got[0].key);
  EXPECT_EQ(central::Severity::Error, got[0].severity);
  EXPECT_EQ("settings.json has an error", got[0].title);
  // Within the warnings: broken: before budget: by key bytes.
  EXPECT_EQ("broken:md:", got[1].key.substr(0, 10));
  EXPECT_EQ(central::Severity::Warning, got[1].severity);
  EXPECT_EQ("budget:claude/instructions/project/CLAUDE.md", got[2].key);
  EXPECT_EQ("CLAUDE.md of shop went over the limit", got[2].title);
  EXPECT_EQ("Claude reads 200 lines: what comes after is not read.", got[2].detail);
  EXPECT_EQ("budget:user", got[3].key);
  EXPECT_EQ("AGENTS.md went over the limit", got[3].title);
}

TEST(CentralFindings, SimilarityShowsAsAWholePercentAfterTheTest) {
  struct Case {
    float s;
    std::uint32_t pct;
  };
  for (const Case& c : std::vector<Case>{{0.597f, 60}, {0.55f, 55}, {0.125f, 13}, {0.0f, 0}, {-0.2f, 0}, {1.0f, 100}}) {
    EXPECT_EQ(c.pct, central::similarity_percent(c.s)) << c.s;
  }
}

TEST(CentralFindings, DivergenceSkipsImportsAndLinksAndFollowsTheFingerprints) {
  test_support::TempDir dir{"voro-central-diverge"};
  const fs::path h = dir.path();
  put(h / ".claude/CLAUDE.md", "Always write the tests first.\n");
  put(h / ".codex/AGENTS.md", "Prefer small commits always.\n");
  Item claude = item("c", Tool::Claude, central::Kind::Instructions, central::Scope::User{}, h / ".claude/CLAUDE.md");
  Item agents = item("a", Tool::Codex, central::Kind::Instructions, central::Scope::User{}, h / ".codex/AGENTS.md");
  claude.fingerprint = 0xff00000001ull;
  agents.fingerprint = 0x0000000010ull;
  auto texts = [&](std::string c) {
    return std::map<std::string, std::string>{{(h / ".claude/CLAUDE.md").native(), std::move(c)},
                                              {(h / ".codex/AGENTS.md").native(), "Prefer small commits always.\n"}};
  };
  std::vector<Issue> got = findings({claude, agents}, h, texts("Always write the tests first.\n"));
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("diverge:00000011", got[0].key);
  EXPECT_EQ(std::string::npos, got[0].detail.find("Antigravity"));  // no ~/.gemini

  fs::create_directories(h / ".gemini");
  got = findings({claude, agents}, h, texts("Always write the tests first.\n"));
  ASSERT_EQ(1u, got.size());
  EXPECT_NE(std::string::npos, got[0].detail.find(", and Antigravity has none"));
  Item gemini = item("g", Tool::Antigravity, central::Kind::Instructions, central::Scope::User{}, h / ".gemini/GEMINI.md");
  got = findings({claude, agents, gemini}, h, texts("Always write the tests first.\n"));
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(std::string::npos, got[0].detail.find("Antigravity"));

  EXPECT_TRUE(findings({claude, agents}, h, texts("Rules\n@~/.codex/AGENTS.md\n")).empty());

  fs::remove(h / ".codex/AGENTS.md");
  fs::create_symlink(h / ".claude/CLAUDE.md", h / ".codex/AGENTS.md");
  EXPECT_TRUE(findings({claude, agents}, h, texts("Always write the tests first.\n")).empty());
}

TEST(CentralFindings, SkillsFromTheLockNeedOneLinkInEachFolder) {
  test_support::TempDir dir{"voro-central-lock"};
  const fs::path h = dir.path();
  // Without items: the lock's finding still comes, and nothing else.
  put(h / ".agents/.skill-lock.json", "{\"skills\": {\"a\": {}, \"b\": {}, \"c\": {}}}\n");
  fs::create_directories(h / ".claude/skills/b");
  EXPECT_TRUE(findings({}, h).empty());  // one linked skill is enough
  fs::remove(h / ".claude/skills/b");
  std::vector<Issue> got = findings({}, h);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("skills-unlinked:3:Claude", got[0].key);
  EXPECT_EQ("3 skills from npx skills do not reach Claude", got[0].title);
  EXPECT_EQ("The ~/.agents/skills lock lists 0 agents, but no link was created in its skills folder.", got[0].detail);
  put(h / ".agents/.skill-lock.json", "{\"skills\": []}\n");
  EXPECT_TRUE(findings({}, h).empty());
}

}  // namespace
