// cli/daemon/departures/page_requests.h: what the departures board's page on
// a phone sends back over the companion link. The board starts the loop on
// its own "panel-page" thread for each phone it serves; the loop answers the
// page's requests for the board's sounds with the sound's bytes and tells
// the board when the page's stream ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/unique_fd.h"

namespace companion {
class SharedWriter;
}  // namespace companion

namespace departures {

// What the loop reports to the board.
enum class BoardEvent { PageClosed };

// One of the board's sounds: its name and the bytes of its file.
struct Sound {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Reads the page's frames from `socket` until its stream ends, a read fails
// or the page sends a binary (kind 1) frame. A text frame {"t": "sound",
// "name": N} naming one of `sounds` (exact bytes) is answered through
// `writer` with one kind-1 frame whose header is {"k":"sound","name":N} and
// whose bytes are the sound's; every other frame is passed over. At the end
// it sends PageClosed on `events` (dropped when the board has gone), lets go
// of `writer` and `events`, and closes `socket`.
void page_requests(UniqueFd socket, std::shared_ptr<companion::SharedWriter> writer,
                   std::shared_ptr<Channel<BoardEvent>> events, const std::vector<Sound>& sounds);

}  // namespace departures
