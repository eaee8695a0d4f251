// cli/phone.h: `voro phone`: pairs a phone with this computer (a QR code and
// a link valid 15 minutes, single use), lists the paired phones, and with
// `remove <name or key>` drops one here and from the fleet.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/client.h"
#include "core/proto/approvals.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"

namespace cmd {
struct Phone;
}  // namespace cmd

namespace cli {

struct Context;

// What the daemon answered about the phones.
struct PhonesAnswer {
  std::vector<proto::PhoneView> phones;
  std::optional<std::string> link;
  std::optional<std::string> error;
};

// Writes `request` and reads until the first Phones, skipping the rest: the
// daemon's Error sentence or "the daemon closed the connection" otherwise.
Result<PhonesAnswer> phones_request(client::Connection& connection, const proto::ClientMsg& request);

// The answer as printed: its error as the failure; else the QR code of the
// link (left out when it cannot be drawn), the link's two lines, and the
// phones one a line or "No phone paired.".
Result<std::string> phones_text(const PhonesAnswer& answer);

Status phone(const std::filesystem::path& program, const std::optional<std::string>& action,
             const std::optional<std::string>& who);

Status phone_command(const Context& context, const cmd::Phone& command);

}  // namespace cli
