#include "cli/orchestrate.h"

#include <string>

#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// The last component of the project's path as text; the whole path when it
// has none (a root).
std::string project_name(const fs::path& project) {
  fs::path name = project.filename();
  if (name.empty() || name == "." || name == "..") name = project;
  return utf8::sanitize(name.string());
}

}  // namespace

fs::path project_of_folder(const std::vector<proto::SessionInfo>& sessions, const fs::path& folder) {
  for (const proto::SessionInfo& s : sessions) {
    if (s.cwd == folder || paths::same_path(s.cwd, folder)) return s.project;
  }
  return folder;
}

Status ask_fleet(const fs::path& program, std::string_view question) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  output::write_err("\x1b[2m" + tr("Reading what the agents did…") + "\x1b[0m\n");
  Result<proto::ServerMsg::Answered> answered = connection->request<proto::ServerMsg::Answered>(
      proto::ClientMsg{proto::ClientMsg::AskFleet{std::string(question)}},
      [](proto::ServerMsg& m) -> std::optional<proto::ServerMsg::Answered> {
        if (auto* a = m.get_if<proto::ServerMsg::Answered>()) return std::move(*a);
        return std::nullopt;
      });
  if (!answered) return std::move(answered).error();
  if (!answered->answer) return Error(answered->error.value_or(""));
  return output::write(*answered->answer + "\n");
}

Status orchestrate(const fs::path& program, const std::optional<fs::path>& cwd, std::string_view request) {
  fs::path folder;
  std::error_code ec;
  if (cwd) {
    folder = fs::canonical(*cwd, ec);
    if (ec) {
      return Error(ec.message()).context(tr("the directory %{path} does not exist", {{"path", cwd->string()}}));
    }
  } else {
    folder = fs::current_path(ec);
    if (ec) return Error(ec.message());
  }
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<proto::SessionInfo>> sessions = fetch_sessions(*connection);
  if (!sessions) return std::move(sessions).error();
  const fs::path project = project_of_folder(*sessions, folder);
  const std::string name = project_name(project);
  if (proto::trim(request).empty()) {
    return output::write(
        tr("Talk to the Orchestrator of %{name} in the Voro app (⇧⌘P), or here: voro orchestrate <request>",
           {{"name", name}}) +
        "\n");
  }
  VORO_TRY_STATUS(confirmed(*connection, proto::ClientMsg::TellOrchestrator{project, std::string(request)}));
  return output::write(tr("Sent to the Orchestrator of %{name}. Follow it in the Voro app (⇧⌘P).", {{"name", name}}) +
                       "\n");
}

}  // namespace cli
