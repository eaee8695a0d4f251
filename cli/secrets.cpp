/*
 * Settles the project folder first, then connects and lets the action choose between listing
 * names, storing a value and removing one; storing and removing share the SetSecrets request and
 * report success only after the daemon has confirmed it. A value travels from standard input
 * through read_stdin into the request, and only its name is printed. print_secret stands apart: it
 * reads one named file from the secrets folder itself, without a connection.
 */
#include "cli/secrets.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "cli/exchange.h"
#include "cli/output.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/utf8.h"
#include "core/vault/store.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using output::tr;
using proto::ClientMsg;
using proto::ServerMsg;

// Equal bytes, or equal component by component once trailing slashes go.
bool same_project(const fs::path& a, const fs::path& b) {
  // Strips every trailing slash but stops at one character, so "/a/b//" becomes "/a/b" while the
  // root "/" stays itself. Without this, "/a/b/" and "/a/b" would differ, because a path ending in
  // a slash has an extra empty last component.
  auto bare = [](std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
  };
  return a == b || bare(a.native()) == bare(b.native());
}

Result<fs::path> project_path(const std::optional<std::string>& project) {
  const char* machine = std::getenv("VORO_MACHINE");
  if (machine != nullptr && *machine != '\0') {
    // With VORO_MACHINE set and not empty, the current folder says nothing about the project and
    // the path cannot be looked up on this disk, so it is required and passed on exactly as typed.
    if (!project) return Error(tr("on another machine, give the project with --project"));
    return fs::path(*project);
  }
  if (project) {
    std::error_code ec;
    // canonical makes the path absolute, follows symbolic links and fails when it does not exist,
    // so "." or a link gives the real folder. The error_code form reports this as a value where
    // the other form would throw.
    fs::path resolved = fs::canonical(*project, ec);
    if (ec) return Error(ec.message()).context(tr("invalid directory: %{dir}", {{"dir", *project}}));
    return resolved;
  }
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (ec) return Error(ec.message());
  return here;
}

Status list(client::Connection& connection, const fs::path& project) {
  Result<std::vector<vault::ProjectSecrets>> all = connection.request<std::vector<vault::ProjectSecrets>>(
      ClientMsg::ListSecrets{}, [](ServerMsg& reply) -> std::optional<std::vector<vault::ProjectSecrets>> {
        if (auto* secrets = reply.get_if<ServerMsg::Secrets>()) return std::move(secrets->projects);
        return std::nullopt;
      });
  if (!all) return std::move(all).error();
  for (const vault::ProjectSecrets& entry : *all) {
    if (!same_project(entry.project, project)) continue;
    // A project listed without names leaves the loop and gets the same sentence as a project that
    // is not listed.
    if (entry.names.empty()) break;
    std::string lines;
    for (const std::string& name : entry.names) lines += name + "\n";
    return output::write(lines);
  }
  return output::write(tr("%{project} has no secrets", {{"project", paths::tildify(project)}}) + "\n");
}

// Reads until end of input, so the value may be longer than the buffer. UTF-8 is checked on the
// whole text, since a character of several bytes can be split between two reads and neither chunk
// would be valid alone.
Result<std::string> read_stdin() {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data came; trying again keeps what was already
      // collected.
      if (errno == EINTR) continue;
      return errno_error(tr("standard input"), errno);
    }
    text.append(buffer, std::size_t(n));
  }
  if (!utf8::valid(text)) return Error(tr("standard input is not valid UTF-8"));
  return text;
}

Status set(client::Connection& connection, const fs::path& project, const std::optional<std::string>& name) {
  // Checked before reading, so a forgotten name fails at once and does not wait for input.
  if (!name) return Error(tr("missing the name (like DATABASE_URL)"));
  Result<std::string> value = read_stdin();
  if (!value) return std::move(value).error();
  while (!value->empty() && (value->back() == '\n' || value->back() == '\r')) value->pop_back();
  // Tested after the trailing line ends are gone, so a lone newline counts as empty. Line breaks
  // inside the value stay: "a\nb\r\n" is stored as "a\nb".
  if (value->empty()) {
    return Error(tr("the value comes from standard input: printf %s \"$VALUE\" | voro secrets set %{name}",
                    {{"name", *name}}));
  }
  // The second field holds the values to store and the third the names to remove; set fills the
  // one and remove the other. The value is moved out here, so only the name may be used
  // afterwards.
  ClientMsg::SetSecrets request{project, {{*name, auth::Secret{std::move(*value)}}}, {}};
  VORO_TRY_STATUS(confirmed(connection, request));
  return output::write(tr("%{name} stored in %{project}", {{"name", *name}, {"project", paths::tildify(project)}}) +
                       "\n");
}

Status remove(client::Connection& connection, const fs::path& project, const std::optional<std::string>& name) {
  if (!name) return Error(tr("missing the name"));
  VORO_TRY_STATUS(confirmed(connection, ClientMsg::SetSecrets{project, {}, {*name}}));
  return output::write(
      tr("%{name} removed from %{project}", {{"name", *name}, {"project", paths::tildify(project)}}) + "\n");
}

}  // namespace

Status secrets(const fs::path& program, const std::optional<std::string>& action,
               const std::optional<std::string>& name, const std::optional<std::string>& project) {
  // Done before connecting, so an invalid directory is reported without involving the daemon.
  Result<fs::path> folder = project_path(project);
  if (!folder) return std::move(folder).error();
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  if (!action || *action == "ls" || *action == "list") return list(*connection, *folder);
  if (*action == "set") return set(*connection, *folder, name);
  if (*action == "rm" || *action == "remove") return remove(*connection, *folder, name);
  return Error(tr("unknown action: %{action} (use set, rm or ls)", {{"action", *action}}));
}

// These texts stay English: an agent CLI's key helper reads them.
Status print_secret(const std::string& name) {
  constexpr std::string_view kPrintable = "openrouter-coding";
  if (name != kPrintable) return Error("only the openrouter-coding key can be printed");
  // Two levels of failure: the outer Result is a read that went wrong, the inner optional is an
  // entry that is not there and gets its own advice.
  Result<std::optional<std::string>> key = vault::read_named_file(vault::secrets_dir(), kPrintable);
  if (!key) return std::move(key).error();
  if (!*key) return Error("your OpenRouter coding key is missing: paste it in Settings \u203a Code with OpenRouter");
  return output::write(**key);
}

}  // namespace cli
