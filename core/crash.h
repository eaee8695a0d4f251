// core/crash.h: crash reports. Every program calls crash::install first thing
// in its entry point; from then on each failure of any thread (an exception
// nobody catches, std::terminate, a failed assert, a fatal signal) writes one
// JSON report into paths::crashes_dir() before the usual failure output and
// the end of the process, which happen exactly as they would without it.
//
// A report is named "<at_ms>-<program>-<pid>.json" and holds, in this order:
// binary, message ("(no message)" when the failure carries no text), location
// ("file:line" when known, else null), thread ("main", the name given through
// this module, or null), backtrace, version, build, sha, channel, pid, at_ms.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace crash {

// Installs the report writer as the failure hook of the process, keeping the
// previous terminate handler and signal actions to run after each report.
// `program` ("voro", "voro-menubar") must live as long as the process.
// Requires: called once, before the program starts any thread.
void install(const char* program);

// What is known of one failure.
struct Failure {
  std::optional<std::string_view> message;   // none when the payload is no text
  std::optional<std::string_view> location;  // "file:line" when known
};

// Writes the report of a failure on the calling thread. When the folder or
// the file cannot be written, prints "<program>: could not save the panic
// report: <error>" on standard error instead; it never fails otherwise.
// Does nothing before install(). Does not end the process.
void write_report(const Failure& failure) noexcept;

// Names the calling thread in reports and for the system (ps, debuggers,
// which see at most its first 15 bytes).
void set_thread_name(std::string_view name);

// Starts a thread named `name` running `body`. An exception escaping `body`
// is reported with its what() as the message and then ends the process as
// any uncaught exception does (std::terminate).
std::thread spawn(std::string name, std::function<void()> body);
// Starts a detached thread as spawn() does, with a stack of `stack_bytes`
// (raised to the system's minimum when smaller). 0, or the error number
// that kept the thread from starting (`body` is then dropped).
int spawn_detached(std::string name, std::function<void()> body, std::size_t stack_bytes);

}  // namespace crash
