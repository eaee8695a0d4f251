// String sequences: OSC (title, palette, hyperlinks, clipboard) and the one
// DCS request answered (DECRQSS, the status-string query).
#include <charconv>
#include <string>

#include "cli/daemon/term/palette.h"
#include "cli/daemon/term/snapshot.h"
#include "cli/daemon/term/terminal.h"
#include "cli/daemon/term/unicode.h"

namespace term {
namespace {

constexpr std::size_t kMaxUri = 2048;
constexpr std::size_t kMaxLinkId = 256;

// The whole text must be a number, so empty text and "4x" fail. A minus sign is accepted, so
// callers that use the result as an index check for negatives.
std::optional<int> number(std::string_view text) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Splits off the text before the first ';' (all of it when there is none).
std::string_view take_field(std::string_view& rest) {
  const std::size_t semi = rest.find(';');
  std::string_view field = rest.substr(0, semi);
  rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
  return field;
}

// Collects 6 bits per character and emits a byte whenever 8 are there. "TQ==" gives 19 and 16, so
// acc is 1232 with 12 bits; 1232 >> 4 is 77, 'M', and the 4 bits left over are dropped. Decoding
// ends at the first '='; any other character outside the alphabet rejects the whole text. Old high
// bits shifted out of acc have already been emitted.
std::optional<std::string> base64_decode(std::string_view in) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else if (ch == '=') break;
    else return std::nullopt;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  return out;
}

// The inverse of set_cursor_style's table: blinking shapes are the odd codes 1, 3, 5 and steady
// ones the even code after each. Code 0 is never returned, since 2 means the same.
int cursor_style_code(CursorStyle s) {
  const int base = s.shape == CursorShape::Block ? 1 : s.shape == CursorShape::Underline ? 3 : 5;
  return s.blinking ? base : base + 1;
}

}  // namespace

void Terminal::osc_dispatch(std::string_view data, Terminator end) {
  std::string_view args = data;
  // take_field also shortens `args`, which from here on holds only what follows the code's ';'.
  const std::optional<int> code = number(take_field(args));
  if (!code) return;
  switch (*code) {
    case 0:
    case 2:
      set_title(lossy_utf8(args));
      break;
    case 4:
      osc_palette(args, end);
      break;
    case 8:
      osc_hyperlink(args);
      break;
    case 10:
    case 11:
    case 12:
      osc_colours(*code, args, end);
      break;
    case 52:
      osc_clipboard(args);
      break;
    case 104:
      osc_reset_palette(args);
      break;
    case 110:
    case 111:
    case 112:
      // 110, 111 and 112 undo 10, 11 and 12: they map to entries 256, 257 and 258, the ones
      // osc_colours sets.
      set_colour(256 + *code - 110, std::nullopt);
      break;
    default:
      break;
  }
}

void Terminal::set_title(std::optional<std::string> title) {
  title_ = std::move(title);
  if (title_) {
    emit(Event{EventKind::Title, *title_});
  } else {
    emit(Event{EventKind::TitleReset});
  }
}

// The table stays empty until a first colour is set, so resets before that allocate nothing. Its
// 259 entries are the 256 palette colours, then foreground, background and cursor; `index` must be
// 0 to 258, as nothing is checked here.
void Terminal::set_colour(int index, std::optional<Rgb> colour) {
  if (colours_.empty()) {
    if (!colour) return;
    colours_.resize(259);
  }
  colours_[static_cast<std::size_t>(index)] = colour;
}

void Terminal::osc_palette(std::string_view args, Terminator end) {
  while (!args.empty()) {
    const std::optional<int> index = number(take_field(args));
    const std::string_view spec = take_field(args);
    // Both fields were taken before this test, so a bad index skips its own pair only and the
    // following pairs stay aligned.
    if (!index || *index < 0 || *index > 255) continue;
    if (spec == "?") {
      emit(Event{EventKind::ColourRequest, {}, *index, end});
    } else if (auto rgb = parse_colour_spec(spec)) {
      set_colour(*index, rgb);
    }
  }
}

void Terminal::osc_colours(int first, std::string_view specs, Terminator end) {
  // "OSC 10;a;b" sets the foreground to a and the background to b.
  for (int code = first; code <= 12 && !specs.empty(); ++code) {
    const std::string_view spec = take_field(specs);
    const int index = 256 + code - 10;
    if (spec == "?") {
      emit(Event{EventKind::ColourRequest, {}, index, end});
    } else if (auto rgb = parse_colour_spec(spec)) {
      set_colour(index, rgb);
    }
  }
}

void Terminal::osc_reset_palette(std::string_view args) {
  // Without arguments the 256 palette colours are reset, but not entries 256 to 258, which have
  // codes of their own.
  if (args.empty()) {
    for (int i = 0; i < 256; ++i) set_colour(i, std::nullopt);
    return;
  }
  while (!args.empty()) {
    const std::optional<int> index = number(take_field(args));
    if (index && *index >= 0 && *index <= 255) set_colour(*index, std::nullopt);
  }
}

void Terminal::osc_hyperlink(std::string_view args) {
  const std::string_view params = take_field(args);
  const std::string_view uri = args;  // the address may itself hold ';'
  pen_dirty_ = true;
  // An empty address is how a program ends a link. One that is too long also ends the current
  // link, so the text after it does not join the previous link.
  if (uri.empty() || uri.size() > kMaxUri) {
    pen_.link = 0;
    return;
  }
  std::string id;
  for (std::string_view rest = params; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string_view kv = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // The id is cut to its first kMaxLinkId bytes, and the last "id=" wins if there are several.
    if (kv.starts_with("id=")) id = lossy_utf8(kv.substr(3, kMaxLinkId));
  }
  // Links without an id are each their own link, even to the same address.
  if (id.empty()) id = "voro-" + std::to_string(next_link_id_++);
  // Collection comes before interning because nothing refers to the new link until pen_.link takes
  // it.
  if (links_.collection_due(kLinksPerCollection)) collect_garbage();
  pen_.link = links_.intern(Link{std::move(id), lossy_utf8(uri)});
}

void Terminal::osc_clipboard(std::string_view args) {
  const std::string_view selection = take_field(args);
  // Only the first selection character is used, and none means 'c', the clipboard.
  const int which = selection.empty() ? 'c' : static_cast<unsigned char>(selection[0]);
  if (args == "?") {
    emit(Event{EventKind::ClipboardLoad, {}, which});
    return;
  }
  // Text that does not decode emits nothing, while empty text decodes to an empty string and is
  // still stored.
  if (auto text = base64_decode(args)) emit(Event{EventKind::ClipboardStore, lossy_utf8(*text), which});
}

// Answers DECRQSS with the current SGR, scroll margins or cursor style. "1$r" starts a valid
// answer and "0$r" refuses an unknown request, so the program is not left waiting. Margins are
// kept from 0 but reported from 1.
void Terminal::dcs_dispatch(const Sequence& seq, std::string_view data) {
  if (seq.marker || seq.inter != '$' || seq.final != 'q') return;
  std::string reply;
  if (data == "m") {
    reply = "1$r";
    append_sgr_params(reply, pen_);
    reply += 'm';
  } else if (data == "r") {
    reply = "1$r" + std::to_string(top_ + 1) + ";" + std::to_string(bottom_ + 1) + "r";
  } else if (data == " q") {
    reply = "1$r" + std::to_string(cursor_style_code(style_)) + " q";
  } else {
    reply = "0$r";
  }
  emit(Event{EventKind::Reply, "\x1bP" + reply + "\x1b\\"});
}

}  // namespace term
