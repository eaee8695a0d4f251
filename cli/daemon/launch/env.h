// cli/daemon/launch/env.h: the login environment. A client starts the daemon with an
// almost empty environment, yet the agents and tools the daemon starts must
// find what the user's own terminal finds. So once, at start-up, the daemon
// asks the user's login shell for the environment of an interactive login,
// cleans it, completes its PATH and keeps it for its whole life; every program
// it starts for the user takes its environment from it.
//
// Two lines go to standard error without the daemon's time stamp:
// "[env] login shell capture failed, using daemon environment" and
// "[env] captured <n> vars in <elapsed>".
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proto {
enum class AgentKind : std::uint8_t;  // core/proto/session_parts.h
}

namespace env {

// Name -> value, sorted by name.
using LoginEnv = std::map<std::string, std::string>;

// The daemon's SHELL when set, valid text and not empty; else "/bin/bash".
std::string login_shell();
// Whether the test switch VORO_IT_PATH_ONLY=1 counts: only outside the
// default home folder.
bool it_path_only();

// Runs the login shell (at most 8 s, killed after that) and builds the login
// environment: the shell's variables, or the daemon's own when the capture
// fails; without terminal and session variables; with the identity variables
// (HOME, USER, ...) the daemon knows; a completed PATH and a locale. Never
// fails. Runs outside programs through runner::run.
LoginEnv capture_login_env();

// The agent kinds the user can start, in the order the app lists them:
// Claude, Codex, Antigravity, OpenCode, Amp, Cursor, Grok, Muse, then Shell
// and Custom, which are always there. Another kind is listed when its program
// is on the login environment's PATH.
std::vector<proto::AgentKind> installed_agents(const LoginEnv& login);

// The steps of the capture, each on its own for tests.
//
// The variables of the shell's output after the marker, or none when the
// marker is missing or no variable follows it.
std::optional<LoginEnv> parse_capture(std::string_view output);
// Drops the terminal's and voro's own session variables.
void remove_session_vars(LoginEnv& vars);
// Adds each identity variable the map lacks from the daemon's environment.
void restore_identity(LoginEnv& vars);
// Appends the usual program folders that exist and are missing, and puts
// <home folder>/clis/bin first.
void complete_path(LoginEnv& vars);
// Sets LANG when neither LANG nor LC_ALL is set: from the system's locale
// setting where there is one, else "en_US.UTF-8".
void set_locale(LoginEnv& vars);
// A time span the way the log line writes it: "1.5s", "12.043ms", "800µs".
std::string elapsed_text(std::chrono::nanoseconds span);

}  // namespace env
