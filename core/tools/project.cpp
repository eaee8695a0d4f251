/*
 * Turns the executable files of a project's tools folder into tool declarations with unique names.
 * list_project_tools walks the folder and hands each entry to tool_from_entry, which filters it,
 * reads at most kHeaderBytes of it and passes that text to parse_tool_header. The parser collects
 * the leading comment lines, sends the argument lines through declare_arg and joins the others
 * into the description. Names are settled over the whole list, because a clash shows only once
 * every entry is known. Nothing is kept between calls except a constant table of type words.
 */
#include "core/tools/project.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <system_error>

#include "core/mcp/servers.h"
#include "core/proto/text.h"
#include "core/slug.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace tools {
namespace {

constexpr std::size_t kHeaderBytes = 8192;
constexpr std::size_t kDescriptionMax = 1000;

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Takes the word in slug form, so the keys are lower case with hyphens, as in "sim-nao". A word
// outside the table gives none, and declare_arg then leaves it in the description.
std::optional<ArgKind> kind_of_word(std::string_view slugged) {
  static const std::map<std::string_view, ArgKind> kinds = {
      {"str", ArgKind::String},      {"string", ArgKind::String},   {"text", ArgKind::String},
      {"texto", ArgKind::String},    {"int", ArgKind::Number},      {"integer", ArgKind::Number},
      {"inteiro", ArgKind::Number},  {"number", ArgKind::Number},   {"numero", ArgKind::Number},
      {"float", ArgKind::Number},    {"bool", ArgKind::Boolean},    {"boolean", ArgKind::Boolean},
      {"booleano", ArgKind::Boolean}, {"flag", ArgKind::Boolean},   {"sim-nao", ArgKind::Boolean}};
  auto found = kinds.find(slugged);
  if (found == kinds.end()) return std::nullopt;
  return found->second;
}

std::string strip_ends(std::string_view text, std::string_view chars) {
  std::size_t b = 0, e = text.size();
  while (b < e && chars.find(text[b]) != std::string_view::npos) ++b;
  while (e > b && chars.find(text[e - 1]) != std::string_view::npos) --e;
  return std::string(text.substr(b, e - b));
}

// Reads what follows the tag as a name, an optional type and a description. From "$count? (int)
// how many" the name is "count", the "?" makes it not required, "int" gives Number and "how many"
// is the description. Without a usable name there is no argument.
std::optional<ToolArg> declare_arg(std::string_view text) {
  std::vector<std::string> words = words_of(text);
  if (words.empty()) return std::nullopt;
  ToolArg arg;
  std::string first = words[0];
  arg.required = !first.ends_with('?');
  while (first.ends_with('?')) first.pop_back();
  std::size_t lead = 0;
  while (lead < first.size() && first[lead] == '$') ++lead;
  for (char c : first.substr(lead)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      arg.name.push_back(c);
    }
  }
  if (arg.name.empty()) return std::nullopt;
  std::size_t rest = 1;
  if (words.size() > 1) {
    std::string type = strip_ends(words[1], "()[]:");
    const bool optional = type.ends_with('?');
    while (type.ends_with('?')) type.pop_back();
    // Only a known type word is consumed. So "body text to send" declares a string described as
    // "to send", while in "path file to read" the word "file" stays in the description.
    if (std::optional<ArgKind> kind = kind_of_word(text::slug(type)); kind && !type.empty()) {
      arg.kind = *kind;
      if (optional) arg.required = false;
      rest = 2;
    }
  }
  std::string description;
  for (std::size_t i = rest; i < words.size(); ++i) {
    if (!description.empty()) description += ' ';
    description += words[i];
  }
  for (std::string_view marker : {"(opcional)", "(optional)", "opcional:", "optional:"}) {
    // The markers are ASCII, so an ASCII-lowered copy keeps every position.
    const std::size_t at = lower_ascii(description).find(marker);
    if (at == std::string::npos) continue;
    // The next marker is searched in a fresh lowered copy, since this erase moves what follows it.
    description.erase(at, marker.size());
    arg.required = false;
  }
  std::string trimmed(proto::trim(description));
  std::size_t lead_marks = 0;
  while (lead_marks < trimmed.size() && (trimmed[lead_marks] == ':' || trimmed[lead_marks] == '-')) ++lead_marks;
  arg.description = std::string(proto::trim(std::string_view(trimmed).substr(lead_marks)));
  return arg;
}

// The comment text of a line, or none when the line is not a comment.
std::optional<std::string_view> comment_text(std::string_view line) {
  std::size_t skip = 0;
  if (line.starts_with("#")) skip = 1;
  else if (line.starts_with("//") || line.starts_with("--")) skip = 2;
  else return std::nullopt;
  line.remove_prefix(skip);
  while (!line.empty() && (line.front() == '#' || line.front() == '-' || line.front() == '/')) line.remove_prefix(1);
  return proto::trim(line);
}

// Gives "" when the file cannot be read or holds a NUL byte, which text does not. Such a file
// still becomes a tool, with the fallback description and no arguments.
std::string read_header_text(const std::filesystem::path& path) {
  std::string bytes;
  Result<bool> read = versioned::read_chunks(path, 0, [&](std::string_view chunk) {
    // Takes only what still fits, so bytes stays within kHeaderBytes and the subtraction cannot
    // wrap.
    bytes.append(chunk.substr(0, kHeaderBytes - bytes.size()));
    return bytes.size() < kHeaderBytes;
  });
  if (!read || !*read) return {};
  if (bytes.find('\0') != std::string::npos) return {};
  // The cut at the limit may split a multi-byte character, so this has to come after it.
  return utf8::sanitize(bytes);
}

}  // namespace

// Reads on until a line that is not a comment, or a blank line once something has been collected.
// Blank lines above the comment block are passed over.
Header parse_tool_header(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string> lines;  // "" stands for a paragraph break
  std::vector<ToolArg> args;
  bool first = true;
  while (!text.empty() || first) {
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const bool was_first = std::exchange(first, false);
    const std::string_view line = proto::trim(raw);
    // Only the very first line can be the interpreter line; further down "#!" reads as an ordinary
    // comment.
    if (was_first && line.starts_with("#!")) continue;
    if (line.empty()) {
      if (!lines.empty() || !args.empty()) break;
      if (text.empty()) break;
      continue;
    }
    std::optional<std::string_view> comment = comment_text(line);
    if (!comment) break;
    if (starts_with_any(*comment, {"shellcheck", "-*-", "eslint", "@ts-"})) continue;
    if (comment->empty()) {
      // An empty comment line, or a rule such as "#----", becomes one break. The two tests drop
      // breaks at the top and repeated ones.
      if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
      continue;
    }
    if (comment->starts_with("@param")) {
      if (std::optional<ToolArg> arg = declare_arg(comment->substr(6))) args.push_back(std::move(*arg));
    } else if (comment->starts_with("@arg")) {
      if (std::optional<ToolArg> arg = declare_arg(comment->substr(4))) args.push_back(std::move(*arg));
    } else {
      lines.emplace_back(*comment);
    }
  }
  std::string description;
  // Lines of one paragraph are joined with spaces: "A", "b", "" and "C" give "A b", a line break
  // and "C".
  for (const std::string& line : lines) {
    if (line.empty()) {
      description += '\n';
    } else {
      if (!description.empty() && !description.ends_with('\n')) description += ' ';
      description += line;
    }
  }
  return {proto::truncate(proto::trim(description), kDescriptionMax), std::move(args)};
}

std::optional<ProjectTool> tool_from_entry(const std::filesystem::path& tools_dir, const std::string& name) {
  if (!utf8::valid(name)) return std::nullopt;
  const std::filesystem::path path = tools_dir / name;
  struct stat st {};
  // stat follows links, so a link to an executable file counts and a dangling one is refused.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const std::string lower = lower_ascii(name);
  if (lower.starts_with("readme") || lower.ends_with(".md") || lower.ends_with(".txt")) return std::nullopt;
  // One execute bit, for owner, group or others, is enough. This does not test whether the current
  // process may run the file.
  if (name.starts_with('.') || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // Only the last extension goes: "db.dump.sh" gives "db.dump". Thus "build.sh" and "build.py" get
  // the same name here, and list_project_tools tells them apart.
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  Header header = parse_tool_header(read_header_text(path));
  ProjectTool tool;
  tool.name = mcp::sanitize_name(stem);
  tool.path = path;
  tool.description = header.description.empty()
                         ? "Runs .voro/tools/" + name + " (no description in its header)."
                         : std::move(header.description);
  tool.args = std::move(header.args);
  return tool;
}

std::vector<ProjectTool> list_project_tools(const std::filesystem::path& root) {
  const std::filesystem::path dir = root / ".voro" / "tools";
  std::vector<ProjectTool> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return {};
  // A failure partway ends the walk but keeps the tools found so far.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (std::optional<ProjectTool> tool = tool_from_entry(dir, it->path().filename().string())) {
      found.push_back(std::move(*tool));
    }
  }
  // Directory order is unspecified, so this sort makes the names and the cut below repeatable.
  std::sort(found.begin(), found.end(), [](const ProjectTool& a, const ProjectTool& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.path < b.path;
  });
  std::map<std::string, int> count;
  for (const ProjectTool& tool : found) ++count[tool.name];
  for (ProjectTool& tool : found) {
    // All members of a clash take their full file name, not just the later ones. The counts are of
    // the names before this loop, so renaming one tool does not hide the clash from the next.
    if (count[tool.name] > 1) tool.name = mcp::sanitize_name(script_name(tool));
  }
  std::set<std::string> taken;
  for (ProjectTool& tool : found) {
    std::string name = tool.name;
    // Names can still meet after the pass above. The suffix goes on the base name, giving "x",
    // "x_2" and "x_3".
    for (int n = 2; taken.contains(name); ++n) name = tool.name + "_" + std::to_string(n);
    tool.name = name;
    taken.insert(name);
  }
  if (found.size() > kMaxProjectTools) found.resize(kMaxProjectTools);
  return found;
}

}  // namespace tools
