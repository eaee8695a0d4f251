// core/graphics/graphics.h: the images programs print into their terminal
// with the kitty graphics protocol or iTerm2's inline files. One
// GraphicsState per session takes the image sequences out of the output,
// keeps the images by content key and hands the reader text, images to
// place, replies for the program and deletions, in stream order. Also the
// other half of the image stream: placeholders that anchor an image in
// screen cells, and the splitter that takes image sequences out of a
// client's stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/graphics/image.h"

namespace graphics {

using SharedBytes = std::shared_ptr<const std::string>;

// Where and how an image is drawn.
struct Placement {
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
  bool show = false;
  bool move_cursor = true;

  friend bool operator==(const Placement&, const Placement&) = default;
};

// Text for the terminal. A run of the bytes given to `feed` is not copied:
// the event then points into them and is valid only while they are.
struct TextEvent {
  std::string held;
  std::string_view borrowed;
  std::string_view bytes() const { return borrowed.empty() ? std::string_view(held) : borrowed; }
};
struct ImageEvent {
  std::string key;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SharedBytes data;
  ImageEncoding encoding;
  Placement placement;
};
struct ReplyEvent {
  std::string bytes;
};
struct DeleteEvent {
  std::vector<std::string> keys;
};
using GraphicsEvent = std::variant<TextEvent, ImageEvent, ReplyEvent, DeleteEvent>;

struct StoredImage {
  ImageEncoding encoding;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SharedBytes data;
};

// A kitty command's control keys: one key byte to its value text.
using ControlKeys = std::unordered_map<char, std::string>;

enum class ScanMode : std::uint8_t { Ground, Escape, ApcStart, OscPrefix, Body, BodyEscape, Discard, DiscardEscape };
enum class SequenceKind : std::uint8_t { Graphics, Iterm, Private };

// Each chunk is decoded as it comes: printers pad every chunk's Base64 on
// its own, which read as one text would shift the bits after the first pad.
struct KittyTransfer {
  ControlKeys keys;
  std::optional<std::string> data;  // none once a chunk failed to decode
  std::size_t received = 0;         // Base64 bytes so far
};
struct MultipartFile {
  std::string arguments;
  std::string data;
};

struct GraphicsState {
  ScanMode mode = ScanMode::Ground;
  SequenceKind kind = SequenceKind::Graphics;
  std::string body;
  std::string text;
  // Pending text still inside the bytes of the running `feed` call, after
  // `text` (only one of the two holds any): it becomes an event, or is
  // copied into `text`, before the call returns.
  std::string_view run;
  std::vector<GraphicsEvent> events;
  std::optional<KittyTransfer> transfer;
  std::optional<MultipartFile> multipart;
  std::unordered_map<std::uint32_t, std::string> ids;
  std::unordered_map<std::uint32_t, std::string> numbers;
  std::unordered_map<std::string, StoredImage> images;
};

// Limits on what a program can make the reader hold.
inline constexpr std::size_t kMaxBody = 32u * 1024 * 1024 + 4096;
inline constexpr std::size_t kMaxPayload = 32u * 1024 * 1024;
inline constexpr std::size_t kMaxFile = 24u * 1024 * 1024;
// One cell counts as this many image pixels.
inline constexpr std::uint32_t kCellPixelsWide = 16;
inline constexpr std::uint32_t kCellPixelsHigh = 34;

GraphicsState new_state();
// The events of `bytes` and of what earlier calls left unfinished, pending
// text last. Empty bytes only flush the pending text. A text event may point
// into `bytes`: use the events before those bytes go.
std::vector<GraphicsEvent> feed(GraphicsState& state, std::string_view bytes);

// 64-bit FNV-1a of the bytes as 16 lower-case hexadecimal digits.
std::string content_key(std::string_view bytes);

// Lenient Base64: both alphabets, white space and "=" skipped anywhere,
// leftover bits dropped; none on any other byte.
std::optional<std::string> base64_decode(std::string_view text);

// A control value as a decimal u32 with an optional "+"; none otherwise.
std::optional<std::uint32_t> key_u32(std::string_view value);
// An iTerm2 width or height argument as a cell count; none for automatic.
// `span` is the screen's extent in that direction (80 columns, 24 rows),
// `cell` the pixels of one cell.
std::optional<std::uint16_t> iterm_cells(std::string_view value, std::uint32_t span, std::uint32_t cell);

// The cell block (cols, rows) an image of w x h pixels takes: from the
// placement, else by its aspect, clipped to the columns left from the cursor
// and to the screen's rows.
std::pair<std::uint16_t, std::uint16_t> cell_block(std::uint32_t width, std::uint32_t height, const Placement& placement,
                                                   std::uint32_t cols_left, std::uint32_t screen_rows);

// The text that draws a block of blank cells linked to the image.
std::string placeholder(std::string_view key, std::uint64_t number, std::uint16_t cols, std::uint16_t rows,
                        std::uint16_t column, bool move_cursor, std::uint16_t room);

// ESC "_Voro;del=<keys joined by ,>" ESC "\".
std::string delete_sequence(const std::vector<std::string>& keys);

struct StreamImage {
  std::string key;
  std::string data;  // the Base64 text as it stood
  ImageEncoding encoding;
};
struct StreamDelete {
  std::vector<std::string> keys;
};
using StreamItem = std::variant<StreamImage, StreamDelete>;

struct StreamCarry {
  std::string bytes;
  bool decode = true;
};
struct StreamSplit {
  std::string text;
  std::vector<StreamItem> items;
};
// The text of the next bytes of a client's stream without the image
// sequences, and (when the carry decodes) what they carried.
StreamSplit split_stream(StreamCarry& carry, std::string_view bytes);
// The body between ESC "_Voro;" and ESC "\".
std::optional<StreamItem> parse_stream_sequence(std::string_view body);

}  // namespace graphics
