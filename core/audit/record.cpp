/*
 * Fills records from a session and writes them in a fixed order: mask first, then take the
 * process's one chain state under a mutex, append, and print the notes the append left. Errors end
 * on standard error, so callers get no result to check. The user names come from the environment
 * once and are kept for the life of the process.
 */
#include "core/audit/record.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/proto/session.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"
#include "core/vault/index.h"

namespace audit {
bool mask_in_place(const vault::SecretIndex& index, std::string& text) {
  std::optional<std::string> masked = vault::mask(index, text);
  if (!masked) return false;
  text = std::move(*masked);
  return true;
}

void log_line(std::string_view message) {
  const std::uint64_t ms = times::now_ms();
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "[%llu.%03llu] ", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  std::string line = std::string(stamp) + std::string(message) + "\n";
  // The line is built whole beforehand so that threads do not mix their parts; the loop serves
  // short writes. 1,234,005 ms gives the stamp [1234.005].
  for (std::string_view rest = line; !rest.empty();) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(std::size_t(n));
  }
}

namespace {

std::mutex& audit_mutex() {
  static std::mutex mu;
  return mu;
}

// The daemon's home never changes; a test process that moves to another
// home starts that home's chain afresh.
State& audit_state() {
  // Callers hold audit_mutex for as long as they use the reference. A replaced State has no
  // `last`, which makes the next append search the new folder.
  static State state{dir()};
  if (state.folder != dir()) state = State{dir()};
  return state;
}

// With USER set but empty and LOGNAME "ana", this gives none, while read_local_user gives "ana".
std::optional<std::string> read_login_name() {
  const char* user = std::getenv("USER");
  const char* chosen = user != nullptr ? user : std::getenv("LOGNAME");
  if (chosen == nullptr || *chosen == '\0') return std::nullopt;
  return std::string(chosen);
}

std::optional<std::string> read_local_user() {
  for (const char* name : {"USER", "LOGNAME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

Event event_for_session(const proto::SessionInfo& session, Kind kind, std::string_view text) {
  Event event;
  event.at = times::now_ms();
  event.kind = kind;
  // Trimmed before the cut, so leading blanks use up none of the 2000.
  event.what = std::string(utf8::prefix(proto::trim(text), 2000));
  event.session = session.id.text();
  event.agent = session.display_name();
  event.cli = std::string(proto::label(session.agent.kind));
  event.project = session.project;
  return event;
}

void record(Event event) {
  // The shared pointer keeps this index alive while masking, which is done before the lock to hold
  // that for the append alone.
  std::shared_ptr<const vault::SecretIndex> index = vault::current_index();
  mask_in_place(*index, event.what);
  if (event.result) mask_in_place(*index, *event.result);
  if (event.agent) mask_in_place(*index, *event.agent);
  std::lock_guard lock(audit_mutex());
  State& state = audit_state();
  Status done = append(state, std::move(event));
  // Printed even when the append failed, then cleared so that the next record does not repeat
  // them.
  for (const std::string& note : state.notes) log_line(note);
  state.notes.clear();
  if (!done) log_line("could not write to the black box: " + done.error().text());
}

const std::optional<std::string>& login_name() {
  static const std::optional<std::string> name = read_login_name();
  return name;
}

const std::optional<std::string>& local_user() {
  static const std::optional<std::string> name = read_local_user();
  return name;
}

std::string_view via_word(std::optional<std::uint8_t> client_kind) {
  static constexpr std::string_view kWords[] = {"app",     "comando voro", "terminal", "outro agente",
                                                "celular", "notificação",  "painel"};
  // The table position is the client kind: 4 gives "celular", while 7 is past the end and falls
  // back like none.
  if (!client_kind || *client_kind >= std::size(kWords)) return "terminal";
  return kWords[*client_kind];
}

}  // namespace audit
