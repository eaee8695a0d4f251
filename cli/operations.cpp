#include "cli/operations.h"

#include "cli/exchange.h"
#include "cli/output.h"
#include "core/operation_text.h"
#include "core/proto/client_msg.h"
#include "core/proto/operation.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace cli {
namespace {

using output::tr;
using proto::ClientMsg;
using proto::ServerMsg;

constexpr std::size_t kListed = 20;
constexpr std::size_t kOutputLines = 6;

// `text` padded with blanks to `width` characters; never cut.
std::string padded(std::string text, std::size_t width) {
  const std::size_t n = utf8::count(text);
  if (n < width) text.append(width - n, ' ');
  return text;
}

std::string_view symbol(operation::StepState state) {
  switch (state) {
    case operation::StepState::Pending: return "\u00B7";
    case operation::StepState::Running: return "\u25B6";
    case operation::StepState::Done: return "\u2713";
    case operation::StepState::Failed: return "\u2717";
    case operation::StepState::Undone: return "\u21A9";
    case operation::StepState::UndoFailed: return "!";
    case operation::StepState::Skipped: break;
  }
  return "\u2013";
}

// The first `limit` lines of `text`; a "\r" before a line end is dropped and
// a final line end makes no empty line.
std::vector<std::string> first_lines(std::string_view text, std::size_t limit) {
  std::vector<std::string> lines;
  while (!text.empty() && lines.size() < limit) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::string operations_text(const std::vector<operation::Operation>& ops) {
  if (ops.empty()) return tr("no operations; the Orchestrator writes one with voro_operation") + "\n";
  std::string out;
  std::size_t shown = 0;
  for (auto op = ops.rbegin(); op != ops.rend() && shown < kListed; ++op, ++shown) {
    out += padded(op->id, 12) + " " + padded(proto::truncate(op->title, 40), 40) + " " +
           operation::state_text(*op) + "\n";
  }
  return out;
}

std::string operation_text(const operation::Operation& op) {
  std::string out = tr("%{title} · %{state} · by %{by}",
                       {{"title", op.title}, {"state", operation::state_text(op)}, {"by", op.by}}) +
                    "\n";
  for (std::size_t i = 0; i < op.steps.size(); ++i) {
    const operation::Step& step = op.steps[i];
    out += std::string(symbol(step.state)) + " " + std::to_string(i + 1) + ". " + step.title + " (" + step.posto +
           ")\n";
    if (!step.output) continue;
    for (const std::string& line : first_lines(*step.output, kOutputLines)) out += "      " + line + "\n";
  }
  return out;
}

Result<const operation::Operation*> find_operation(const std::vector<operation::Operation>& ops,
                                                   const std::optional<std::string>& id) {
  if (!id) return Error(tr("missing the operation id"));
  for (const operation::Operation& op : ops) {
    if (op.id == *id || op.id.ends_with(*id)) return &op;
  }
  return Error(tr("no operation %{id}", {{"id", *id}}));
}

Status operations(const std::filesystem::path& program, const std::optional<std::string>& action,
                  const std::optional<std::string>& id) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<operation::Operation>> ops = connection->request<std::vector<operation::Operation>>(
      ClientMsg::ListOperations{}, [](ServerMsg& reply) -> std::optional<std::vector<operation::Operation>> {
        if (auto* list = reply.get_if<ServerMsg::Operations>()) return std::move(list->operations);
        return std::nullopt;
      });
  if (!ops) return std::move(ops).error();
  const std::string verb = action.value_or("ls");
  if (verb == "ls" || verb == "list") return output::write(operations_text(*ops));
  if (verb != "show" && verb != "run" && verb != "cancel" && verb != "undo") {
    return Error(tr("unknown action: %{action} (use show, run, cancel or undo)", {{"action", verb}}));
  }
  Result<const operation::Operation*> found = find_operation(*ops, id);
  if (!found) return std::move(found).error();
  const operation::Operation& op = **found;
  if (verb == "show") return output::write(operation_text(op));
  if (verb == "run") {
    VORO_TRY_STATUS(confirmed(*connection, ClientMsg::RunOperation{op.id}));
    return output::write(tr("running %{title}; `voro operations show %{id}` follows it", {{"title", op.title}, {"id", op.id}}) + "\n");
  }
  if (verb == "cancel") {
    VORO_TRY_STATUS(confirmed(*connection, ClientMsg::CancelOperation{op.id}));
    return output::write(tr("%{title} stops before the next step", {{"title", op.title}}) + "\n");
  }
  VORO_TRY_STATUS(confirmed(*connection, ClientMsg::UndoOperation{op.id}));
  return output::write(tr("undoing %{title}", {{"title", op.title}}) + "\n");
}

}  // namespace cli
