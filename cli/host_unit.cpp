#include "cli/host_unit.h"

#include "core/i18n.h"
#include "core/procs.h"

namespace host {
namespace {

Error unwritable(std::string_view text) {
  return Error(i18n::translate_in(i18n::cli_table, "%{path} cannot be written into the service unit",
                                  {{"path", text::lossy_utf8(text)}}));
}

bool has_control(std::string_view text) {
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

bool writable(std::string_view text) { return text::lossy_utf8(text) == text && !has_control(text); }

// `text` as one systemd word: "%" doubled (specifiers are expanded inside
// quotes too), and double-quoted with escapes when it holds a blank, a quote
// or a backslash.
std::string quote_word(std::string_view text) {
  bool needs_quotes = text.find_first_of(" \"'\\") != std::string_view::npos;
  std::string out;
  if (needs_quotes) out += '"';
  for (char c : text) {
    if (c == '%') {
      out += "%%";
    } else if (needs_quotes && (c == '\\' || c == '"')) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  if (needs_quotes) out += '"';
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Our own lines, in the plain form and in the quoted form environment_line
// writes for values with blanks.
bool is_own_environment_line(std::string_view line) {
  for (std::string_view own : {"Environment=TZ=", "Environment=VORO_HOME=", "Environment=\"TZ=",
                               "Environment=\"VORO_HOME=", "Environment=VORO_RELAY=", "Environment=\"VORO_RELAY=",
                               "Environment=VORO_RELAY_FALLBACK=", "Environment=\"VORO_RELAY_FALLBACK="}) {
    if (line.starts_with(own)) return true;
  }
  return false;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

Result<std::string> exec_word(const std::filesystem::path& program) {
  const std::string& text = program.native();
  if (!program.is_absolute() || !writable(text) || text.find('$') != std::string::npos) {
    return unwritable(text);
  }
  return quote_word(text);
}

Result<std::string> environment_line(std::string_view name, std::string_view value) {
  if (!writable(value)) return unwritable(value);
  return "Environment=" + quote_word(std::string(name) + "=" + std::string(value));
}

Earlier read_earlier(std::string_view unit) {
  Earlier earlier;
  for (std::string_view line : lines_of(unit)) {
    if (!earlier.tz && line.size() >= 15 && line.starts_with("Environment=TZ=")) {
      earlier.tz = std::string(line.substr(15));
    }
    if (line.size() >= 12 && line.starts_with("Environment=") && !is_own_environment_line(line)) {
      earlier.kept.emplace_back(line);
    }
  }
  return earlier;
}

Result<std::string> unit_text(const std::filesystem::path& program, const std::optional<std::string>& tz,
                              const std::optional<std::string>& voro_home,
                              const std::vector<std::string>& kept, const Relay& relay) {
  Result<std::string> exec = exec_word(program);
  if (!exec) return std::move(exec).error();
  std::string environment;
  for (const auto& [name, value] : {std::pair{"TZ", tz}, std::pair{"VORO_HOME", voro_home},
                                    std::pair{"VORO_RELAY", relay.relay},
                                    std::pair{"VORO_RELAY_FALLBACK", relay.fallback}}) {
    if (!value) continue;
    Result<std::string> line = environment_line(name, *value);
    if (!line) return std::move(line).error();
    environment += *line + "\n";
  }
  std::string text = "[Unit]\n"
                     "Description=Voro: agents daemon\n"
                     "After=network-online.target\n"
                     "\n"
                     "[Service]\n"
                     "ExecStart=" + *exec + " daemon\n" +
                     environment +
                     "Restart=on-failure\n"
                     "RestartSec=2\n"
                     "# Agents live in their own processes (voro pty-hold) and survive\n"
                     "# a daemon restart, as on the Mac.\n"
                     "KillMode=process\n"
                     "\n"
                     "[Install]\n"
                     "WantedBy=default.target\n";
  if (kept.empty()) return text;
  std::string joined;
  for (const std::string& line : kept) joined += (joined.empty() ? "" : "\n") + line;
  // Only at a line start: a value that happens to hold the word stays whole.
  return replace_all(std::move(text), "\nExecStart=", "\n" + joined + "\nExecStart=");
}

}  // namespace host
