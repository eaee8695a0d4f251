/*
 * Reads the permission question an agent shows on its screen and turns it into a Request.
 * read_screen_prompt takes the lines from screen_lines, walks up from the bottom to the nearest
 * trigger, then down to the first answer, and treats what lies between as the body. By kind of
 * trigger, a command goes to command_request, a list of edits to edits_request and a server's tool
 * to describe_tool. Lines, words and paths are views into the caller's text, which must outlive
 * them.
 */
#include "core/permission/screen.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/permission/tool.h"
#include "core/permission/words.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace permission {

namespace {

bool is_white_space(char32_t c) { return central::uc::is_space(c); }

// `text` without the characters `drop` accepts at either end.
template <class Drop>
std::string_view trim_by(std::string_view text, Drop drop) {
  while (!text.empty()) {
    const auto d = utf8::decode(text);
    // An invalid byte ends the trimming, so broken text is kept and not eaten away.
    if (!d.valid || !drop(d.value)) break;
    text.remove_prefix(d.size);
  }
  while (!text.empty()) {
    // Step back to the start of the last scalar value.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    const auto d = utf8::decode(text.substr(start));
    // The decoded size must reach exactly to the end. Otherwise the tail is a broken sequence and
    // stays.
    if (!d.valid || d.size != text.size() - start || !drop(d.value)) break;
    text.remove_suffix(d.size);
  }
  return text;
}


// Where the details of a question stand: on the trigger line itself, on a "$ " line below it, in a
// list of edited files below it, or, for a server's tool, in the question's own wording.
enum class Trigger { SameLine, Below, Edits, ServerTool };

// Codex asks before a call to a tool server's tool:
// Allow the voro MCP server to run tool "voro_list_agents"?
// The tool's full name ("mcp__voro__voro_list_agents"), or none.
std::optional<std::string> server_tool(std::string_view line) {
  constexpr std::string_view kAllow = "Allow the ";
  constexpr std::string_view kRun = " MCP server to run tool \"";
  if (!line.starts_with(kAllow)) return std::nullopt;
  const auto run = line.find(kRun);
  if (run == std::string_view::npos) return std::nullopt;
  const std::string_view server = line.substr(kAllow.size(), run - kAllow.size());
  std::string_view tool = line.substr(run + kRun.size());
  const auto quote = tool.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  tool = tool.substr(0, quote);
  // A server name with a blank is refused, and so is an empty server or tool, so the joined name
  // has both its parts.
  if (server.empty() || tool.empty() || server.find(' ') != std::string_view::npos) return std::nullopt;
  return "mcp__" + std::string(server) + "__" + std::string(tool);
}

Request edits_request(const std::vector<std::string_view>& body, const Workspace& ws) {
  std::vector<std::string> paths;
  for (auto line : body) {
    const auto found = edited_path(line);
    if (!found) continue;
    std::string p = resolve_path(ws.cwd, *found);
    // A file named on consecutive lines counts once, also when two spellings resolve to the same
    // path.
    if (!paths.empty() && (paths.back() == p || resolve_path(std::nullopt, paths.back()) == resolve_path(std::nullopt, p)))
      continue;
    paths.push_back(std::move(p));
  }
  const std::string& base = base_folder(ws);
  auto inside = [&](const std::string& p) { return p.starts_with("/") && is_under(p, base); };
  const std::size_t n = paths.size();
  // Scratch files are neither inside nor away, so they never raise the risk. With three files of
  // which one is away, the sentence gives both numbers.
  const std::size_t away =
      std::count_if(paths.begin(), paths.end(), [&](const std::string& p) { return !inside(p) && !is_scratch(ws, p); });
  const std::string loc = outside_phrase(ws.in_worktree);
  Request r;
  if (n == 0) {
    r.sentence = i18n::translate("Will edit files");
  } else if (n == 1) {
    const std::string what = show_path(ws, paths.front());
    r.sentence = away ? i18n::translate("Will edit %{what}, %{loc}", {{"what", what}, {"loc", loc}})
                      : i18n::translate("Will edit %{what}", {{"what", what}});
  } else if (away == 0) {
    r.sentence = i18n::translate("Will edit %{n} files", {{"n", n}});
  } else if (away == n) {
    r.sentence = i18n::translate("Will edit %{n} files, %{loc}", {{"n", n}, {"loc", loc}});
  } else {
    r.sentence = i18n::translate("Will edit %{n} files, %{away} %{loc}", {{"n", n}, {"away", away}, {"loc", loc}});
  }
  if (n > 0 && away == 0) {
    r.risk = Risk::Low;
    // Being inside the base folder or scratch makes the risk Low, but Restore asks for more: each
    // path must lie under the repository root and none may be ignored. One scratch file elsewhere
    // is enough for No.
    const bool all_in_repo = ws.root && std::all_of(paths.begin(), paths.end(), [&](const std::string& p) {
                               return p.starts_with("/") && is_under(p, *ws.root);
                             });
    r.undo = all_in_repo && !(ws.ignored && ws.ignored(paths)) ? Undo::Restore : Undo::No;
  } else {
    r.undo = Undo::No;
    // Any file away makes it High. When no path could be read from the body, the risk is Medium,
    // as the place of the edits is unknown.
    r.risk = n > 0 ? Risk::High : Risk::Medium;
  }
  if (n > 0) {
    std::string subject;
    for (const auto& p : paths) subject += (subject.empty() ? "" : ", ") + show_path(ws, p);
    r.subject = std::move(subject);
  }
  return r;
}

}  // namespace

// Horizontal lines are left out on purpose of the callers: a box's top edge trims down to its run
// of "─" and can still be told from a blank line, which trims to nothing.
bool is_frame_char(char32_t c) {
  return is_white_space(c) || c == U'\u2502' || c == U'\u2503' || c == U'\u2551' || c == U'|' || c == U'\u256D' ||
         c == U'\u256E' || c == U'\u2570' || c == U'\u256F';
}

// Blank lines stay in the result as empty views, so indexes match screen rows. A newline at the
// very end adds no further line.
std::vector<std::string_view> screen_lines(std::string_view screen) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < screen.size()) {
    const auto nl = screen.find('\n', start);
    const auto end = nl == std::string_view::npos ? screen.size() : nl;
    std::string_view line = screen.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(trim_by(line, is_frame_char));
    start = end + 1;
  }
  return out;
}

std::vector<std::string_view> path_words(std::string_view text) {
  std::vector<std::string_view> out;
  auto consider = [&](std::string_view w) {
    while (!w.empty() && (w.back() == '!' || w.back() == '.' || w.back() == ':' || w.back() == '?')) w.remove_suffix(1);
    // Tested after the closing punctuation is gone, so "src/a.cpp." passes as "src/a.cpp". Web
    // addresses and words of 161 bytes or more are refused.
    if (w.empty() || w.find("://") != std::string_view::npos || w.size() >= 161) return;
    bool take = w.find('/') != std::string_view::npos;
    if (!take) {
      const auto dot = w.rfind('.');
      // Without a slash a word needs a short extension: "main.cpp" is taken, while ".env" is not,
      // because its only dot comes first.
      if (dot != std::string_view::npos && dot != 0) {
        const auto ext = w.substr(dot + 1);
        take = !ext.empty() && ext.size() <= 5 && std::all_of(ext.begin(), ext.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
      }
    }
    if (take) out.push_back(w);
  };
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto d = utf8::decode(text.substr(at));
    const char32_t c = d.value;
    const bool cut = (d.valid && is_white_space(c)) || c == U'"' || c == U'\'' || c == U'(' || c == U')' || c == U',' ||
                     c == U';' || c == U'`';
    if (cut) {
      consider(text.substr(start, at - start));
      start = at + d.size;
    }
    at += d.size;
  }
  // The last word has no separator after it, so the loop has not considered it yet.
  consider(text.substr(start));
  return out;
}

bool is_answer_option(std::string_view line) {
  if (line.size() >= 2 && line[0] >= '0' && line[0] <= '9' && (line[1] == ')' || line[1] == '.')) return true;
  // Only the beginning is compared, with its capital letter, so a longer answer such as "Yes, and
  // don't ask again" counts too.
  for (std::string_view p : {"Yes", "No", "Allow", "Deny", "Sim", "N\u00e3o"})
    if (line.starts_with(p)) return true;
  return false;
}

std::optional<std::string_view> edited_path(std::string_view line) {
  // Rounds repeat until one strips nothing, because bullets, dashes and blanks may come in any
  // order and number.
  while (true) {
    bool skipped = false;
    for (std::string_view lead : {" ", "-", "\u2022", "\u23BF", "\u2514", "\u25CF"})
      if (line.starts_with(lead)) {
        line.remove_prefix(lead.size());
        skipped = true;
      }
    if (!skipped) break;
  }
  // Lowering ASCII letters keeps the length, so the size of the verb found here is also an offset
  // into the original line.
  const std::string low = central::uc::ascii_lower(line);
  std::size_t verb = 0;
  for (std::string_view v : {"edit ", "edited ", "update ", "updated ", "add ", "added ", "create ", "created ", "write ",
                             "delete ", "deleted ", "modify ", "modified "})
    if (std::string_view(low).starts_with(v)) {
      verb = v.size();
      break;
    }
  if (verb == 0) return std::nullopt;
  std::string_view rest = line.substr(verb);
  std::size_t at = 0;
  std::size_t begin = std::string_view::npos;
  std::size_t end = rest.size();
  while (at < rest.size()) {
    const auto d = utf8::decode(rest.substr(at));
    const bool space = d.valid && is_white_space(d.value);
    if (begin == std::string_view::npos && !space) begin = at;
    if (begin != std::string_view::npos && space) {
      end = at;
      break;
    }
    at += d.size;
  }
  if (begin == std::string_view::npos) return std::nullopt;
  // For "• Edited src/a.cpp: 3 lines" the verb takes 7 bytes and the word is "src/a.cpp:", which
  // loses its colon below.
  std::string_view word = rest.substr(begin, end - begin);
  auto trimmable = [](char c) { return c == ':' || c == ',' || c == '(' || c == ')'; };
  while (!word.empty() && trimmable(word.front())) word.remove_prefix(1);
  while (!word.empty() && trimmable(word.back())) word.remove_suffix(1);
  // A dot or a slash must be present, so prose such as "Edit the file" yields no path.
  if (word.find_first_of("./") == std::string_view::npos || word.find("://") != std::string_view::npos) return std::nullopt;
  return word;
}

std::optional<Request> read_screen_prompt(std::string_view screen, const Workspace& ws) {
  const auto all = screen_lines(screen);
  const std::size_t from = all.size() > 30 ? all.size() - 30 : 0;
  // The size stands for "no trigger found".
  std::size_t trigger_at = all.size();
  Trigger trigger = Trigger::SameLine;
  std::string_view command;
  std::string tool;
  // Going upwards makes the lowest trigger win, so questions answered earlier and still on the
  // screen do not count.
  for (std::size_t k = all.size(); k-- > from;) {
    const std::string_view line = all[k];
    const std::string low = central::uc::ascii_lower(line);
    if (line.starts_with("Shell ")) {
      command = line.substr(6);
      // Anything from " [" on is cut: "Shell ls [x]" gives "ls". When there is no bracket, the
      // minimum keeps the whole text.
      command = command.substr(0, std::min(command.size(), command.find(" [")));
    } else if (line.starts_with("Run command: ")) {
      command = line.substr(13);
    } else if (line.starts_with("Command: ")) {
      command = line.substr(9);
    } else if (contains_any(low, {"run the following command", "allow command", "allow this command",
                                  "execute the following command"})) {
      trigger = Trigger::Below;
    } else if (contains_any(low, {"make the following edits", "make these edits", "apply the following", "allow edit"})) {
      trigger = Trigger::Edits;
    } else if (std::optional<std::string> named = server_tool(line)) {
      trigger = Trigger::ServerTool;
      tool = std::move(*named);
    } else {
      continue;
    }
    trigger_at = k;
    break;
  }
  if (trigger_at == all.size()) return std::nullopt;
  std::size_t answers = trigger_at + 1;
  while (answers < all.size() && !is_answer_option(all[answers])) ++answers;
  // A trigger phrase with no answer below it is ordinary output and not an open question.
  if (answers == all.size()) return std::nullopt;
  const std::vector<std::string_view> body(all.begin() + static_cast<std::ptrdiff_t>(trigger_at + 1),
                                           all.begin() + static_cast<std::ptrdiff_t>(answers));
  std::optional<Request> out;
  switch (trigger) {
    case Trigger::SameLine:
      command = proto::trim(command);
      if (command.empty()) return std::nullopt;
      out = command_request(command, ws);
      break;
    case Trigger::Below: {
      // Only the first "$ " line is read, and without one there is no request.
      const auto dollar = std::find_if(body.begin(), body.end(), [](std::string_view l) { return l.starts_with("$ "); });
      if (dollar == body.end()) return std::nullopt;
      command = proto::trim(dollar->substr(2));
      if (command.empty()) return std::nullopt;
      out = command_request(command, ws);
      break;
    }
    case Trigger::Edits:
      // This yields a request even when no path is recognised in the body.
      out = edits_request(body, ws);
      break;
    case Trigger::ServerTool:
      // The screen shows no arguments.
      out = describe_tool(tool, nlohmann::ordered_json(), ws);
      break;
  }
  // Replaces whatever verdict the branches above have set, so callers get the description without
  // a rating.
  out->verdict = risk::Risk::Unknown;
  return out;
}

}  // namespace permission
