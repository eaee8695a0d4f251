#include "cli/daemon/session/session.h"

#include "core/memory/fingerprint.h"

#include <algorithm>

#include "cli/daemon/recording/secret_mask.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/activity.h"
#include "cli/daemon/session/session_files.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"
#include "core/vault/index.h"

namespace vorod {
namespace {

term::Terminal::Options screen_options(const proto::SessionInfo& info) {
  term::Terminal::Options options;
  options.columns = std::max<int>(info.cols, 2);
  options.rows = std::max<int>(info.rows, 1);
  options.scrollback = kScrollback;
  return options;
}

template <class T>
void keep_last(std::deque<T>& ring, std::size_t limit) {
  while (ring.size() > limit) ring.pop_front();
}

// The bytes of a paste: bracketed where the program asked for it (an ESC
// inside would end the bracket early), else with line feeds as Enter keys.
std::string paste_bytes(std::string_view text, bool bracketed) {
  std::string out;
  if (bracketed) {
    out = "\x1b[200~";
    for (char c : text) {
      if (c != '\x1b') out.push_back(c);
    }
    out += "\x1b[201~";
    return out;
  }
  out.assign(text);
  std::replace(out.begin(), out.end(), '\n', '\r');
  return out;
}

constexpr std::uint64_t kPastePause = 6000;

}  // namespace

SessionCore::SessionCore(proto::SessionInfo saved) : info(std::move(saved)), terminal(screen_options(info)) {
  // A turn awaited by the daemon that saved the session is no longer
  // watched for: a wait must not hang on it.
  info.sends_taken = info.sends;
  terminal.set_event_sink([this](term::Event&& e) { events.push_back(std::move(e)); });
  hooks = launch::kind_row(info.agent.kind).hooks;
}

void SessionCore::set_permission(permission::Request request) {
  request.sentence = vault::mask_known_secrets(request.sentence);
  if (request.subject) request.subject = vault::mask_known_secrets(*request.subject);
  // A command's rule quotes the command's first words, which may hold a value.
  if (request.rule) request.rule = vault::mask_known_secrets(*request.rule);
  info.attention = request.sentence;
  info.permission = std::move(request);
}

bool SessionCore::paste(std::string_view text) {
  if (!link) return false;
  link->send({holder::TerminalInput::Kind::Submit, paste_bytes(text, terminal.modes().bracketed_paste)});
  pasted_at = times::now_ms();
  ++info.sends;
  return true;
}

bool SessionCore::send_input(std::string_view text) {
  if (info.status != proto::Status::Idle || screen_prompt) return false;
  std::uint64_t now = times::now_ms();
  if (pasted_at && now < *pasted_at + kPastePause) {
    if (!pending_since) pending_since = now;
    // The caller queues the text; the ticker types it once the pause is over.
    pending_delivery = std::max(pending_delivery.value_or(0), *pasted_at + kPastePause);
    return false;
  }
  note_typed(text, kTypedByVoro);
  if (!paste(text)) return false;
  pending_since.reset();
  return true;
}

void SessionCore::note_typed(std::string_view text, std::uint8_t source, std::optional<proto::Typist> origin) {
  typed.push_back(
      {memory::fingerprint(text), memory::fingerprint(vault::mask_known_secrets(text)), source, std::move(origin)});
  keep_last(typed, kTypedLimit);
}

void SessionCore::resize(std::uint16_t cols, std::uint16_t rows) {
  if (link) (void)link->resize(cols, rows);
  if (cols != terminal.columns() || rows != terminal.rows()) {
    terminal.resize(cols, rows);
    info.cols = static_cast<std::uint16_t>(terminal.columns());
    info.rows = static_cast<std::uint16_t>(terminal.rows());
  }
  if (recording) recording->resized(cols, rows);
}

Session::Session(proto::SessionInfo info, std::string_view saved_output, std::vector<proto::ActivityEntry> activity,
                 std::vector<std::pair<std::uint64_t, proto::Status>> status_history)
    : id_(info.id), core_(std::move(info)) {
  if (!saved_output.empty()) {
    core_.terminal.feed(saved_output);
    // What the replay rang or asked belongs to the past.
    core_.events.clear();
  }
  core_.activity.assign(std::make_move_iterator(activity.begin()), std::make_move_iterator(activity.end()));
  keep_last(core_.activity, kActivityLimit);
  core_.status_history.assign(status_history.begin(), status_history.end());
  keep_last(core_.status_history, kStatusHistoryLimit);
}

proto::SessionInfo Session::info() const {
  std::lock_guard<std::mutex> lock(mu_);
  return core_.info;
}

std::vector<proto::ActivityEntry> Session::activity() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {core_.activity.begin(), core_.activity.end()};
}

void broadcast_session(DaemonState& state, const proto::SessionInfo& info) {
  broadcast(state, proto::ServerMsg::Changed{info}, false);
}

// Declared with the session map (state.h); here, where a session's id is known.
void insert_session(DaemonState& state, SessionHandle session) {
  std::lock_guard<std::mutex> lock(state.sessions_mu);
  state.sessions[session->id()] = std::move(session);
}

}  // namespace vorod
