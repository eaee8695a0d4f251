/*
 * Answers fixed questions about an agent CLI by switching on its kind, and questions about one
 * installed copy by reading its path. source_of tells from the resolved path how a copy got there;
 * that answer and the path then go into update_command, which picks npm, bun, Homebrew or the
 * CLI's own way. pinned_script writes a launcher as text, and capabilities joins the per-kind
 * answers with a regression found elsewhere. Commands are only built here, not run, and no state
 * is kept between calls.
 */
#include "core/shipyard/catalogue.h"

#include <algorithm>

#include "core/i18n.h"
#include "core/machines/remote_text.h"
#include "core/utf8.h"

namespace shipyard {
namespace {

using proto::AgentKind;

// The vendors' install scripts: https only, also when a redirect is followed.
constexpr std::string_view kClaudeScript = "curl --proto '=https' -fsSL https://claude.ai/install.sh | bash";
constexpr std::string_view kAntigravityScript =
    "curl --proto '=https' -fsSL https://antigravity.google/cli/install.sh | bash";
constexpr std::string_view kCursorScript = "curl --proto '=https' https://cursor.com/install -fsS | bash";
constexpr std::string_view kGrokScript = "curl --proto '=https' -fsSL https://x.ai/cli/install.sh | bash";
constexpr std::string_view kMuseScript = "curl --proto '=https' -fsSL https://muse.ai/install.sh | sh";

// Characters a shell takes literally within a word. A space, a quote, "$" or "~" is not among them
// and sends the word to quoting.
bool plain_word_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_./:=@%+,").find(c) != std::string_view::npos;
}

// A word for the shell: bare when nothing in it is special, else quoted.
std::string shell_word(std::string_view text) {
  // Empty text must be quoted as well: a bare empty word would vanish from the command line.
  if (!text.empty() && std::all_of(text.begin(), text.end(), plain_word_char)) return std::string(text);
  return shell_quote(text);
}

// The update command of a copy that the vendor's own installer put there.
std::string own_update_command(AgentKind kind) {
  // A CLI without an update subcommand here is updated by running its install command again. With
  // no default case, a compiler that checks enum switches can point here when a kind is added.
  switch (kind) {
    case AgentKind::Claude: return "claude update";
    case AgentKind::Codex: return "codex update";
    case AgentKind::Antigravity: return "agy update";
    case AgentKind::OpenCode: return "npm install -g opencode-ai";
    case AgentKind::Amp: return "amp update";
    case AgentKind::Cursor: return std::string(kCursorScript);
    case AgentKind::Grok: return std::string(kGrokScript);
    case AgentKind::Muse: return std::string(kMuseScript);
    case AgentKind::Shell:
    case AgentKind::Custom: break;
  }
  return {};
}

}  // namespace

bool looked_after(AgentKind kind) { return kind != AgentKind::Shell && kind != AgentKind::Custom; }

std::string_view command_name(AgentKind kind) {
  switch (kind) {
    case AgentKind::Claude: return "claude";
    case AgentKind::Codex: return "codex";
    case AgentKind::Antigravity: return "agy";
    case AgentKind::OpenCode: return "opencode";
    case AgentKind::Amp: return "amp";
    case AgentKind::Cursor: return "cursor-agent";
    case AgentKind::Grok: return "grok";
    case AgentKind::Muse: return "muse";
    case AgentKind::Shell:
    case AgentKind::Custom: break;
  }
  return {};
}

std::optional<std::string_view> npm_package(AgentKind kind) {
  switch (kind) {
    case AgentKind::Claude: return "@anthropic-ai/claude-code";
    case AgentKind::Codex: return "@openai/codex";
    case AgentKind::OpenCode: return "opencode-ai";
    case AgentKind::Amp: return "@sourcegraph/amp";
    // Unlike the other switches this one has a default, so a new kind counts as having no npm
    // package until it is listed.
    default: return std::nullopt;
  }
}

std::string install_command(AgentKind kind) {
  switch (kind) {
    case AgentKind::Claude: return std::string(kClaudeScript);
    case AgentKind::Codex: return "npm install -g @openai/codex";
    case AgentKind::Antigravity: return std::string(kAntigravityScript);
    case AgentKind::OpenCode: return "npm install -g opencode-ai";
    case AgentKind::Amp: return "npm install -g @sourcegraph/amp";
    case AgentKind::Cursor: return std::string(kCursorScript);
    case AgentKind::Grok: return std::string(kGrokScript);
    case AgentKind::Muse: return std::string(kMuseScript);
    case AgentKind::Shell:
    case AgentKind::Custom: break;
  }
  return {};
}

std::string update_command(AgentKind kind, Source source, const std::filesystem::path& path) {
  if (!looked_after(kind)) return {};
  std::optional<std::string_view> package = npm_package(kind);
  // A kind without a package does not stop here even when the source is Npm or Bun; it falls
  // through to its own update command at the end.
  if (package && source == Source::Npm) return "npm install -g " + std::string(*package) + "@latest";
  if (package && source == Source::Bun) return "bun add -g " + std::string(*package) + "@latest";
  if (source == Source::Brew) {
    // Finds the directory right after the marker. "/opt/homebrew/Cellar/codex/0.46.0/bin/codex"
    // gives "brew upgrade codex", and "/opt/homebrew/Caskroom/codex/0.46.0/codex" gives "brew
    // upgrade --cask codex".
    bool after_cellar = false;
    bool after_cask = false;
    for (const std::filesystem::path& part : path) {
      const std::string name = utf8::sanitize(part.native());
      // Tested before the flags are set for this part, so that the marker itself is not taken for
      // the name.
      if (after_cellar || after_cask) {
        return (after_cask ? "brew upgrade --cask " : "brew upgrade ") + shell_word(name);
      }
      after_cellar = name == "Cellar";
      after_cask = name == "Caskroom";
    }
    // Reached when the path has nothing after a marker, so no Homebrew name is known.
    return install_command(kind);
  }
  return own_update_command(kind);
}

Source source_of(const std::filesystem::path& real_path) {
  const std::string text = utf8::sanitize(real_path.native());
  // The slashes on both sides of each pattern make it match a whole directory name, not a piece of
  // one.
  auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
  // The order decides when a path fits several patterns. A Homebrew package can hold a
  // node_modules directory, and bun's global one lies under ".bun", so Npm has to be tested last.
  if (has("/Cellar/") || has("/Caskroom/")) return Source::Brew;
  if (has("/.bun/")) return Source::Bun;
  if (has("/node_modules/")) return Source::Npm;
  return Source::Installer;
}

std::string shell_quote(std::string_view text) { return machines::shell_quote(text); }

std::string pinned_script(AgentKind kind, const std::filesystem::path& exec, std::string_view version) {
  // A pinned copy must never update itself on start.
  const std::string prefix = kind == AgentKind::Claude ? "DISABLE_AUTOUPDATER=1 " : "";
  const std::string suffix = kind == AgentKind::Codex ? " -c check_for_update_on_startup=false" : "";
  std::string out = "#!/bin/sh\n";
  out += "# " + std::string(proto::label(kind)) + " " + std::string(version) +
         ", pinned by Voro only for its own agents (Settings › Agent CLIs).\n";
  // exec replaces the shell, so signals and the exit status reach the CLI directly. "$@" hands on
  // each argument unsplit, after the fixed option: for Codex the line reads exec '/p/codex' -c
  // check_for_update_on_startup=false "$@".
  out += prefix + "exec " + shell_quote(utf8::sanitize(exec.native())) + suffix + " \"$@\"\n";
  return out;
}

bool exact_notifications(AgentKind kind) { return kind == AgentKind::Claude || kind == AgentKind::Codex; }

bool resumes_conversations(AgentKind kind) {
  return kind == AgentKind::Claude || kind == AgentKind::Codex || kind == AgentKind::Cursor || kind == AgentKind::Grok;
}

bool shows_conversation(AgentKind kind) { return kind == AgentKind::Claude || kind == AgentKind::Codex; }

std::array<CapabilityLine, 3> capabilities(AgentKind kind, const std::optional<Regression>& regression) {
  using i18n::translate;
  const std::string label(proto::label(kind));
  std::array<CapabilityLine, 3> lines;
  // A regression outranks the per-kind answer. It names one capability, so at most one of the
  // first two lines gets level 2; the conversation line does not depend on it.
  if (regression && regression->what == Capability::Status) {
    lines[0] = {translate("Exact notifications"), sentence(*regression, label), 2};
  } else if (!exact_notifications(kind)) {
    lines[0] = {translate("Estimated notifications"), translate("Voro guesses from the terminal when it finishes"), 1};
  } else {
    lines[0] = {translate("Exact notifications"), translate("Voro knows at once when it finishes or needs you"), 0};
  }
  if (regression && regression->what == Capability::Resume) {
    lines[1] = {translate("Resumes the conversation"), sentence(*regression, label), 2};
  } else if (resumes_conversations(kind)) {
    lines[1] = {translate("Resumes the conversation"), translate("After a restart, it carries on where it left off"), 0};
  } else {
    lines[1] = {translate("Does not resume the conversation"), translate("After a restart, it starts a new conversation"), 1};
  }
  if (shows_conversation(kind)) {
    lines[2] = {translate("Conversation in Voro"), translate("Also shows as a conversation, with cards and diffs"), 0};
  } else {
    lines[2] = {translate("Terminal only"), translate("Shows only as a terminal"), 1};
  }
  return lines;
}

}  // namespace shipyard
