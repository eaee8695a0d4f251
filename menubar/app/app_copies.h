// menubar/app/app_copies.h: the running copies of the main desktop app
// (`voro-app`) of this home folder, which "Quit Voro" ends with the rest.
// A copy is a process of this user whose program is named `voro-app`
// (also one replaced on disk since it started) and whose VORO_HOME, or the
// default home when it has none, is this app's home folder; another home's
// app belongs to another daemon and is left alone.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

namespace mac {

// Whether a process with the program `exe` and environment `environ`
// (NUL-separated, as /proc/<pid>/environ gives it) is a copy of the app for
// the home folder `home`, the default home being `default_home`.
bool is_app_copy(std::string_view exe, std::string_view environ, const std::filesystem::path& home,
                 const std::filesystem::path& default_home);

// Asks every copy of the app but this process to end (SIGTERM), waits up to
// `grace` for them, then kills those left (SIGKILL). Each copy is held by a
// pidfd from the moment it is recognised, so a process id reused meanwhile
// is never signalled. Gives the number of copies found.
std::size_t end_app_copies(std::chrono::milliseconds grace);

}  // namespace mac
