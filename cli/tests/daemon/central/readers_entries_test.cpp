// The entry items the readers cut out of one file: Codex's config.toml
// groups, Claude's settings keys, .mcp.json approval, plugins and
// marketplaces, and Antigravity's hook and status-line sections.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/central/agy.h"
#include "cli/daemon/central/claude.h"
#include "cli/daemon/central/claude_json.h"
#include "cli/daemon/central/codex.h"
#include "core/central/items.h"
#include "core/i18n.h"
#include "core/toml.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace central;

struct Fixture {
  test_support::TempDir dir{"voro-entries"};
  Scan scan;
  Fixture() {
    i18n::set_thread_override(i18n::Lang::En);
    scan.roots.home = dir.path() / "home";
    scan.roots.voro_home = dir.path() / "voro";
    scan.roots.claude_managed = dir.path() / "managed";
    scan.roots.codex_managed = dir.path() / "etc-codex";
  }
  const Item* find(const std::string& id) const {
    for (const Item& i : scan.items) {
      if (i.id.text == id) return &i;
    }
    return nullptr;
  }
};

const Why* why(const Item& i) {
  const auto* ro = i.edit.get_if<Edit::ReadOnly>();
  return ro ? &ro->why : nullptr;
}

TEST(CodexConfigEntries, MakeOneItemPerGroupAndEntry) {
  struct Case {
    std::string toml;
    std::string id;      // "" when no item may exist
    std::string summary;
    int owner;           // 0 you, 1 voro, 2 vavu, 3 cli
    bool off;
  };
  const std::vector<Case> cases = {
      {"model = \"gpt-5\"\nmodel_reasoning_effort = \"high\"\n", "codex/model/user/model", "gpt-5 · high", 0, false},
      {"model_verbosity = \"low\"\n", "codex/model/user/model", "", 0, false},
      {"approval_policy = \"never\"\nsandbox_mode = 3\n", "codex/permissions/user/approval", "never", 0, false},
      {"notify = [\"voro\", \"hook\", \"codex\"]\n", "codex/hook/user/notify", "voro hook codex", 1, false},
      {"notify = [\"/home/a/.vavu/n.sh\"]\n", "codex/hook/user/notify", "/home/a/.vavu/n.sh", 2, false},
      {"notify = [\"say\", 3, \"done\"]\n", "codex/hook/user/notify", "say done", 0, false},
      {"notify = \"x\"\n", "codex/hook/user/notify", "", 0, false},
      {"[mcp_servers.docs]\nurl = \"https://d\"\ncommand = \"npx\"\n", "codex/mcp/user/config.toml:docs", "https://d",
       0, false},
      {"[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\nenabled = false\n",
       "codex/mcp/user/config.toml:docs", "npx -y pkg", 0, true},
      {"mcp_servers = { a = { command = \"x\" } }\n", "codex/mcp/user/config.toml:a", "x", 0, false},
      {"[plugins.lint]\nenabled = \"no\"\n", "codex/plugin/user/config.toml:lint", "", 3, false},
      {"[marketplaces.tools]\nsource = \"gh:a/b\"\n", "codex/marketplace/user/config.toml:tools", "gh:a/b", 3, false},
      {"mcp_servers = 3\n", "", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    Fixture f;
    const toml_read::Document doc = toml_read::read(c.toml);
    ASSERT_TRUE(doc.root) << doc.error.description;
    const ItemId config{"codex/config/user/config.toml"};
    codex::config_entries(f.scan, *doc.root, c.toml, f.dir.path() / "config.toml", Edit::ReadOnly{Why::EditIn{config}});
    if (c.id.empty()) {
      EXPECT_TRUE(f.scan.items.empty());
      continue;
    }
    ASSERT_EQ(1u, f.scan.items.size());
    const Item& item = f.scan.items[0];
    EXPECT_EQ(c.id, item.id.text);
    EXPECT_EQ(c.summary, item.summary);
    EXPECT_EQ(c.off, item.state.get_if<State::Off>() != nullptr);
    ASSERT_TRUE(why(item));
    switch (c.owner) {
      case 1: EXPECT_TRUE(item.owner.get_if<Owner::Voro>()); break;
      case 2: EXPECT_TRUE(item.owner.get_if<Owner::Vavu>()); break;
      case 3: EXPECT_TRUE(item.owner.get_if<Owner::Cli>()); break;
      default: EXPECT_TRUE(item.owner.get_if<Owner::You>()); break;
    }
    // The user's entries are edited in config.toml; anyone else's are theirs.
    EXPECT_EQ(c.owner == 1 || c.owner == 2, why(item)->get_if<Why::ThirdParty>() != nullptr);
    // The copy reads back as TOML.
    EXPECT_TRUE(toml_read::read(f.scan.item_texts.at(item.id.text)).root);
  }
}

TEST(ClaudeReader, SettingsKeysMcpApprovalAndPlugins) {
  Fixture f;
  const fs::path home = f.scan.roots.home;
  const fs::path app = f.dir.path() / "app";
  f.dir.write("home/.claude/settings.json", R"({
    "permissions": {"allow": [], "ask": ["a", "b"], "defaultMode": "plan"},
    "model": null,
    "enabledPlugins": {"review@tools": false, "gone@tools": true, "odd@x": "yes"}
  })");
  f.dir.write("app/.claude/settings.local.json", R"({"permissions": "all"})");
  f.dir.write("app/.mcp.json", R"({"mcpServers": {"on": {"command": "a"}, "off": {"command": "b"},
                                                  "new": {"url": "https://n"}}})");
  const std::string install = (f.dir.path() / "plugin").string();
  f.dir.write("home/.claude/plugins/installed_plugins.json",
              R"({"plugins": {"review@tools": [{"version": "1.2.0", "installPath": ")" + install + R"("}],
                              "empty@tools": []}})");
  f.dir.write("plugin/commands/deploy.md", "Deploy.\n");
  f.dir.write("plugin/commands/deploy.MD", "No.\n");
  f.dir.write("plugin/hooks/hooks.json", R"({"hooks": {"Stop": [{"hooks": [{"command": "voro hook claude Stop"}]}]}})");
  f.dir.write("home/.claude/plugins/known_marketplaces.json",
              R"({"tools": {"source": {"repo": "a/tools", "url": "https://x"}}, "bare": {}})");
  f.scan.projects = {app};
  claude::ClaudeJson digest;
  digest.projects.push_back({app.string() + "/", {}, {"on", "off"}, {"off"}});
  claude::scan(f.scan, digest);

  const Item* permissions = f.find("claude/permissions/user/settings.json:permissions");
  ASSERT_TRUE(permissions);
  EXPECT_EQ("0 allowed · 0 denied · 2 ask · mode plan", permissions->summary);
  const Item* local = f.find("claude/permissions/local:" + app.string() + "/settings.local.json:permissions");
  ASSERT_TRUE(local);
  EXPECT_EQ("0 allowed · 0 denied", local->summary);
  ASSERT_TRUE(f.find("claude/model/user/settings.json:model"));
  EXPECT_EQ("", f.find("claude/model/user/settings.json:model")->summary);

  const std::string project = "claude/mcp/project:" + app.string() + "/.mcp.json:";
  ASSERT_TRUE(f.find(project + "on") && f.find(project + "off") && f.find(project + "new"));
  EXPECT_TRUE(f.find(project + "on")->state.get_if<State::On>());
  EXPECT_TRUE(f.find(project + "off")->state.get_if<State::Off>());
  EXPECT_TRUE(f.find(project + "new")->state.get_if<State::PendingApproval>());
  EXPECT_EQ("https://n", f.find(project + "new")->summary);
  ASSERT_TRUE(why(*f.find(project + "on"))->get_if<Why::EditIn>());
  EXPECT_EQ("claude/config/project:" + app.string() + "/.mcp.json",
            why(*f.find(project + "on"))->get_if<Why::EditIn>()->item.text);

  const Item* review = f.find("claude/plugin/user/review@tools");
  ASSERT_TRUE(review);
  EXPECT_EQ("review", review->title);
  EXPECT_EQ("tools · version 1.2.0", review->summary);
  EXPECT_TRUE(review->state.get_if<State::Off>());
  EXPECT_FALSE(f.find("claude/plugin/user/empty@tools"));
  const Item* gone = f.find("claude/plugin/user/gone@tools");
  ASSERT_TRUE(gone);
  EXPECT_EQ("Switched on in settings, not installed", gone->summary);
  EXPECT_TRUE(gone->state.get_if<State::On>());
  EXPECT_TRUE(f.find("claude/plugin/user/odd@x")->state.get_if<State::Off>());
  const Item* deploy = f.find("claude/command/plugin:review@tools/deploy.md");
  ASSERT_TRUE(deploy);
  EXPECT_EQ("/review:deploy", deploy->title);
  EXPECT_FALSE(f.find("claude/command/plugin:review@tools/deploy.MD"));
  // A plugin's hook is the plugin's, even when it calls voro.
  bool plugin_hook = false;
  for (const Item& i : f.scan.items) {
    if (i.kind != Kind::Hook || !i.scope.get_if<Scope::Plugin>()) continue;
    plugin_hook = true;
    EXPECT_TRUE(i.owner.get_if<Owner::Plugin>());
    ASSERT_TRUE(why(i));
    EXPECT_TRUE(why(i)->get_if<Why::ThirdParty>());
  }
  EXPECT_TRUE(plugin_hook);
  EXPECT_EQ("a/tools", f.find("claude/marketplace/user/tools")->summary);
  EXPECT_EQ("", f.find("claude/marketplace/user/bare")->summary);
}

TEST(AgyReader, HookAndStatusLineSections) {
  Fixture f;
  f.dir.write("home/.gemini/config/hooks.json", R"({"session": {"start": [
      {"command": "\n\n  voro hook claude Start\n"}, {"command": "VAVU_X=1 run", "enabled": false}, 7]}})");
  f.dir.write("home/.gemini/antigravity-cli/settings.json",
              R"({"permissions": ["a", 2, "b"], "statusLine": {"enabled": true}})");
  agy::scan(f.scan);
  const Item* voro = f.find("agy/hook/user/hooks.json:session:start:0");
  ASSERT_TRUE(voro);
  EXPECT_EQ("start · session", voro->title);
  EXPECT_EQ("voro hook claude Start", voro->summary);
  EXPECT_TRUE(voro->owner.get_if<Owner::Voro>());
  const Item* vavu = f.find("agy/hook/user/hooks.json:session:start:1");
  ASSERT_TRUE(vavu);
  EXPECT_EQ("Vavu hook", vavu->summary);
  EXPECT_TRUE(vavu->state.get_if<State::Off>());
  const Item* bare = f.find("agy/hook/user/hooks.json:session:start:2");
  ASSERT_TRUE(bare);
  ASSERT_TRUE(why(*bare)->get_if<Why::EditIn>());
  EXPECT_EQ("a, b", f.find("agy/permissions/user/settings.json:permissions")->summary);
  EXPECT_TRUE(f.find("agy/status-line/user/settings.json:statusLine")->state.get_if<State::Off>());
}

}  // namespace
