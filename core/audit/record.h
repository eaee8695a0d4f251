// core/audit/record.h: the one entry point of every recording feature. Texts
// are masked with the global secret index before they reach the file, and a
// failure is told only on standard error: recording never stops the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/audit/log.h"

namespace proto {
struct SessionInfo;
}
namespace vault {
struct SecretIndex;
}

namespace audit {

// A record of the session: now, `kind`, `text` trimmed and cut to 2000
// characters, the session's id, display name, agent label and project. The
// caller fills result, via, by and tool when it needs them.
Event event_for_session(const proto::SessionInfo& session, Kind kind, std::string_view text);

// Masks `what`, `result` and `agent`, then appends the record after the
// chain's last one under the process-wide audit lock. Lines about damaged
// files set aside, and a failure, go to standard error in the daemon's log
// form. Safe from any thread.
void record(Event event);

// Replaces every value of `index` in `text` by the mask; false when nothing
// matched.
bool mask_in_place(const vault::SecretIndex& index, std::string& text);

// Writes `message` to standard error in the daemon's log form, "[" Unix
// seconds "." milliseconds "] " message, in one write.
void log_line(std::string_view message);

// The login name that acts for the user: USER when it is set, else LOGNAME,
// read once per process; none when the chosen one is empty or neither is set.
const std::optional<std::string>& login_name();
// The person using this computer: USER when it is set and not empty, else
// LOGNAME when it is, read once per process; none when neither is.
const std::optional<std::string>& local_user();

// The channel word of a request, by the kind of client that sent it (none:
// an unknown connection). Stored as it stands in every language.
std::string_view via_word(std::optional<std::uint8_t> client_kind);

}  // namespace audit
