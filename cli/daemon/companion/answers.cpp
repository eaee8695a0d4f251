// The phone requests the companion answers itself, from this machine's
// files and tables, straight on the phone's connection.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/daemon/companion/answers.h"
#include "cli/daemon/companion/session.h"
#include "cli/daemon/phones/registry.h"
#include "cli/daemon/runtime/detached.h"
#include "core/companion/logos.h"
#include "core/json.h"
#include "core/proto/codec.h"
#include "core/proto/ids.h"
#include "core/show/store.h"

namespace companion {
namespace {

using Json = nlohmann::ordered_json;

// A missing key and a value of another type both give the empty string, so callers handle one
// case.
std::string text_or_empty(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<proto::SessionId> session_of(const Json& message) {
  auto it = message.find("id");
  if (it == message.end() || !it->is_string()) return std::nullopt;
  return proto::SessionId::parse(it->get_ref<const std::string&>());
}

void answer_shows(PhoneSession& session, const Json& message) {
  std::optional<proto::SessionId> id = session_of(message);
  if (!id) return;
  Json list = Json::array();
  for (const show::Show& card : show::list_cards(id->text())) {
    Json one;
    // A card that cannot be encoded is left out; the list is still sent, even when it ends up
    // empty.
    if (proto::to_json(card, one)) list.push_back(std::move(one));
  }
  (void)send_json(*session.phone, Json{{"t", "shows"}, {"id", id->text()}, {"list", std::move(list)}});
}

void answer_brand(PhoneSession& session, const Json& message) {
  const std::string name = text_or_empty(message, "name");
  std::optional<agents::Logo> logo = agents::logo_svg(name);
  if (!logo) return;
  (void)send_json(*session.phone, Json{{"t", "brand"}, {"name", name}, {"svg", logo->dark}});
}

void answer_machines(PhoneSession& session) {
  // The thread may outlast this call and the session, so it holds its own share of the link.
  std::shared_ptr<PhoneLink> phone = session.phone;
  (void)vorod::start_detached("companion-fleet", [phone] { send_fleet(*phone); });
}

void answer_image(PhoneSession& session, const Json& message) {
  const std::string name = text_or_empty(message, "file");
  std::optional<std::string_view> type = picture_type(name);
  if (!type) return;
  std::optional<proto::SessionId> id = session_of(message);
  if (!id) return;
  std::optional<std::filesystem::path> path = show::file_path(id->text(), name);
  if (!path) return;
  const Json header{{"k", "image"}, {"id", id->text()}, {"file", name}, {"type", *type}};
  const std::string header_text = json::dump(header, json::Layout::Compact);
  // Header, 4 further bytes and picture must fit in kMaxPayload together: a 70-byte header leaves
  // the file kMaxPayload - 74 bytes. This test has to come first, since the unsigned subtraction
  // below would wrap to a huge limit for an oversized header.
  if (header_text.size() + 4 > kMaxPayload) return;
  std::optional<std::string> bytes = read_card_file(*path, kMaxPayload - 4 - header_text.size());
  if (!bytes) return;
  (void)session.phone->send_binary(
      header_text, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace

std::optional<std::string_view> picture_type(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Only what follows the last dot counts: "a.b.png" gives "png", a bare "png" is taken whole, and
  // "a.PNG" finds no type.
  const std::string_view ending = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (ending == "png") return "image/png";
  if (ending == "jpg") return "image/jpeg";
  if (ending == "gif") return "image/gif";
  if (ending == "webp") return "image/webp";
  return std::nullopt;
}

std::optional<std::string> read_card_file(const std::filesystem::path& path, std::size_t limit) {
  // Never through a link, and only a plain file: a card folder is the
  // agent's to write, and what it links to is not.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  // Asked of the open descriptor and not of the path, so type and size belong to the very file
  // read below even if the path is replaced meanwhile. O_NONBLOCK above keeps the open from
  // hanging on a named pipe before this test can turn it down.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  // read may return less than asked, so it repeats until the measured size is reached: 10 bytes
  // arriving as 6 and 4 take two rounds. An empty file skips the loop.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // failed, or the file shrank while read
    done += static_cast<std::size_t>(n);
  }
  char more;
  if (::read(fd.get(), &more, 1) > 0) return std::nullopt;  // grew past what was measured
  return bytes;
}

void send_fleet(PhoneLink& phone) {
  Json list = Json::array();
  for (Json& machine : phones::fleet_list()) list.push_back(std::move(machine));
  (void)send_json(phone, Json{{"t", "machines"}, {"list", std::move(list)}});
}

// True means the kind was one of those handled here, even when the answer was dropped in silence,
// as for an unknown picture type or a bad id. False leaves the message to the caller.
bool answer_own(PhoneSession& session, const Json& message) {
  if (!message.is_object()) return false;
  auto t = message.find("t");
  if (t == message.end() || !t->is_string()) return false;
  const std::string& kind = t->get_ref<const std::string&>();
  if (kind == "shows") {
    answer_shows(session, message);
  } else if (kind == "brand") {
    answer_brand(session, message);
  } else if (kind == "machines") {
    answer_machines(session);
  } else if (kind == "show-image") {
    answer_image(session, message);
  } else {
    return false;
  }
  return true;
}

}  // namespace companion
