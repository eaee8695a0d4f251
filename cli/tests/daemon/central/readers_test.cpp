// Every agent CLI's reader through one full scan of a hand-written home:
// the same MCP server in Claude's and Codex's files, Codex's config.toml
// entries copied byte for byte, hooks and status lines told apart by owner,
// the shared AGENTS.md and skills with every CLI that reads them, what Voro
// injects, and the list of the eight CLIs.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/central/claude.h"
#include "cli/daemon/central/service.h"
#include "core/i18n.h"
#include "core/toml.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace central;

struct Home {
  test_support::TempDir dir{"voro-readers"};
  fs::path home = dir.path() / "home";
  fs::path app = dir.path() / "app";

  Roots roots() const {
    Roots r;
    r.home = home;
    r.voro_home = dir.path() / "voro";
    r.claude_managed = dir.path() / "managed";
    r.codex_managed = dir.path() / "etc-codex";
    return r;
  }

  void write(const fs::path& path, std::string_view text) const {
    dir.write(fs::relative(path, dir.path()), text);
  }

  std::string skills_config(bool inline_array) const {
    const std::string path = (home / ".codex/skills/x").string();
    if (inline_array) return "skills.config = [{ path = \"" + path + "\", enabled = false }]\n";
    return "[[skills.config]]\npath = \"" + path + "\"\nenabled = false\n";
  }

  std::string config_toml(bool inline_array) const {
    return "# Codex, by hand\n"
           "model = \"gpt-5\"  # the usual one\n"
           "project_doc_max_bytes = 65536\n"
           "notify = [\"voro\", \"hook\", \"codex\"]\n"
           "\n"
           "[mcp_servers.docs]\n"
           "command = \"npx\"   # from npm\n"
           "args = [\"-y\", \"d\"]\n"
           "\n"
           "[plugins.\"lint@tools\"]\n"
           "enabled = true\n" +
           skills_config(inline_array);
  }

  Home() {
    write(home / ".claude.json", R"({"mcpServers": {"docs": {"command": "npx", "args": ["-y", "d"]}},
                                      "projects": {")" + app.string() + R"(": {}}})");
    write(home / ".codex/config.toml", config_toml(false));
    write(home / ".codex/skills/x/SKILL.md", "---\nname: x\ndescription: does x\n---\nBody\n");
    write(home / ".codex/AGENTS.md", "# Codex rules\n");
    write(home / ".codex/auth.json", R"({"token": "sk-secret"})");
    fs::permissions(home / ".codex/auth.json", fs::perms::none);
    write(home / ".claude/settings.json", R"({
      "hooks": {
        "Stop": [{"hooks": [{"type": "command", "command": "voro hook claude Stop"}]}],
        "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "./check.sh"}]}]
      },
      "statusLine": {"type": "command", "command": "~/.vavu/status.sh"}
    })");
    write(home / ".claude/agents/rev.md", "---\nname: rev\ndescription: reviews\n---\nReview.\n");
    write(app / "AGENTS.md", "# App\n");
    fs::create_symlink("AGENTS.md", app / "CLAUDE.md");
    write(home / ".agents/skills/foo/SKILL.md", "---\nname: foo\ndescription: does foo\n---\n");
    write(home / ".agents/.skill-lock.json", R"({"skills": {"foo": {"source": "x"}}})");
    fs::create_directories(home / ".claude/skills");
    fs::create_directory_symlink(home / ".agents/skills/foo", home / ".claude/skills/foo");
    write(home / ".gemini/config/mcp_config.json", R"({"mcpServers": {"g": {"command": "g", "disabled": true}}})");
    fs::create_directories(home / ".cursor");
  }
};

const Item& item(const Catalogue& cat, const std::string& id) {
  for (const Item& i : cat.items) {
    if (i.id.text == id) return i;
  }
  static const Item none;
  ADD_FAILURE() << "no item " << id;
  return none;
}

std::string text_of(const Catalogue& cat, const std::string& id) {
  auto it = cat.item_texts.find(id);
  return it == cat.item_texts.end() ? "" : it->second;
}

const Why* why(const Item& i) {
  const auto* ro = i.edit.get_if<Edit::ReadOnly>();
  return ro ? &ro->why : nullptr;
}

std::vector<Reader> readers(std::initializer_list<std::pair<Tool, ReadHow>> list) {
  std::vector<Reader> out;
  for (const auto& [tool, how] : list) out.push_back(Reader{tool, how});
  return out;
}

bool same_readers(const std::vector<Reader>& a, const std::vector<Reader>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].tool != b[i].tool || a[i].how != b[i].how) return false;
  }
  return true;
}

TEST(CentralReaders, FixtureHomeShowsEveryCli) {
  i18n::set_thread_override(i18n::Lang::En);
  Home h;
  const Catalogue cat = read_catalogue(h.roots());
  const std::string app = h.app.string();

  // One MCP server in two CLIs' files: two items, one summary.
  const Item& claude_docs = item(cat, "claude/mcp/user/.claude.json:docs");
  const Item& codex_docs = item(cat, "codex/mcp/user/config.toml:docs");
  EXPECT_EQ("npx -y d", claude_docs.summary);
  EXPECT_EQ("npx -y d", codex_docs.summary);
  const std::string docs_text = text_of(cat, codex_docs.id.text);
  EXPECT_EQ("[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"d\"]\n", docs_text);
  const toml_read::Document back = toml_read::read(docs_text);
  ASSERT_TRUE(back.root);
  ASSERT_EQ(1u, back.root->entries.size());
  EXPECT_EQ("mcp_servers", back.root->entries[0].key);
  ASSERT_EQ(1u, back.root->entries[0].value.entries.size());
  EXPECT_EQ("docs", back.root->entries[0].value.entries[0].key);

  const Item& lint = item(cat, "codex/plugin/user/config.toml:lint@tools");
  EXPECT_EQ("lint", lint.title);
  EXPECT_EQ("tools", lint.summary);

  // Claude's hooks and status line, by owner.
  const Item& stop = item(cat, "claude/hook/user/settings.json:Stop::" + claude::hook_hash("voro hook claude Stop"));
  EXPECT_TRUE(stop.owner.get_if<Owner::Voro>());
  EXPECT_EQ("Voro hook", stop.summary);
  ASSERT_TRUE(why(stop));
  EXPECT_TRUE(why(stop)->get_if<Why::ThirdParty>());
  const Item& bash = item(cat, "claude/hook/user/settings.json:PreToolUse:Bash:" + claude::hook_hash("./check.sh"));
  EXPECT_EQ("PreToolUse · Bash", bash.title);
  ASSERT_TRUE(why(bash));
  ASSERT_TRUE(why(bash)->get_if<Why::EditIn>());
  EXPECT_EQ("claude/config/user/settings.json", why(bash)->get_if<Why::EditIn>()->item.text);
  EXPECT_TRUE(item(cat, "claude/status-line/user/settings.json:statusLine").owner.get_if<Owner::Vavu>());

  // Codex: the skill switched off by [[skills.config]], the budget, auth.json unread, notify.
  EXPECT_TRUE(item(cat, "codex/skill/user/x").state.get_if<State::Off>());
  const Item& agents = item(cat, "codex/instructions/user/AGENTS.md");
  ASSERT_TRUE(agents.stats.budget);
  EXPECT_EQ(65536u, agents.stats.budget->limit);
  EXPECT_NE(std::string::npos, agents.stats.budget->rule.find("64 KB"));
  const Item& auth = item(cat, "codex/credential/user/auth.json");
  EXPECT_EQ(0u, auth.fingerprint);
  EXPECT_EQ(0u, auth.stats.bytes);
  EXPECT_EQ("", text_of(cat, auth.id.text));
  EXPECT_TRUE(item(cat, "codex/hook/user/notify").owner.get_if<Owner::Voro>());
  EXPECT_EQ(60u, item(cat, "codex/hook/voro/voro:notify").stats.bytes);
  EXPECT_EQ(51u, item(cat, "codex/mcp/voro/voro:mcp").stats.bytes);
  EXPECT_EQ("In Voro sessions, replaces the notify in your config.toml", item(cat, "codex/hook/voro/voro:notify").summary);

  // The shared files and skills, with every CLI that reads them.
  EXPECT_TRUE(same_readers(readers({{Tool::Codex, ReadHow::Native},
                                    {Tool::Cursor, ReadHow::Native},
                                    {Tool::Amp, ReadHow::Native},
                                    {Tool::OpenCode, ReadHow::Native},
                                    {Tool::Claude, ReadHow::Symlink}}),
                           item(cat, "agents/instructions/project:" + app + "/AGENTS.md").readers));
  const Item& foo = item(cat, "agents/skill/user/foo");
  const auto* installer = foo.owner.get_if<Owner::Installer>();
  ASSERT_TRUE(installer);
  EXPECT_EQ("npx skills", installer->who);
  ASSERT_TRUE(why(foo));
  EXPECT_TRUE(why(foo)->get_if<Why::Installer>());
  EXPECT_TRUE(same_readers(readers({{Tool::Codex, ReadHow::Native},
                                    {Tool::Cursor, ReadHow::Native},
                                    {Tool::OpenCode, ReadHow::Native},
                                    {Tool::Amp, ReadHow::Native},
                                    {Tool::Claude, ReadHow::Symlink}}),
                           foo.readers));
  EXPECT_TRUE(item(cat, "agy/mcp/user/mcp_config.json:g").state.get_if<State::Off>());

  // Eight CLIs, none on the empty search path; Cursor's sentences in order.
  ASSERT_EQ(8u, cat.tools.size());
  const ToolInfo& cursor = cat.tools[3];
  EXPECT_EQ(Tool::Cursor, cursor.tool);
  EXPECT_FALSE(cursor.installed);
  EXPECT_EQ((std::vector<fs::path>{"1 subagent from Claude", "Claude's hooks", "1 skill from ~/.agents/skills",
                                   "the Cursor app is already here (~/.cursor); the cursor-agent CLI is missing",
                                   "the AGENTS.md of 1 project"}),
            cursor.would_read);
  EXPECT_TRUE(cat.tools[0].would_read.empty());
  EXPECT_TRUE(cat.tools[6].note.has_value());
  EXPECT_FALSE(cat.tools[5].note.has_value());

  // The same [[skills.config]] table written as an inline array switches nothing off.
  h.write(h.home / ".codex/config.toml", h.config_toml(true));
  EXPECT_TRUE(item(read_catalogue(h.roots()), "codex/skill/user/x").state.get_if<State::On>());
}

TEST(CentralReaders, HookKeysHashTheCommandWithFnv1a) {
  EXPECT_EQ("0541574b", claude::hook_hash("abc"));
  EXPECT_EQ("84222325", claude::hook_hash(""));
}

TEST(CentralReaders, HookOwnerByCommandText) {
  struct Case {
    const char* command;
    int owner;  // 0 you, 1 voro, 2 vavu
  };
  for (const Case& c : std::vector<Case>{{"voro hook claude Stop", 1},
                                         {"/usr/bin/voro hook codex", 1},
                                         {"other hook codex", 0},
                                         {"sh ~/.vavu/run.sh", 2},
                                         {"VAVU_X=1 voro hook claude Stop", 2},
                                         {"voro status", 0},
                                         {"", 0}}) {
    const Owner owner = claude::hook_owner(c.command);
    EXPECT_EQ(c.owner == 1, owner.get_if<Owner::Voro>() != nullptr) << c.command;
    EXPECT_EQ(c.owner == 2, owner.get_if<Owner::Vavu>() != nullptr) << c.command;
    EXPECT_EQ(c.owner == 0, owner.get_if<Owner::You>() != nullptr) << c.command;
  }
}

}  // namespace
