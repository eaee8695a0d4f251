#include "cli/hook.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/daemon/procs/procfs.h"
#include "core/client.h"
#include "core/frame.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace hook {
namespace {

using Json = nlohmann::ordered_json;

// Reads `fd` until its end, a read error or `limit` bytes.
std::string read_input(int fd, std::size_t limit) {
  std::string text;
  char buf[65536];
  while (text.size() < limit) {
    std::size_t want = std::min(sizeof(buf), limit - text.size());
    ssize_t got = ::read(fd, buf, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  return text;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Requires: `text` is valid UTF-8.
bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<int> parent_of(int pid) {
  std::optional<std::vector<std::string>> fields = procs::stat_fields(pid);
  if (!fields) return std::nullopt;
  std::optional<std::int64_t> parent = procs::stat_field(*fields, 4);
  if (!parent || *parent < 0 || *parent > INT32_MAX) return std::nullopt;
  return static_cast<int>(*parent);
}

// The agent waits for its hook, so delivery gets this long before the event
// goes to the spool.
constexpr std::chrono::seconds kDeliveryWindow{3};
constexpr std::chrono::milliseconds kRetryPause{100};
// A read on a connection waits at least this long, even at the deadline.
constexpr std::chrono::milliseconds kReadFloor{200};

void set_read_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A read waits for what is left of the delivery window, but never less than
// the floor.
std::chrono::milliseconds read_timeout(client::Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - client::Clock::now());
  return std::max(left, kReadFloor);
}

// The replies to a sent event, up to the Pong. None when the attempt failed
// in any way; what came with a failed attempt is forgotten, since the event
// will be offered again.
std::optional<Delivery> replies_on(client::Connection& connection) {
  std::optional<std::string> context;
  for (;;) {
    Result<std::optional<wire::Bytes>> payload = frame::read_frame(connection.fd());
    if (!payload || !*payload) return std::nullopt;
    Result<Reply> reply = read_reply(**payload);
    if (!reply) return std::nullopt;
    switch (reply->kind) {
      case Reply::Kind::Context: context = std::move(reply->text); break;
      case Reply::Kind::Pong: return Delivery{Delivery::Outcome::Delivered, std::move(context)};
      case Reply::Kind::Error: return std::nullopt;
      case Reply::Kind::Other: break;
    }
  }
}

// One attempt on an open connection: the event and a Ping, then the replies.
std::optional<Delivery> deliver_on(client::Connection& connection, const std::optional<wire::Bytes>& request,
                                   client::Deadline deadline) {
  set_read_timeout(connection.fd(), read_timeout(deadline));
  if (!request || !frame::write_all(connection.fd(), *request)) return std::nullopt;
  return replies_on(connection);
}

bool is_holder(int pid) {
  std::optional<std::vector<std::string>> args = procs::cmdline(pid);
  return args && args->size() >= 2 && (*args)[1] == "pty-hold";
}

}  // namespace

std::string_view source_name(Source source) { return source == Source::Codex ? "Codex" : "Claude"; }

std::optional<wire::Bytes> request_frames(const Event& event) {
  using proto::ClientMsg;
  wire::Writer hook;
  hook.index(ClientMsg::Alternatives::index_of<ClientMsg::HookEvent>);
  hook.id(event.session);
  hook.index(static_cast<std::uint32_t>(event.source == Source::Codex ? proto::AgentKind::Codex
                                                                      : proto::AgentKind::Claude));
  hook.text(event.text);
  wire::Writer ping;
  ping.index(ClientMsg::Alternatives::index_of<ClientMsg::Ping>);
  Result<wire::Bytes> frames = frame::frame_bytes(hook.out());
  Result<wire::Bytes> pinged = frame::frame_bytes(ping.out());
  if (!frames || !pinged) return std::nullopt;
  frames->insert(frames->end(), pinged->begin(), pinged->end());
  return std::move(*frames);
}

Result<Reply> read_reply(std::span<const std::uint8_t> payload) {
  using proto::ServerMsg;
  using Alternatives = ServerMsg::Alternatives;
  wire::Reader r(payload);
  const std::uint32_t at = r.index(Alternatives::count);
  Reply reply;
  if (r.failed()) return wire::error(*r.error());
  if (at == Alternatives::index_of<ServerMsg::HookContext>) {
    reply = {Reply::Kind::Context, r.text()};
  } else if (at == Alternatives::index_of<ServerMsg::Error>) {
    reply = {Reply::Kind::Error, r.text()};
  } else if (at == Alternatives::index_of<ServerMsg::Pong>) {
    reply.kind = Reply::Kind::Pong;
  } else {
    // The daemon sends a hook nothing else; what it does send still has to
    // be a message, as a reader of every message would find.
    Result<ServerMsg> whole = wire::decode<ServerMsg>(payload);
    if (!whole) return std::move(whole).error();
    return Reply{};
  }
  if (r.failed()) return wire::error(*r.error());
  return reply;
}

std::optional<Event> read_event(std::string_view agent, const std::vector<std::string>& args,
                                int input_fd) {
  const char* id_text = std::getenv("VORO_SESSION_ID");
  if (id_text == nullptr) return std::nullopt;
  std::optional<vorod::SessionKey> session = vorod::parse_session_key(id_text);
  if (!session) return std::nullopt;
  Event event{*session, Source::Claude, {}};
  if (agent == "codex") {
    // Codex's notify command gives the event as the last argument; its
    // lifecycle hooks give it on standard input, as Claude's do.
    event.source = Source::Codex;
    event.text = args.empty() ? read_input(input_fd, kInputLimit) : args.back();
  } else if (agent == "claude") {
    event.text = read_input(input_fd, kInputLimit);
  } else {
    return std::nullopt;
  }
  if (!utf8::valid(event.text) || is_blank(event.text)) return std::nullopt;
  return event;
}

Delivery send_to_daemon(const Event& event) {
  const client::Deadline deadline = client::Clock::now() + kDeliveryWindow;
  const std::optional<wire::Bytes> request = request_frames(event);
  // The first attempt sends the event behind the Hello when a daemon of this
  // protocol runs; in every other case it goes the usual way below.
  std::optional<client::Connection> sent;
  if (request) sent = client::open_sending(proto::ClientKind::Hook, *request, read_timeout(deadline));
  bool revival_settled = false;
  for (;;) {
    if (sent) {
      std::optional<Delivery> delivered = replies_on(*sent);
      sent.reset();
      if (delivered) return *delivered;
    } else if (Result<client::Connection> connection =
                   client::connect_current_until(proto::ClientKind::Hook, std::nullopt, deadline)) {
      if (std::optional<Delivery> delivered = deliver_on(*connection, request, deadline)) return *delivered;
    } else if (connection.error().code() == client::kVersionMismatch) {
      return {Delivery::Outcome::OtherVersion, std::nullopt};
    } else if (!revival_settled) {
      // Agents whose daemon died bring it back: their holders outlive it.
      Result<bool> revived = client::revive(deadline);
      revival_settled = !revived || *revived;
    }
    if (client::Clock::now() >= deadline) return {Delivery::Outcome::NoDaemon, std::nullopt};
    std::this_thread::sleep_for(kRetryPause);
  }
}

std::string spool_record(const Event& event, std::optional<int> holder) {
  Json record;
  record["source"] = source_name(event.source);
  record["payload"] = event.text;
  record["session"] = vorod::hyphenated(event.session);
  record["holder"] = holder ? Json(*holder) : Json(nullptr);
  return record.dump();
}

Spooled append_to_spool(const Event& event, std::optional<int> holder) {
  std::string line = spool_record(event, holder) + "\n";
  std::filesystem::path spool = paths::hooks_spool_path(vorod::hyphenated(event.session));
  (void)paths::create_folders(spool.parent_path());
  // The daemon's drain takes the same lock and removes the file while holding
  // it; a file found unlinked after locking is one the drain already took.
  for (int opens = 0; opens < 3; ++opens) {
    UniqueFd fd(paths::open_private_append(spool));
    if (!fd.valid()) return Spooled::Failed;
    int locked;
    do {
      locked = ::flock(fd.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return Spooled::Failed;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Spooled::Failed;
    if (st.st_nlink == 0) continue;
    if (static_cast<std::uint64_t>(st.st_size) >= kSpoolLimit) return Spooled::Full;
    return write_all(fd.get(), line) ? Spooled::Written : Spooled::Failed;
  }
  return Spooled::Failed;
}

std::optional<int> holder_pid(int pid) {
  std::optional<int> candidate = parent_of(pid);
  for (int step = 0; step < kHolderSearchDepth && candidate && *candidate > 1; ++step) {
    if (is_holder(*candidate)) return candidate;
    candidate = parent_of(*candidate);
  }
  return std::nullopt;
}

std::optional<std::string> context_line(std::string_view event_text, std::string_view context) {
  Json event = Json::parse(event_text.begin(), event_text.end(), nullptr, false);
  if (!event.is_object()) return std::nullopt;
  auto name = event.find("hook_event_name");
  if (name == event.end() || !name->is_string()) return std::nullopt;
  Json inner;
  inner["hookEventName"] = *name;
  inner["additionalContext"] = std::string(context);
  Json output;
  output["hookSpecificOutput"] = std::move(inner);
  return output.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

void print_context(std::string_view event_text, std::string_view context) {
  std::optional<std::string> line = context_line(event_text, context);
  if (!line) return;
  std::fwrite(line->data(), 1, line->size(), stdout);
  std::fflush(stdout);
}

Status run(const cli::Context&, const cmd::Hook& command) {
  std::optional<Event> event = read_event(command.agent, command.args, STDIN_FILENO);
  if (!event) return {};
  Delivery delivery = send_to_daemon(*event);
  if (delivery.outcome == Delivery::Outcome::Delivered) {
    if (delivery.context) print_context(event->text, *delivery.context);
    return {};
  }
  (void)append_to_spool(*event, holder_pid(::getpid()));
  return {};
}

}  // namespace hook
