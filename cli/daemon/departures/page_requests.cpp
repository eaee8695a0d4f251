#include "cli/daemon/departures/page_requests.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/companion/frames.h"

namespace departures {
namespace {

// The sound a text frame asks for, or none when it asks for nothing known.
const Sound* requested(const companion::Frame& frame, const std::vector<Sound>& sounds, std::string& name) {
  const nlohmann::json value = nlohmann::json::parse(frame.payload.begin(), frame.payload.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return nullptr;
  auto t = value.find("t");
  if (t == value.end() || !t->is_string() || t->get_ref<const std::string&>() != "sound") return nullptr;
  auto n = value.find("name");
  if (n == value.end() || !n->is_string()) return nullptr;
  name = n->get<std::string>();
  auto found = std::find_if(sounds.begin(), sounds.end(), [&](const Sound& s) { return s.name == name; });
  return found == sounds.end() ? nullptr : &*found;
}

}  // namespace

void page_requests(UniqueFd socket, std::shared_ptr<companion::SharedWriter> writer,
                   std::shared_ptr<Channel<BoardEvent>> events, const std::vector<Sound>& sounds) {
  for (;;) {
    Result<std::optional<companion::Frame>> frame = companion::read_frame(socket.get());
    // The end of the stream, a failed read and a binary frame all end the
    // page alike, without a log line.
    if (!frame || !*frame || (*frame)->kind == 1) break;
    std::string name;
    const Sound* sound = requested(**frame, sounds, name);
    if (sound == nullptr) continue;
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    header["k"] = "sound";
    header["name"] = name;
    // A broken connection shows up on the next read.
    (void)companion::send_with_bytes(*writer, header.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                                     sound->bytes);
  }
  if (events) (void)events->send(BoardEvent::PageClosed);
  events.reset();
  writer.reset();
  socket.reset();
}

}  // namespace departures
