// cli/host_unit.h: the text of the systemd user unit "voro.service" that
// `voro host up` writes. Pure text functions: nothing here touches a file.
//
// The unit runs `<stable link> daemon`, restarts it on failure and leaves the
// agents' own processes alone when it stops (KillMode=process). Environment
// lines carry the time zone for routines and a custom VORO_HOME; lines for
// other variables that the user added to an earlier unit are kept, in front of
// the ExecStart= line.
//
// Everything written into the unit is checked and quoted by systemd's rules,
// so no value can add a line, split a command or expand a specifier: control
// characters and invalid UTF-8 are refused, "%" is doubled, and a value with
// blanks, quotes or backslashes is double-quoted with "\\" and "\"" escaped.
// A program path must also be absolute and free of "$", which systemd would
// not take literally there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace host {

// The program as the first word of ExecStart=. Fails with "<path> cannot be
// written into the service unit" for a relative path or one holding a control
// character, invalid UTF-8 or "$".
Result<std::string> exec_word(const std::filesystem::path& program);
// "Environment=<name>=<value>", quoted as needed, without a line end. Fails
// like exec_word for a value holding a control character or invalid UTF-8.
Result<std::string> environment_line(std::string_view name, std::string_view value);

// What an earlier unit file passes on to the next one.
struct Earlier {
  std::optional<std::string> tz;  // the rest of its first "Environment=TZ=" line
  std::vector<std::string> kept;  // its Environment= lines for other variables
};
// Reads an earlier unit's text; lines may end in "\n" or "\r\n".
Earlier read_earlier(std::string_view unit);

// The relay a machine's node uses when it is not the build's default:
// VORO_RELAY and VORO_RELAY_FALLBACK as `host up` found them.
struct Relay {
  std::optional<std::string> relay;
  std::optional<std::string> fallback;
};

// The unit's text for `program` (the stable link), with the environment
// block for `tz`, `voro_home` and the relay when given, and the `kept` lines
// joined in front of ExecStart=.
Result<std::string> unit_text(const std::filesystem::path& program, const std::optional<std::string>& tz,
                              const std::optional<std::string>& voro_home,
                              const std::vector<std::string>& kept = {}, const Relay& relay = {});

}  // namespace host
