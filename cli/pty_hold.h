// cli/pty_hold.h: the terminal holder, `voro-holder pty-hold` (a program of
// its own beside voro; `voro pty-hold` where that one is missing). A small
// process that owns one pseudo-terminal and the program in it (an agent CLI,
// a dev server) so that the program outlives any daemon. It reads its Spec on standard
// input, starts the program, answers one line, then hands every daemon of this
// user that connects to its socket a duplicate of the terminal's master side.
// When the program ends it writes exit.json and tail.bin and exits.
//
// Formats (all integers little-endian):
//   Spec          one JSON object on standard input, the nine keys below, each
//                 required, none twice, and the optional "await_daemon" and
//                 "record" (a string of at most kRecordLimit bytes); other
//                 keys are ignored.
//   answer line   {"Ok":null} or {"Err":"<message: cause: ...>"} and "\n".
//   header        32 bytes sent with the master descriptor (SCM_RIGHTS):
//                 "VOROPTY1", version u32 = 2, program pid u32, 16 id bytes.
//                 Version 1 holders (older builds) read no requests; the
//                 rest of their header is the same.
//   record ask    the byte 'r' from the current daemon (version 2 on).
//   record answer "REC1", the length as u32 and the Spec's "record" bytes
//                 (length 0 when it had none). Every other byte a daemon
//                 sends is read and dropped.
//   exit notice   "EXIT" and the exit code as i32, sent to the current daemon.
//   exit.json     {"code":<i32, -1 when unknown>,"at":<unix ms>}
//   tail.bin      output still unread after the end (1 byte to about 4 MiB).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/holder/holder_socket.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace pty_hold {

struct Spec {
  std::string id;  // the session's or service's UUID text
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;  // the whole environment
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::string socket;  // paths::pty_socket(id)
  std::string dir;     // receives exit.json and tail.bin
  // The starter connects right after the answer: the program's end waits
  // until a daemon has had the terminal, so that a program ending at once
  // still reaches its session instead of leaving no socket to connect to.
  bool await_daemon = false;
  // The session's record as the daemon keeps it in the session's folder,
  // held in memory for the program's whole life and handed back on request:
  // a start on a full disk finds no room for the file, and a later daemon
  // would know the session only by its program. Empty: none.
  std::string record;
};

// The Spec in the daemon's form: keys in the order above, compact, env keys
// sorted.
std::string spec_json(const Spec& spec);
// Reads a Spec. Fails on bad JSON, a missing or repeated key, a value of the
// wrong type, a size outside 0..65535 or an id that is not a UUID.
Result<Spec> parse_spec(std::string_view text);

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::string_view kMagic = "VOROPTY1";
inline constexpr std::size_t kNoticeSize = 8;
inline constexpr std::uint32_t kHeaderVersion = 2;
// The first header version whose holders answer the record ask.
inline constexpr std::uint32_t kRecordVersion = 2;
inline constexpr char kRecordAsk = 'r';
inline constexpr std::string_view kRecordMagic = "REC1";
inline constexpr std::size_t kRecordLimit = 64 * 1024;
// Output kept in tail.bin stops once this much is collected.
inline constexpr std::size_t kTailLimit = 4 * 1024 * 1024;

struct Header {
  std::array<std::uint8_t, kHeaderSize> bytes{};

  static Header make(std::uint32_t pid, const proto::SessionId& id);
  bool magic_ok() const;
  std::uint32_t version() const;
  std::uint32_t pid() const;
  proto::SessionId id() const;
};

// The receiving half of the hand-over: one recvmsg for the header and its
// descriptor (every descriptor received is close-on-exec; the first is kept,
// any others closed), then plain reads until 32 bytes are in. End of file
// before that, or an error (a read time limit included), fails. The
// descriptor is invalid when none came.
struct Received {
  Header header;
  holder::UniqueFd terminal;
};
Result<Received> recv_header(int connection);

// The record answer for `record`: magic, length and bytes.
std::string record_answer(std::string_view record);

// Writes `bytes` to <dir>/.<name>.tmp and renames it to <dir>/<name>;
// failures are ignored.
void write_file(const std::filesystem::path& dir, std::string_view name, std::string_view bytes);

// The exit.json text for `code` at `at_ms`.
std::string exit_json(std::int32_t code, std::uint64_t at_ms);

// The whole holder: exit status 0 after the program ended and was recorded,
// 1 when starting failed (the error on standard error). Arguments are
// ignored. Must run in a process of its own: it becomes a session leader,
// replaces its standard input and output and exits when the program ends.
int main(int argc, char** argv);

}  // namespace pty_hold
