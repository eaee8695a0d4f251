// cli/daemon/show/show.h: the cards agents show the user. A built card is
// masked at once, its picture is stored or drawn beside it in the session's
// `shows/` folder, the card is saved there and the session's clients hear of
// it. The agent gets one line back: what was shown, or why not.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/show.h"
#include "core/result.h"
#include "core/show/args.h"

namespace proto {
struct SessionId;
}
namespace vorod {
struct DaemonState;
}

namespace show {

// Pictures are refused above this many bytes (12 MiB), as a file and as
// decoded data alike.
inline constexpr std::uint64_t kMaxImageBytes = 12ull * 1024 * 1024;

// What the agent is told; `is_error` becomes the tool result's "isError".
struct ShowAnswer {
  bool is_error = false;
  std::string text;
  bool operator==(const ShowAnswer&) const = default;
};

// Limits of the outside programs that draw; tests shorten them.
struct DrawLimits {
  std::chrono::milliseconds d2{std::chrono::seconds(40)};
  std::chrono::milliseconds helper{std::chrono::seconds(40)};
};

// Answers an agent's `voro_show` call: the card built from its arguments is
// shown for the calling session. Refused without a session, for a session
// that is gone, and with the builder's sentence for bad arguments; nothing is
// written then.
ShowAnswer handle_show_tool(vorod::DaemonState& state, const std::optional<proto::SessionId>& session,
                            const nlohmann::ordered_json& arguments, const DrawLimits& limits = {});

// Shows a card that the builder made for `session`, whose working folder
// `cwd` anchors a relative image path. Gives the card its id and time; the
// session may be gone (the card is still kept, without an activity entry).
ShowAnswer show_card(vorod::DaemonState& state, const proto::SessionId& session, const std::filesystem::path& cwd,
                     Show card, const ImageSource& source, const DrawLimits& limits = {});

// A picture drawn by the desktop helper: its size, or why not (`syntax` when
// the helper found a mistake in the diagram).
struct Drawn {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct RenderError {
  bool syntax = false;
  std::string message;
};
std::variant<Drawn, RenderError> render_diagram(std::string_view language, std::string_view source, bool dark,
                                                const std::filesystem::path& out, std::chrono::milliseconds limit);

struct Pictures {
  std::variant<Drawn, RenderError> light;
  std::optional<std::variant<Drawn, RenderError>> dark;  // when it was asked for
};
// The default-theme picture at `light` and, when `dark` is given, the dark
// one there, both drawn by one run of the helper (one browser) within
// `limit`; the dark one succeeds or fails by itself once the light one is
// drawn.
Pictures render_pictures(std::string_view language, std::string_view source, const std::filesystem::path& light,
                         const std::optional<std::filesystem::path>& dark, std::chrono::milliseconds limit);

// Draws a card's pictures: render_pictures within a card's limit.
using Render = std::function<Pictures(std::string_view language, std::string_view source,
                                      const std::filesystem::path& light,
                                      const std::optional<std::filesystem::path>& dark)>;
// The default-theme picture at folder/light_name and, for a Mermaid diagram
// (`language` exactly "mermaid"), the dark one at folder/dark_name.
Pictures draw_pictures(std::string_view language, std::string_view source, const std::filesystem::path& folder,
                       const std::string& light_name, const std::string& dark_name, const Render& render);

// The helper's output lines read: the last line that is JSON decides.
std::variant<Drawn, RenderError> read_render_answer(std::string_view output);
// The same for a run that also drew a dark picture, read from the answer's
// "also" list.
Pictures read_pictures_answer(std::string_view output, bool with_dark);

// Draws a diagram card into `folder`, filling its picture fields; a card
// that cannot be drawn now stays as code and the note says so. Fails with
// the agent's answer when the diagram is refused. Other cards: empty note.
Result<std::string> draw_diagram(const vorod::DaemonState& state, Show& card, const std::filesystem::path& folder,
                                 const DrawLimits& limits);

// Stores picture bytes as `<id>.<ext>` (an SVG drawn as `<id>.png`) and makes
// the card an image card; fails with the agent's answer.
Result<void> store_image(Show& card, const std::filesystem::path& folder, std::string_view bytes,
                         const DrawLimits& limits);

// `~/...` under the home folder, a relative path under `cwd`, else as given.
std::filesystem::path resolve_image_path(const std::filesystem::path& cwd, std::string_view path);
// The text after the first "base64,", or none when there is none.
std::optional<std::string_view> strip_data_prefix(std::string_view text);

}  // namespace show
