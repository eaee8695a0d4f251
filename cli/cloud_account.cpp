/*
 * Signs in to and out of the cloud account and shows it, all through the daemon. Each command
 * opens a connection with its request already sent and then reads account records from it. Signing
 * in and out keep reading until a record shows the final state, while the account view decides on
 * the first record. Daemon errors and a closed connection end any of these waits with an error.
 */
#include "cli/cloud_account.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/exchange.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace cli {
namespace {

// Shorthand for looking a text up in the command line's own message table.
std::string tr(std::string_view english, std::initializer_list<i18n::Arg> args = {}) {
  return i18n::translate_in(i18n::cli_table, english, args);
}

// A label of the view, padded to 12 columns.
std::string label(std::string text) {
  while (text.size() < 12) text += ' ';
  // The width is counted in bytes: "Voro Cloud" has 10 and gets two spaces, and a text of 12 or
  // more is returned unpadded.
  return text;
}

// The next account record; other messages are dropped.
Result<cloud::CloudAccount> read_cloud_reply(client::Connection& connection) {
  // Leaves the loop on a failed read, on an empty message, which means the connection has closed,
  // on an error sent by the daemon, or on an account record.
  for (;;) {
    Result<std::optional<proto::ServerMsg>> read = connection.read();
    if (!read) return read.error();
    if (!*read) return Error(i18n::translate("the daemon closed the connection"));
    if (const auto* e = (*read)->get_if<proto::ServerMsg::Error>()) return Error(e->message);
    if (auto* c = (*read)->get_if<proto::ServerMsg::Cloud>()) return std::move(c->account);
  }
}

// Returns the connection still open, because the replies arrive on the one that carried the
// request.
Result<client::Connection> ask(const std::filesystem::path& program, const proto::ClientMsg& request) {
  Result<client::Connection> connected = connect(program);
  if (!connected) return connected.error();
  VORO_TRY_STATUS(connected->send(request));
  return connected;
}

}  // namespace

Status login(const std::filesystem::path& program) {
  std::optional<std::string> address;
  // A variable that is unset or blank leaves the address empty in the request.
  if (const char* env = std::getenv("VORO_CLOUD"); env != nullptr && !proto::trim(env).empty()) address = env;
  Result<client::Connection> connection = ask(program, proto::ClientMsg::CloudLogin{address});
  if (!connection) return connection.error();
  // The daemon may send several records while sign-in is in progress; the flag keeps the notice
  // from being printed for each.
  bool opened = false;
  for (;;) {
    Result<cloud::CloudAccount> got = read_cloud_reply(*connection);
    if (!got) return got.error();
    switch (got->state) {
      case cloud::CloudState::SigningIn:
        if (!opened) {
          opened = true;
          std::fprintf(stderr, "%s\n", tr("Opening the browser to sign in to Voro Cloud…").c_str());
          if (got->login_url)
            std::fprintf(stderr, "\x1b[2m%s\x1b[0m\n", tr("If it does not open, use: %{url}", {{"url", *got->login_url}}).c_str());
        }
        break;
      case cloud::CloudState::SignedIn:
        // Signed in, but with neither profile nor error yet: the break leaves only the switch, and
        // the loop waits for a record that has one of them.
        if (!got->me && !got->error) break;
        std::printf("%s\n", got->me ? tr("Signed in to Voro Cloud as %{email}.", {{"email", got->me->email}}).c_str()
                                    : tr("Signed in to Voro Cloud.").c_str());
        // Sign-in itself succeeded, so an error that comes with it goes to stderr and the command
        // still returns success.
        if (got->error) std::fprintf(stderr, "%s\n", got->error->c_str());
        return {};
      case cloud::CloudState::SignedOut:
      case cloud::CloudState::Expired: return Error(got->error.value_or(tr("sign-in was cancelled")));
    }
  }
}

Status logout(const std::filesystem::path& program) {
  Result<client::Connection> connection = ask(program, proto::ClientMsg::CloudLogout{});
  if (!connection) return connection.error();
  for (;;) {
    Result<cloud::CloudAccount> got = read_cloud_reply(*connection);
    if (!got) return got.error();
    // Records that still show an earlier state are skipped; success is reported only once the
    // daemon itself says signed out.
    if (got->state != cloud::CloudState::SignedOut) continue;
    std::printf("%s\n", tr("This machine signed out of Voro Cloud.").c_str());
    return {};
  }
}

std::string account_text(const cloud::CloudAccount& a, std::uint64_t now) {
  std::string out = label("Voro Cloud") + a.base.value_or("") + "\n";
  if (a.me) out += label(tr("Account")) + a.me->email + "\n";
  if (a.devices.empty()) return out;
  out += "\n" + tr("Devices") + "\n";
  for (const auth::Device& d : a.devices) {
    // A negative time is taken as 0 before the cast, since -1 as an unsigned number would lie far
    // in the future.
    const std::uint64_t seen = d.last_seen_at < 0 ? 0 : static_cast<std::uint64_t>(d.last_seen_at);
    out += "  " + d.name + " · " + cloud::device_kind_label(d.kind) + " · " +
           (d.current ? tr("this Mac") : tr("seen %{ago}", {{"ago", times::ago(seen, now)}})) + "\n";
  }
  return out;
}

Status account(const std::filesystem::path& program) {
  Result<client::Connection> connection = ask(program, proto::ClientMsg::GetCloudAccount{true});
  if (!connection) return connection.error();
  Result<cloud::CloudAccount> got = read_cloud_reply(*connection);
  if (!got) return got.error();
  // Signed out and signing in are valid answers and return success with a message; an expired
  // session is an error. Only the signed-in state goes on to the account view.
  switch (got->state) {
    case cloud::CloudState::SignedOut:
      std::printf("%s\n", tr("This Mac is not signed in to Voro Cloud. Sign in with `voro login`.").c_str());
      return {};
    case cloud::CloudState::SigningIn: std::printf("%s\n", tr("Sign-in in progress in the browser.").c_str()); return {};
    case cloud::CloudState::Expired:
      return Error(got->error.value_or(tr("the session ended; sign in again with `voro login`")));
    case cloud::CloudState::SignedIn: break;
  }
  // Checked before anything is printed, so a failed account query leaves no partial view on
  // stdout.
  if (got->error) return Error(*got->error);
  std::fputs(account_text(*got, times::now_ms()).c_str(), stdout);
  return {};
}

}  // namespace cli
