// desktop-helper/render.h: `voro-ai render`: one diagram (Mermaid source, or
// a finished SVG drawing) drawn by a headless web view into a PNG file at
// twice its size in points, answered with one "rendered" or "error" line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "desktop-helper/commands.h"
#include "desktop-helper/out.h"

namespace render {

// The library's path on its host; the version is fixed.
inline constexpr const char* kMermaidPath = "/npm/mermaid@12.1.0/dist/mermaid.min.js";
// The public host that serves it, and the sha384 of that file (the page
// refuses any other bytes).
inline constexpr const char* kMermaidHost = "https://cdn.jsdelivr.net";
inline constexpr const char* kMermaidIntegrity = "sha384-EbBpjO7rlR6eqZEcG7GaPpyk9H9WrMyPWX4d3KvPYltgt8Z8l0z6R56B1qP40pR4";
// The largest drawing taken, in points.
inline constexpr int kMaxWidth = 6000;
inline constexpr int kMaxHeight = 8000;

// One more picture of the same drawing, in another theme or colour.
struct Extra {
  std::string out;
  std::string theme = "default";
  std::string background = "#ffffff";
};
// At most this many extra pictures in one run.
inline constexpr std::size_t kMaxExtras = 3;

struct Request {
  std::string language = "mermaid";
  std::string source;
  std::string out;
  std::string theme = "default";        // "dark" or "default"
  std::string background = "#ffffff";   // a checked colour
  // "also": the same source drawn again by the same browser (the daemon's
  // light and dark pictures of a card), each answered in the "rendered"
  // line's "also" list by its size or its failure.
  std::vector<Extra> also;
};

// The request of one input line; none when it is no object or lacks a text
// "source" or "out", or when "also" holds an entry without a text "out" or
// more than kMaxExtras entries. Keys of another type count as absent.
std::optional<Request> parse(const helper::Json& line);
// "#rrggbb" in any case, else "#ffffff".
std::string colour(const std::string& given);
// The host the page and the library come from: VORO_AI_MERMAID_BASE when it
// is an https address or a plain http one on the loopback, else kMermaidHost;
// without a final "/".
std::string mermaid_base();
// The page: its style, the library's script for Mermaid, and for any other
// language the drawing itself inside the #d element.
std::string page(const Request& request, const std::string& base);

[[noreturn]] void run(const voro_ai::Args& args);

}  // namespace render
