// desktop-helper/live_api.h: the wire format of the live voice service: its
// constants, the client events the helper sends, the server events it
// understands, and the splitter that cuts long context texts into pieces the
// service accepts. Pure data work.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop-helper/out.h"

namespace live_api {

// The service's WebSocket address (wss, the API host, /v1/live/sessions).
inline constexpr const char* kUrl = "wss://api.openai.com/v1/live/sessions";
inline constexpr const char* kModel = "gpt-live-1";
// 960 samples of 16-bit mono PCM at 24 kHz: 40 ms.
inline constexpr std::size_t kChunkBytes = 1920;
inline constexpr std::size_t kContentLimit = 1500;

helper::Json start(const std::optional<std::string>& instructions, const std::optional<std::string>& voice);
// {"type","event_id","delegation_id" (null when none),"content"}.
helper::Json context(const std::string& type, const std::optional<std::string>& delegation, const std::string& content,
                     const std::string& event_id);
// Pieces of at most `limit` user-perceived characters, cut at the best
// natural break in the window's second half; a blank text gives none.
std::vector<std::string> split(const std::string& text, std::size_t limit = kContentLimit);

}  // namespace live_api

namespace server_event {

struct Audio {
  std::string bytes;
  bool operator==(const Audio&) const = default;
};
struct Transcript {
  bool mine = false;  // the user's speech
  std::string text;
  std::optional<std::int64_t> ms;
  bool operator==(const Transcript&) const = default;
};
struct Delegation {
  std::string id;
  bool operator==(const Delegation&) const = default;
};
struct Usage {
  double seconds = 0;
  bool operator==(const Usage&) const = default;
};
struct Closed {
  std::optional<std::string> reason;
  std::optional<double> seconds;
  bool operator==(const Closed&) const = default;
};
struct Error {
  std::string message;
  std::optional<std::string> code;
  bool operator==(const Error&) const = default;
};
struct Other {
  std::string type;
  bool operator==(const Other&) const = default;
};
struct Started {
  bool operator==(const Started&) const = default;
};

using Event = std::variant<Audio, Transcript, Delegation, Usage, Closed, Error, Other, Started>;

// The event of one message's text; none when it is unreadable.
std::optional<Event> parse(std::string_view text);

}  // namespace server_event
