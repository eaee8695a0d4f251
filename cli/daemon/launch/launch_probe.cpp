// Cursor's CLI resumes a chat only by an id it made itself, so a new Cursor
// session asks it for one before the start.
#include <cctype>

#include "cli/daemon/launch/launch.h"
#include "cli/daemon/runtime/log.h"
#include "core/procs.h"
#include "core/proto/ids.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace launch {
namespace {

using namespace std::chrono_literals;

// 32 hex digits and 4 hyphens.
constexpr std::size_t kUuidLength = 36;

// The cast matters: isxdigit is undefined for a negative char, which a non-ASCII byte may be.
bool uuid_char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Splits the output into unbroken runs of hex digits and hyphens and returns the first that is a
// whole UUID, in lower case. In "id: <uuid>" the "d" is a run of its own, of length 1, and is
// passed over. A UUID with further hex digits attached makes a longer run and is rejected, not cut
// down.
std::optional<std::string> first_uuid(std::string_view output) {
  std::size_t at = 0;
  while (at < output.size()) {
    if (!uuid_char(output[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < output.size() && uuid_char(output[end])) ++end;
    std::string_view run = output.substr(at, end - at);
    if (run.size() == kUuidLength && proto::Uuid::parse(run)) return lower(run);
    at = end;
  }
  return std::nullopt;
}

// Any failure is logged and gives none, so the caller needs no error path.
std::optional<std::string> cursor_chat_id(const std::string& program, const std::filesystem::path& folder,
                                          const env::LoginEnv& login) {
  runner::Command probe{program, {"create-chat"}};
  probe.cwd = folder;
  probe.env = runner::Env(login.begin(), login.end());
  // The log line for a timeout below spells out this limit; change both together.
  probe.timeout = 10s;
  probe.poll_every = 50ms;
  Result<runner::Finished> done = runner::run(probe);
  if (!done) {
    vorod::log("cursor-agent create-chat did not start: " + done.error().text());
    return std::nullopt;
  }
  if (done->timed_out) {
    vorod::log("cursor-agent create-chat ran past 10 s; the agent starts without being resumable");
    return std::nullopt;
  }
  std::string output = text::lossy_utf8(done->out);
  std::optional<std::string> id = first_uuid(output);
  if (!id) {
    // Caps what a chatty or broken CLI can put into the log.
    std::string_view tail = utf8::prefix(proto::trim(output), 200);
    vorod::log("cursor-agent create-chat returned no id: " + std::string(tail));
  }
  return id;
}

}  // namespace launch
