/*
 * Fetches the list of agent CLIs from the daemon and prints a block of lines for each. clis
 * connects, sends one request and hands the reply with the current time to clis_text, which does
 * no input or output of its own. The helpers above it each build one line, or part of one, with
 * the terminal colours already in the text.
 */
#include "cli/clis.h"

#include <algorithm>

#include "cli/exchange.h"
#include "cli/output.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/shipyard/catalogue.h"
#include "core/shipyard/versions.h"
#include "core/times.h"
#include "core/utf8.h"

namespace cli {
namespace {

using i18n::tr;

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kBlue = "\x1b[34m";
constexpr std::string_view kReset = "\x1b[0m";

// substr cuts at the end of the text, so a text shorter than the head simply compares unequal.
bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// Collects only the facts that are known and joins them with a middle dot, so a missing one leaves
// no empty slot.
std::string header_parts(const shipyard::CliState& cli) {
  std::vector<std::string> parts;
  if (cli.installed) parts.push_back(shipyard::label(cli.installed->source));
  // Three cases: true and false are each shown, while an unset value means the sign-in state is
  // unknown and adds nothing.
  if (cli.signed_in) {
    parts.push_back(*cli.signed_in ? tr("signed in")
                                   : std::string(kYellow) + tr("not signed in") + std::string(kReset));
  }
  // Both versions must be known before they are compared; otherwise no update is announced.
  if (cli.installed && cli.installed->version && cli.latest && shipyard::is_newer(*cli.latest, *cli.installed->version)) {
    parts.push_back(std::string(kBlue) + tr("new version %{v}", {{"v", *cli.latest}}) + std::string(kReset));
  }
  if (cli.pinned) parts.push_back(tr("pinned to %{v} in Voro only", {{"v", *cli.pinned}}));
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : " · ") + part;
  return out;
}

std::string capability_line(const shipyard::CliState& cli) {
  std::string out;
  for (const shipyard::CapabilityLine& line : shipyard::capabilities(cli.kind, cli.regression)) {
    if (!out.empty()) out += "  ";
    // Level 0 gets a green tick, 1 a dimmed dash, and every other value the red mark, so a new
    // level would show as red until it has its own branch.
    if (line.level == 0) {
      out += std::string(kGreen) + "✓" + std::string(kReset) + " " + line.title;
    } else if (line.level == 1) {
      out += std::string(kDim) + "– " + line.title + std::string(kReset);
    } else {
      out += std::string(kRed) + "!" + std::string(kReset) + " " + line.title;
    }
  }
  return out;
}

std::string job_line(const shipyard::Job& job, std::uint64_t now) {
  if (job.failed) {
    std::string error;
    // Prefers the first npm line that carries an error code, since npm prints more lines after it.
    // Without one the last line stands in, and an empty list leaves nothing after the colon.
    for (const std::string& line : *job.failed) {
      if (starts_with(line, "npm error code ") || starts_with(line, "npm ERR! code ")) {
        error = line;
        break;
      }
    }
    if (error.empty() && !job.failed->empty()) error = job.failed->back();
    return std::string(kRed) + shipyard::failed_label(job.action) + std::string(kReset) + ": " + error;
  }
  // The times are unsigned: with a start at 5000 and now at 4000 the difference would wrap to a
  // huge number, so a start in the future counts as 0.
  const std::uint64_t span = now > job.started_at ? now - job.started_at : 0;
  return shipyard::doing_label(job.action) + "… " + times::duration_short(span) + " · " + job.command;
}

}  // namespace

std::string clis_text(const std::vector<shipyard::CliState>& clis, std::uint64_t now) {
  // The widest label plus two spaces sets the column: labels of 3 and 6 characters give width 8
  // and pads of 5 and 2. As the maximum covers every label, the pad subtraction cannot go below 2.
  std::size_t width = 0;
  for (const shipyard::CliState& cli : clis) width = std::max(width, utf8::count(proto::label(cli.kind)));
  width += 2;
  const std::string indent(width, ' ');
  std::string out;
  for (const shipyard::CliState& cli : clis) {
    const std::string label(proto::label(cli.kind));
    const std::string pad(width - utf8::count(label), ' ');
    // A pinned CLI that is not installed still gets the full block, with "?" as its version.
    if (!cli.installed && !cli.pinned) {
      out += label + pad + std::string(kDim) + tr("not installed · ") + shipyard::install_command(cli.kind) +
             std::string(kReset) + "\n";
      continue;
    }
    const std::string version = cli.installed && cli.installed->version ? *cli.installed->version : "?";
    out += std::string(kBold) + label + std::string(kReset) + pad + version + "  " + std::string(kDim) +
           header_parts(cli) + std::string(kReset) + "\n";
    out += indent + capability_line(cli) + "\n";
    if (cli.regression) {
      out += indent + std::string(kRed) + shipyard::sentence(*cli.regression, label) + std::string(kReset) + "\n";
    }
    if (cli.job) out += indent + job_line(*cli.job, now) + "\n";
  }
  return out;
}

Status clis(const std::filesystem::path& program) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<shipyard::CliState>> list = connection->request<std::vector<shipyard::CliState>>(
      proto::ClientMsg::ListClis{false}, [](proto::ServerMsg& reply) -> std::optional<std::vector<shipyard::CliState>> {
        // Only a Clis reply yields the list, which is moved out of the message; for other replies
        // the empty optional says that this was not the answer.
        if (auto* c = reply.get_if<proto::ServerMsg::Clis>()) return std::move(c->clis);
        return std::nullopt;
      });
  if (!list) return std::move(list).error();
  return output::write(clis_text(*list, times::now_ms()));
}

}  // namespace cli
