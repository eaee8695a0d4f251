// The TOML branch of the checks: Codex's configuration and subagent files.
#include <string>

#include "core/central/slots.h"
#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/central/validate.h"
#include "core/i18n.h"

namespace validate {
namespace {

using central::Severity;

// Where the table header of server `name` is written, for a server whose
// own place the reader did not give.
Position header_position(std::string_view text, std::string_view name) {
  // Only this exact spelling is looked for, so a header with a quoted name or inner spaces is not
  // found and the result is the default position.
  const std::string needle = "[mcp_servers." + std::string(name) + "]";
  std::uint32_t number = 0;
  for (const std::string_view line : text::lines(text)) {
    if (const std::size_t at = line.find(needle); at != std::string_view::npos) {
      // Line and column count from zero, and the column is in bytes: a header indented by two
      // spaces on the third line gives {2, 2}.
      return {number, static_cast<std::uint32_t>(at)};
    }
    ++number;
  }
  return {};
}

// A view into `message`, cut before the first line break and without the carriage return of a CRLF
// ending; a message of one line stays whole.
std::string_view first_line(std::string_view message) {
  message = message.substr(0, message.find('\n'));
  if (message.ends_with('\r')) message.remove_suffix(1);
  return message;
}

}  // namespace

std::vector<central::Diagnostic> check_toml(std::string_view text, const CheckTarget& target) {
  const secret::TomlOutline outline = secret::toml_outline(text);
  // Text that does not parse gives this single finding; the server and subagent checks below are
  // not reached.
  if (outline.error) {
    const Position at = outline.error->at ? offset_position(text, *outline.error->at) : Position{};
    return {finding(at, Severity::Error,
                    i18n::translate("Invalid TOML: %{msg}", {{"msg", first_line(outline.error->message)}}))};
  }
  std::vector<central::Diagnostic> out;
  for (const secret::TomlOutline::Server& server : outline.servers) {
    if (server.runnable) continue;
    // The place is sought from precise to vague: the server's own, then that of the servers as a
    // whole, then a search for the written header.
    const std::optional<std::size_t> place = server.at ? server.at : outline.servers_at;
    Position at = place ? offset_position(text, *place) : Position{};
    // The default position doubles as "unknown", so an offset that resolves to the very start also
    // triggers the search.
    if (at == Position{}) at = header_position(text, server.name);
    out.push_back(finding(at, Severity::Error,
                          i18n::translate("The MCP server \"%{name}\" needs command or url", {{"name", server.name}})));
  }
  if (target.kind == central::Kind::Subagent && target.tool == central::Tool::Codex) {
    for (const std::string_view key : {"name", "description", "developer_instructions"}) {
      bool filled = false;
      for (const auto& [k, v] : outline.root_strings) {
        // There is no break, so the last entry of a repeated key decides; a value of nothing but
        // whitespace counts as missing.
        if (k == key) filled = !central::uc::trim(v).empty();
      }
      if (!filled) {
        out.push_back(finding({}, Severity::Error, i18n::translate("The Codex subagent needs \"%{key}\"", {{"key", key}})));
      }
    }
  }
  return out;
}

}  // namespace validate
