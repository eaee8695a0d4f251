#include "cli/phone.h"

#include <utility>

#include "cli/cli.h"
#include "cli/exchange.h"
#include "cli/grammar/commands.h"
#include "cli/output.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/qr.h"

namespace cli {

using proto::ClientMsg;
using proto::ServerMsg;

Result<PhonesAnswer> phones_request(client::Connection& connection, const ClientMsg& request) {
  return connection.request<PhonesAnswer>(request, [](ServerMsg& reply) -> std::optional<PhonesAnswer> {
    auto* phones = reply.get_if<ServerMsg::Phones>();
    if (phones == nullptr) return std::nullopt;
    return PhonesAnswer{std::move(phones->phones), std::move(phones->link), std::move(phones->error)};
  });
}

Result<std::string> phones_text(const PhonesAnswer& answer) {
  if (answer.error) return Error(*answer.error);
  std::string out;
  if (answer.link) {
    if (std::optional<std::string> code = qr::render(*answer.link)) out += *code + "\n";
    out += i18n::tr("Point your phone camera at the QR code, or open this on your phone: %{link}",
                    {{"link", *answer.link}}) +
           "\n";
    out += i18n::tr(
               "Valid for 15 minutes, single use. Once paired, the phone controls the agents on this computer "
               "and on the fleet machines.") +
           "\n";
  }
  if (answer.phones.empty()) out += i18n::tr("No phone paired.") + "\n";
  for (const proto::PhoneView& p : answer.phones) out += p.name + "  " + p.endpoint + "\n";
  return out;
}

Status phone(const std::filesystem::path& program, const std::optional<std::string>& action,
             const std::optional<std::string>& who) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<PhonesAnswer> answer = Error("");
  if (action) {
    if (*action != "remove" || !who) return Error(i18n::tr("usage: voro phone, or voro phone remove <name or key>"));
    Result<PhonesAnswer> paired = phones_request(*connection, ClientMsg::PairPhone{false});
    if (!paired) return std::move(paired).error();
    const proto::PhoneView* found = nullptr;
    for (const proto::PhoneView& p : paired->phones) {
      if (p.endpoint == *who || p.name == *who) {
        found = &p;
        break;
      }
    }
    if (found == nullptr) return Error(i18n::tr("no paired phone is named %{who}", {{"who", *who}}));
    answer = phones_request(*connection, ClientMsg::RemovePhone{found->endpoint});
  } else {
    answer = phones_request(*connection, ClientMsg::PairPhone{true});
  }
  if (!answer) return std::move(answer).error();
  Result<std::string> text = phones_text(*answer);
  if (!text) return std::move(text).error();
  return output::write(*text);
}

Status phone_command(const Context& context, const cmd::Phone& command) {
  return phone(context.program, command.action, command.who);
}

}  // namespace cli
