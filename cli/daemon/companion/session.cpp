#include "cli/daemon/companion/session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "cli/daemon/push/announce.h"
#include "cli/daemon/companion/link.h"
#include "cli/daemon/companion/records.h"
#include "cli/daemon/push/store.h"
#include "cli/daemon/runtime/detached.h"
#include "core/base64.h"
#include "core/client.h"
#include "core/frame.h"
#include "core/graphics/strip.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace companion {
namespace {

using Json = nlohmann::ordered_json;
using proto::ServerMsg;

std::atomic<std::uint64_t> next_number{1};

// The session's side of its daemon connection: only the session writes
// requests, under the lock, and shuts it at the end.
struct DaemonWriter {
  std::mutex mu;
  UniqueFd fd;  // guarded by mu
};

Result<UniqueFd> duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return Error(std::strerror(errno));
  return UniqueFd(copy);
}

// A terminal's output without its inline pictures, for the phone.
std::string stripped(std::unordered_map<proto::SessionId, graphics::StreamCarry>& carries, const proto::SessionId& id,
                     const wire::Bytes& data) {
  graphics::StreamCarry& carry = carries.try_emplace(id, graphics::StreamCarry{{}, false}).first->second;
  return graphics::strip_inline_images(carry,
                                       std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))
      .text;
}

// The phone's "output" record, written out directly: a busy terminal sends
// its output by the megabyte, and neither the id nor the Base64 has a
// character to escape, where the JSON writer would look at each one. The
// same text as the compact dump of event_json's record.
bool send_output(PhoneLink& phone, const proto::SessionId& id, std::string_view bytes) {
  const std::string head = R"({"t":"output","id":")" + id.text() + R"(","data":")";
  std::string data(base64::encoded_size(bytes.size()), '\0');
  base64::encode_into(bytes, data.data());
  const std::string_view parts[] = {head, data, "\"}"};
  return phone.write_frame(0, parts).ok();
}

// Tells the phone the daemon's language before `record` when it changed
// since it was last told: inside a session list, else as a record of its
// own first. False when the phone could not be written.
bool tell_language(PhoneLink& phone, std::optional<std::string>& last, Json* record) {
  const std::string language = phone_language();
  if (language == last) return true;
  if (record != nullptr && record->is_object() && record->value("t", Json()) == "sessions") {
    (*record)["lang"] = language;
  } else if (!send_json(phone, Json{{"t", "lang"}, {"lang", language}})) {
    return false;
  }
  last = language;
  return true;
}

}  // namespace

bool send_json(PhoneLink& phone, const Json& value) { return phone.send_text(json::dump(value, json::Layout::Compact)); }

std::string phone_language() { return std::string(i18n::code(i18n::current())); }

void relay(std::shared_ptr<PhoneLink> phone, UniqueFd daemon) {
  std::unordered_map<proto::SessionId, graphics::StreamCarry> carries;
  std::optional<std::string> last_language;
  for (;;) {
    Result<std::optional<ServerMsg>> got = frame::read_message<ServerMsg>(daemon.get());
    if (!got || !*got) break;
    ServerMsg& msg = **got;
    if (auto* snapshot = msg.get_if<ServerMsg::Snapshot>()) {
      const std::string text = stripped(carries, snapshot->id, snapshot->data);
      snapshot->data.assign(text.begin(), text.end());
      carries.erase(snapshot->id);
    } else if (auto* output = msg.get_if<ServerMsg::Output>()) {
      const std::string text = stripped(carries, output->id, output->data);
      if (!tell_language(*phone, last_language, nullptr) || !send_output(*phone, output->id, text)) break;
      continue;
    } else if (auto* frame = msg.get_if<ServerMsg::LiveFrame>()) {
      if (auto* browser = frame->target.get_if<proto::LiveTarget::Browser>()) {
        const Json header = frame_header(browser->id, frame->seq, frame->width, frame->height, frame->css_width,
                                         frame->css_height);
        if (!phone->send_binary(json::dump(header, json::Layout::Compact), frame->jpeg)) break;
        continue;
      }
    }
    std::optional<Json> record = event_json(std::move(msg));
    if (!record) continue;
    if (!tell_language(*phone, last_language, &*record) || !send_json(*phone, *record)) break;
  }
  phone->shutdown();
}

Status serve_phone(UniqueFd fd, std::shared_ptr<PhoneLink> phone, std::string endpoint) {
  Result<client::Connection> connection = client::Connection::open(proto::ClientKind::Phone);
  if (!connection) return std::move(connection).error();
  Result<UniqueFd> reading = duplicate(connection->fd());
  if (!reading) return std::move(reading).error();
  auto daemon = std::make_shared<DaemonWriter>();
  Result<UniqueFd> writing = duplicate(connection->fd());
  if (!writing) return std::move(writing).error();
  daemon->fd = std::move(*writing);
  VORO_TRY_STATUS(frame::write_message(daemon->fd.get(), proto::ClientMsg{proto::ClientMsg::ListSessions{}}));
  auto relayed = std::make_shared<UniqueFd>(std::move(*reading));
  VORO_TRY_STATUS(vorod::start_detached("companion-daemon",
                                        [phone, relayed] { relay(phone, std::move(*relayed)); }));
  PhoneSession session{phone, std::move(endpoint), next_number.fetch_add(1)};
  (void)vorod::start_detached("companion-push", [phone] { push::announce_key(*phone); });
  for (;;) {
    Result<std::optional<Json>> message = read_message(fd.get());
    if (!message || !*message) break;
    for (const proto::ClientMsg& request : dispatch(session, **message)) {
      std::lock_guard<std::mutex> lock(daemon->mu);
      (void)frame::write_message(daemon->fd.get(), request);
    }
  }
  push::forget_connection(session.number);
  {
    std::lock_guard<std::mutex> lock(daemon->mu);
    (void)::shutdown(daemon->fd.get(), SHUT_RDWR);
  }
  return {};
}

}  // namespace companion
