// The inline image scanner: kitty graphics commands and iTerm2 files taken
// out of a program's output.
#include "core/graphics/graphics.h"

#include <fcntl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/utf8.h"

namespace graphics {
namespace {

// ESC opens every sequence and, followed by a backslash, closes one. BEL closes only the iTerm2
// kind, while CAN and SUB cancel a body of any kind.
constexpr char kEsc = 0x1b;
constexpr char kBel = 0x07;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1a;

// Every entry must start with "1337;", because osc_prefix() cuts five bytes off the one it
// matched. None is the beginning of another, so the first exact match is final.
constexpr std::array<std::string_view, 4> kItermPrefixes = {"1337;File=", "1337;MultipartFile=", "1337;FilePart=",
                                                            "1337;FileEnd"};

// Pending text lives either in `run`, a view of the chunk being fed, or in `text`, an owned copy,
// never in both. Whichever is in use becomes one event.
void flush_text(GraphicsState& s) {
  if (!s.run.empty()) {
    s.events.emplace_back(TextEvent{{}, s.run});
    s.run = {};
    return;
  }
  if (s.text.empty()) return;
  s.events.emplace_back(TextEvent{std::move(s.text), {}});
  s.text.clear();
}

// The pending text as a buffer to append to.
std::string& text_buffer(GraphicsState& s) {
  // Turns a borrowed run into owned text first, so that appended bytes land after it. Afterwards
  // `run` is empty, which is why callers may go on appending to s.text directly.
  if (!s.run.empty()) {
    s.text.append(s.run);
    s.run = {};
  }
  return s.text;
}

// A run of the bytes being fed, added to the pending text: borrowed while
// the pending text is one run of them, copied otherwise.
void add_run(GraphicsState& s, std::string_view bytes) {
  if (bytes.empty()) return;
  if (s.text.empty() && s.run.empty()) {
    s.run = bytes;
  } else if (s.text.empty() && s.run.data() + s.run.size() == bytes.data()) {
    s.run = std::string_view(s.run.data(), s.run.size() + bytes.size());
  } else {
    text_buffer(s).append(bytes);
  }
}

// Pending text goes out first, so events keep the order in which the program printed them.
void push_event(GraphicsState& s, GraphicsEvent event) {
  flush_text(s);
  s.events.push_back(std::move(event));
}

// A missing key and a key with an empty value both read as empty; callers for whom that differs
// ask has() as well.
std::string_view value_of(const ControlKeys& keys, char key) {
  auto it = keys.find(key);
  return it == keys.end() ? std::string_view() : std::string_view(it->second);
}
bool has(const ControlKeys& keys, char key) { return keys.contains(key); }

// The control part before the first ";" and the payload after it; none
// when the control part is malformed.
std::optional<std::pair<ControlKeys, std::string>> parse_kitty(std::string_view body) {
  // For "a=T,f=100;QUJD" the keys are a and f and the payload is "QUJD", still encoded. Without a
  // ";" the payload is empty.
  const std::size_t semi = body.find(';');
  const std::string_view control = body.substr(0, semi);
  std::string payload = semi == std::string_view::npos ? std::string() : std::string(body.substr(semi + 1));
  if (!utf8::valid(control)) return std::nullopt;
  ControlKeys keys;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = control.find(',', at);
    const std::string_view item = control.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    const std::size_t eq = item.find('=');
    // Each item needs a key of exactly one byte before its "=". An empty control part or a
    // trailing comma therefore makes the whole command malformed, and it is dropped without a
    // reply.
    if (eq != 1) return std::nullopt;
    // A key given twice keeps its last value.
    keys[item[0]] = std::string(item.substr(2));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return std::pair{std::move(keys), std::move(payload)};
}

// Answers the program in the protocol's own form, for example ESC "_Gi=7;OK" ESC "\". With q=1 the
// OK is held back, with q=2 errors too; an unreadable q or one above 255 counts as 0.
void reply(GraphicsState& s, const ControlKeys& keys, std::string_view message) {
  std::optional<std::uint32_t> quiet = key_u32(value_of(keys, 'q'));
  const std::uint32_t level = quiet && *quiet <= 255 ? *quiet : 0;
  const bool ok = message == "OK";
  if ((ok && level >= 1) || (!ok && level >= 2)) return;
  // Without an id or a number the program could not tell which command is answered, so nothing is
  // sent.
  if (!has(keys, 'i') && !has(keys, 'I')) return;
  std::string out = "\x1b_G";
  bool first = true;
  for (char key : {'i', 'I', 'p'}) {
    auto it = keys.find(key);
    if (it == keys.end()) continue;
    if (!first) out += ',';
    first = false;
    out += key;
    out += '=';
    out += it->second;
  }
  out += ';';
  out += message;
  out += "\x1b\\";
  push_event(s, ReplyEvent{std::move(out)});
}

// Reads the size in cells and the cursor rule; callers set `show` themselves. A size that is
// missing, unreadable or 0 stays unset, and a larger one than 16 bits hold is cut: c=70000 becomes
// 65535.
Placement placement_of(const ControlKeys& keys) {
  Placement p;
  auto count = [&](char key) -> std::optional<std::uint16_t> {
    std::optional<std::uint32_t> v = key_u32(value_of(keys, key));
    if (!v || *v == 0) return std::nullopt;
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(*v, 0xFFFF));
  };
  p.cols = count('c');
  p.rows = count('r');
  p.move_cursor = value_of(keys, 'C') != "1";
  return p;
}

// The places a temporary file of a kitty transfer may come from.
std::vector<std::filesystem::path> temporary_folders() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  const char* const names[] = {std::getenv("TMPDIR"), "/tmp", "/dev/shm"};
  for (const char* name : names) {
    if (name == nullptr || *name == '\0') continue;
    // Resolved because is_temporary_file() compares with a canonical path; if /tmp were a symbolic
    // link, the plain name would never match. Folders that do not exist are skipped, and one
    // listed twice does no harm.
    std::filesystem::path real = std::filesystem::canonical(name, ec);
    if (!ec) out.push_back(real);
  }
  std::filesystem::path system = std::filesystem::temp_directory_path(ec);
  if (!ec) {
    std::filesystem::path real = std::filesystem::canonical(system, ec);
    if (!ec) out.push_back(real);
  }
  return out;
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  // The folder itself does not count as inside: at least one component must be left over.
  return p != path.end();
}

// A temporary file lies in a temporary folder and says it is one; `..`
// steps are resolved first, so printed output cannot name any other file.
bool is_temporary_file(const std::filesystem::path& real) {
  for (const std::filesystem::path& folder : temporary_folders()) {
    if (!inside(real, folder)) continue;
    // Only the part below the folder is searched for the marker, so a marker in the name of the
    // temporary folder itself does not count.
    const std::string rest = real.lexically_relative(folder).string();
    if (rest.find("tty-graphics-protocol") != std::string::npos) return true;
  }
  return false;
}

// Kernel and device trees read as endless or secret streams, never images.
bool is_system_path(const std::filesystem::path& real) {
  // Must come before the test for /dev: shared memory lies under it but is one of the temporary
  // folders.
  if (inside(real, "/dev/shm")) return false;
  return inside(real, "/proc") || inside(real, "/sys") || inside(real, "/dev");
}

// Either the bytes or an error. The errors are string literals, so the view stays valid after the
// function returns.
struct FileRead {
  std::string data;
  std::string_view error;  // empty on success
};

// The file a kitty command names, under the checks of its medium.
FileRead read_named_file(const std::string& name, bool temporary) {
  // `name` comes from the program's output. The path is resolved first, and every later check and
  // the opening use the resolved form, so links and ".." cannot hide where it leads.
  if (!utf8::valid(name)) return {{}, "EINVAL:invalid path"};
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(name, ec);
  if (ec) return {{}, "ENOENT:file not found"};
  if (is_system_path(real)) return {{}, "EINVAL:invalid path"};
  if (temporary && !is_temporary_file(real)) return {{}, "EINVAL:invalid path"};
  // Opened once and checked on the descriptor: a swap of the path after the
  // checks above cannot make it read something else.
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {{}, errno == ENOENT ? "ENOENT:file not found" : "EBADF:could not read"};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return {{}, "ENOENT:file not found"};
  }
  // O_NONBLOCK let the open return at once even for a named pipe without a writer; anything but a
  // regular file is turned away here, before a read.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return {{}, "EINVAL:invalid path"};
  }
  // Tested before the buffer is allocated, since its size comes straight from the file.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFile) {
    ::close(fd);
    return {{}, "EFBIG:file too large"};
  }
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    // A read may be interrupted or return less than asked, so the loop goes on until the size from
    // fstat is reached. A file that shrank meanwhile stops the loop early and is reported as
    // unreadable.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != data.size()) return {{}, "EBADF:could not read"};
  // Medium "t" hands the file over, so it is deleted, but only after a complete read. A failed
  // deletion is ignored.
  if (temporary) std::filesystem::remove(real, ec);
  return {std::move(data), {}};
}

// Width and height stand beside the encoding because only the raw kinds carry their size in it;
// for PNG they come from probing the data.
struct Decoded {
  ImageEncoding encoding;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::optional<Decoded> check_format(const ControlKeys& keys, std::string_view data) {
  const std::string_view f = value_of(keys, 'f');
  // A missing f means 32, but an f that is present and empty is an error.
  std::optional<std::uint32_t> format = f.empty() && !has(keys, 'f') ? std::optional<std::uint32_t>(32) : key_u32(f);
  if (!format) return std::nullopt;
  if (*format == 24 || *format == 32) {
    std::optional<std::uint32_t> w = key_u32(value_of(keys, 's'));
    std::optional<std::uint32_t> h = key_u32(value_of(keys, 'v'));
    if (!w || !h || *w < 1 || *w > 10000 || *h < 1 || *h > 10000) return std::nullopt;
    const std::uint64_t depth = *format == 24 ? 3 : 4;
    // Raw pixels have no header, so the length must match exactly: f=24 with s=2 and v=2 needs 3 *
    // 2 * 2 = 12 bytes. The limit of 10000 a side keeps the product at 400,000,000 or less.
    if (data.size() != depth * *w * *h) return std::nullopt;
    const ImageKind kind = *format == 24 ? ImageKind::Rgb : ImageKind::Rgba;
    return Decoded{{kind, *w, *h}, *w, *h};
  }
  if (*format == 100) {
    std::optional<ProbedImage> probed = probe_image(data);
    if (!probed) return std::nullopt;
    return Decoded{{ImageKind::Png}, probed->width, probed->height};
  }
  return std::nullopt;
}

void push_image(GraphicsState& s, const std::string& key, const StoredImage& image, Placement placement) {
  push_event(s, ImageEvent{key, image.width, image.height, image.data, image.encoding, placement});
}

// Checks a transfer, stores the image and announces it. `decoded` holds the image itself for
// medium "d" and a file name for "f" and "t". Every way out tries to reply, and nothing is stored
// before all checks have passed.
void transmit(GraphicsState& s, const ControlKeys& keys, std::optional<std::string> decoded, char action) {
  if (value_of(keys, 'o') == "z") return reply(s, keys, "ENOTSUPPORTED:compression");
  if (!decoded) return reply(s, keys, "EINVAL:invalid base64");
  const std::string_view medium = has(keys, 't') ? value_of(keys, 't') : std::string_view("d");
  std::string data;
  if (medium == "d") {
    data = std::move(*decoded);
  } else if (medium == "f" || medium == "t") {
    FileRead read = read_named_file(*decoded, medium == "t");
    if (!read.error.empty()) return reply(s, keys, read.error);
    data = std::move(read.data);
  } else {
    return reply(s, keys, "ENOTSUPPORTED:shared memory");
  }
  std::optional<Decoded> format = check_format(keys, data);
  if (!format) return reply(s, keys, "EINVAL:invalid format or size");
  // A query goes through the same checks as a real transfer but leaves no image, id or event
  // except the reply.
  if (action == 'q') return reply(s, keys, "OK");
  // The key has to be computed before `data` is moved into the stored image on the next lines.
  const std::string key = content_key(data);
  StoredImage image{format->encoding, format->width, format->height,
                    std::make_shared<const std::string>(std::move(data))};
  s.images[key] = image;
  // Ids and numbers are only names for a content key; sending another image under a used id points
  // the id at the new key.
  if (std::optional<std::uint32_t> id = key_u32(value_of(keys, 'i'))) s.ids[*id] = key;
  if (std::optional<std::uint32_t> number = key_u32(value_of(keys, 'I'))) s.numbers[*number] = key;
  Placement placement = placement_of(keys);
  // Action "t" also produces an image event, but with `show` off: the image is available for a
  // later "p" without being drawn now.
  placement.show = action == 'T' && value_of(keys, 'U') != "1";
  push_image(s, key, image, placement);
  reply(s, keys, "OK");
}

std::optional<std::string> lookup(const std::unordered_map<std::uint32_t, std::string>& map,
                                  std::optional<std::uint32_t> n) {
  if (!n) return std::nullopt;
  auto it = map.find(*n);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Shows an image sent earlier. The id is tried first and the number only when the id is missing or
// unknown. A name whose image was deleted through another name also ends in ENOENT.
void put(GraphicsState& s, const ControlKeys& keys) {
  std::optional<std::string> key = lookup(s.ids, key_u32(value_of(keys, 'i')));
  if (!key) key = lookup(s.numbers, key_u32(value_of(keys, 'I')));
  auto it = key ? s.images.find(*key) : s.images.end();
  if (it == s.images.end()) return reply(s, keys, "ENOENT:unknown image");
  Placement placement = placement_of(keys);
  placement.show = value_of(keys, 'U') != "1";
  // A cheap copy: the image's bytes sit behind a shared pointer.
  const StoredImage image = it->second;
  push_image(s, *key, image, placement);
  reply(s, keys, "OK");
}

void delete_one(GraphicsState& s, std::unordered_map<std::uint32_t, std::string>& map, std::optional<std::uint32_t> n) {
  if (!n) return;
  auto it = map.find(*n);
  if (it == map.end()) return;
  // The key is taken out before the erase, which invalidates `it`; it is still needed for the
  // image map and the event.
  std::string key = std::move(it->second);
  map.erase(it);
  s.images.erase(key);
  push_event(s, DeleteEvent{{std::move(key)}});
}

// Deletes without ever replying. Lower-case and upper-case targets do the same here: the names and
// the stored bytes both go. A missing d means "a", everything; unknown targets are ignored.
void remove(GraphicsState& s, const ControlKeys& keys) {
  const std::string_view target = has(keys, 'd') ? value_of(keys, 'd') : std::string_view("a");
  if (target.size() != 1) return;
  switch (target[0]) {
    case 'a':
    case 'A': {
      s.ids.clear();
      s.numbers.clear();
      // The names are cleared in any case, but without images there is nothing to announce.
      if (s.images.empty()) return;
      DeleteEvent event;
      for (auto& [key, image] : s.images) event.keys.push_back(key);
      s.images.clear();
      push_event(s, std::move(event));
      return;
    }
    case 'i':
    case 'I':
      return delete_one(s, s.ids, key_u32(value_of(keys, 'i')));
    case 'n':
    case 'N':
      return delete_one(s, s.numbers, key_u32(value_of(keys, 'I')));
    default:
      return;
  }
}

// `decoded`: the payload's bytes, none when its Base64 did not read.
void handle_kitty_graphics(GraphicsState& s, const ControlKeys& keys, std::optional<std::string> decoded) {
  const std::string_view action = has(keys, 'a') ? value_of(keys, 'a') : std::string_view("t");
  // An action that is not exactly one character becomes NUL and so falls into the unsupported
  // case.
  const char a = action.size() == 1 ? action[0] : '\0';
  switch (a) {
    case 't':
    case 'T':
    case 'q':
      return transmit(s, keys, std::move(decoded), a);
    case 'p':
      return put(s, keys);
    case 'd':
      return remove(s, keys);
    default:
      return reply(s, keys, "ENOTSUPPORTED:Voro shows images, without animation or composition");
  }
}

// Later chunks of a transfer carry only m and q; any other key marks a new command.
bool continuation_keys(const ControlKeys& keys) {
  for (const auto& [key, value] : keys) {
    if (key != 'm' && key != 'q') return false;
  }
  return true;
}

// Collects chunked transfers. "a=T,f=100,i=7,m=1;..." opens one, "m=1;..." adds to it and
// "m=0;..." completes it, after which the first chunk's keys apply to all the data. A command
// without m=1 and with no transfer open is handled at once.
void kitty_command(GraphicsState& s, std::string_view body) {
  std::optional<std::pair<ControlKeys, std::string>> command = parse_kitty(body);
  if (!command) return;
  auto& [keys, payload] = *command;
  const bool more = value_of(keys, 'm') == "1";
  if (!s.transfer || !continuation_keys(keys)) {
    // A new command gives up an unfinished transfer without a reply.
    s.transfer.reset();
    if (more) {
      const std::size_t received = payload.size();
      s.transfer = KittyTransfer{std::move(keys), base64_decode(payload), received};
      return;
    }
    return handle_kitty_graphics(s, keys, base64_decode(payload));
  }
  // Counts the payload as it was sent, in Base64, not the decoded bytes.
  s.transfer->received += payload.size();
  if (s.transfer->received > kMaxPayload) {
    // The reply needs the first chunk's keys, since later chunks carry no id; they are moved out
    // before the transfer is destroyed.
    const ControlKeys first = std::move(s.transfer->keys);
    s.transfer.reset();
    return reply(s, first, "EFBIG:image too large");
  }
  if (s.transfer->data) {
    // Each chunk is decoded by itself and bits left at its end are lost, so a chunk must hold
    // whole groups of four characters, except the last.
    std::optional<std::string> chunk = base64_decode(payload);
    if (chunk) {
      s.transfer->data->append(*chunk);
    } else {
      // After a bad chunk the transfer stays open without data. The remaining chunks are still
      // swallowed as its continuation, and the error is reported once, at the end.
      s.transfer->data.reset();
    }
  }
  if (more) return;
  KittyTransfer done = std::move(*s.transfer);
  s.transfer.reset();
  handle_kitty_graphics(s, done.keys, std::move(done.data));
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  return v;
}

// Finds the first ";"-separated piece that begins with `name`, which includes the "=": in
// "size=9;inline=1", "inline=" gives "1". The result is a view into `arguments`.
std::optional<std::string_view> argument(std::string_view arguments, std::string_view name) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t semi = arguments.find(';', at);
    const std::string_view piece = arguments.substr(at, semi == std::string_view::npos ? semi : semi - at);
    if (piece.starts_with(name)) return trim(piece.substr(name.size()));
    if (semi == std::string_view::npos) return std::nullopt;
    at = semi + 1;
  }
}

// Every failure here is silent, as this path sends no replies. Without inline=1 the data is not
// even decoded.
void handle_iterm_inline_image(GraphicsState& s, std::string_view arguments, std::string_view data) {
  std::optional<std::string_view> shown = argument(arguments, "inline=");
  if (!shown || *shown != "1") return;
  std::optional<std::string> bytes = base64_decode(data);
  if (!bytes) return;
  std::optional<ProbedImage> probed = probe_image(*bytes);
  if (!probed) return;
  Placement placement;
  // 80 and 24 are the cells that a percentage is taken of. With only one of the two sizes set,
  // cell_block() derives the other from the image's proportions.
  if (auto w = argument(arguments, "width=")) placement.cols = iterm_cells(*w, 80, kCellPixelsWide);
  if (auto h = argument(arguments, "height=")) placement.rows = iterm_cells(*h, 24, kCellPixelsHigh);
  placement.show = true;
  placement.move_cursor = true;
  const std::string key = content_key(*bytes);
  StoredImage image{probed->encoding, probed->width, probed->height,
                    std::make_shared<const std::string>(std::move(*bytes))};
  s.images[key] = image;
  push_image(s, key, image, placement);
}

// The body arrives without its "1337;". A file comes either whole in File=, arguments and data
// parted by the first ":", or as MultipartFile=, any number of FilePart= and a FileEnd.
void iterm_command(GraphicsState& s, std::string_view raw) {
  const std::string body = utf8::valid(raw) ? std::string(raw) : utf8::sanitize(raw);
  const std::string_view b = body;
  if (b.starts_with("File=")) {
    const std::string_view rest = b.substr(5);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return handle_iterm_inline_image(s, rest, {});
    return handle_iterm_inline_image(s, rest.substr(0, colon), rest.substr(colon + 1));
  }
  if (b.starts_with("MultipartFile=")) {
    // A new header replaces a file that was still open.
    s.multipart = MultipartFile{std::string(b.substr(14)), {}};
    return;
  }
  if (b.starts_with("FilePart=")) {
    if (!s.multipart) return;
    // Parts are joined undecoded and decoded once at the end, so they may be split at any
    // character, unlike kitty chunks.
    s.multipart->data += b.substr(9);
    // Too much data drops the whole file; its remaining parts and its FileEnd then find nothing
    // open and are ignored.
    if (s.multipart->data.size() > kMaxPayload) s.multipart.reset();
    return;
  }
  if (b.starts_with("FileEnd")) {
    if (!s.multipart) return;
    MultipartFile file = std::move(*s.multipart);
    s.multipart.reset();
    handle_iterm_inline_image(s, file.arguments, file.data);
  }
}

void dispatch(GraphicsState& s) {
  // The body is taken out before a handler runs, and cleared because a moved-from string has no
  // defined content.
  std::string body = std::move(s.body);
  s.body.clear();
  switch (s.kind) {
    case SequenceKind::Private:
      return;  // no output may pass an image stream sequence of its own
    case SequenceKind::Iterm:
      return iterm_command(s, body);
    case SequenceKind::Graphics:
      return kitty_command(s, body);
  }
}

// Gives up a body that grew too long. The control part stands at its front, so a kitty command can
// still be answered. `kind` stays as it is, because Discard needs it to know whether BEL ends the
// sequence.
void overflow(GraphicsState& s) {
  if (s.kind == SequenceKind::Graphics) {
    if (auto command = parse_kitty(s.body)) reply(s, command->first, "EFBIG:image too large");
  }
  s.body.clear();
  s.body.shrink_to_fit();
  s.transfer.reset();
  s.multipart.reset();
  s.mode = ScanMode::Discard;
}

// Compares the OSC's first bytes with the iTerm2 prefixes as they arrive. "1337;File" may still
// become any of them and waits; "1337;File=" matches and leaves "File=" as the start of the body.
void osc_prefix(GraphicsState& s, char c) {
  s.body += c;
  bool begins = false;
  for (std::string_view prefix : kItermPrefixes) {
    if (s.body == prefix) {
      s.body = std::string(prefix.substr(5));
      s.kind = SequenceKind::Iterm;
      s.mode = ScanMode::Body;
      return;
    }
    if (prefix.starts_with(s.body)) begins = true;
  }
  if (begins) return;
  // Not an image, for example a window title: the held-back bytes return to the text, ESC "]"
  // included. If the byte that broke the match is itself an ESC, it is left out and starts a new
  // escape instead.
  std::string& text = text_buffer(s);
  text += "\x1b]";
  if (c == kEsc) {
    text.append(s.body, 0, s.body.size() - 1);
    s.mode = ScanMode::Escape;
  } else {
    text += s.body;
    s.mode = ScanMode::Ground;
  }
  s.body.clear();
}

// One byte in a mode other than Ground.
void step(GraphicsState& s, char c) {
  switch (s.mode) {
    case ScanMode::Ground:
      if (c == kEsc) {
        s.mode = ScanMode::Escape;
      } else {
        text_buffer(s) += c;
      }
      return;
    case ScanMode::Escape:
      // Of several ESCs in a row only the last is kept, since it alone can open a sequence.
      if (c == kEsc) return;
      if (c == ']') {
        s.body.clear();
        s.mode = ScanMode::OscPrefix;
      } else if (c == '_') {
        s.mode = ScanMode::ApcStart;
      } else {
        // An ordinary escape that reached the state machine, usually one split between two chunks,
        // goes back into the text whole.
        text_buffer(s) += kEsc;
        s.text += c;
        s.mode = ScanMode::Ground;
      }
      return;
    case ScanMode::ApcStart:
      s.body.clear();
      if (c == kEsc) {
        s.mode = ScanMode::Escape;
      } else if (c == 'G') {
        s.kind = SequenceKind::Graphics;
        s.mode = ScanMode::Body;
      } else if (c == 'V') {
        s.kind = SequenceKind::Private;
        s.mode = ScanMode::Body;
      } else {
        text_buffer(s) += "\x1b_";
        s.text += c;
        s.mode = ScanMode::Ground;
      }
      return;
    case ScanMode::OscPrefix:
      return osc_prefix(s, c);
    case ScanMode::Body:
      if (c == kBel && s.kind == SequenceKind::Iterm) {
        dispatch(s);
        s.mode = ScanMode::Ground;
      } else if (c == kCan || c == kSub) {
        // A cancelled body vanishes: it is neither handled nor returned as text.
        s.body.clear();
        s.mode = ScanMode::Ground;
      } else if (c == kEsc) {
        s.mode = ScanMode::BodyEscape;
      } else {
        s.body += c;
        if (s.body.size() > kMaxBody) overflow(s);
      }
      return;
    case ScanMode::BodyEscape:
      if (c == '\\') {
        s.mode = ScanMode::Ground;
        dispatch(s);
      } else {
        // An ESC that is not followed by a backslash abandons the body. The byte is then looked at
        // again as the one after an ESC, so ESC "]" here opens a new OSC at once.
        s.body.clear();
        s.mode = ScanMode::Escape;
        step(s, c);
      }
      return;
    case ScanMode::Discard:
      if ((c == kBel && s.kind == SequenceKind::Iterm) || c == kCan || c == kSub) {
        s.mode = ScanMode::Ground;
      } else if (c == kEsc) {
        s.mode = ScanMode::DiscardEscape;
      }
      return;
    case ScanMode::DiscardEscape:
      if (c == '\\') {
        s.mode = ScanMode::Ground;
      } else {
        s.mode = ScanMode::Escape;
        step(s, c);
      }
      return;
  }
}

// The run of a body up to its next byte that may end or cancel it, copied
// at once: image payloads are megabytes of plain Base64.
std::size_t body_run(GraphicsState& s, std::string_view bytes, std::size_t at) {
  std::size_t end = at;
  const bool bel_ends = s.kind == SequenceKind::Iterm;
  while (end < bytes.size()) {
    const char c = bytes[end];
    if (c == kEsc || c == kCan || c == kSub || (bel_ends && c == kBel)) break;
    ++end;
  }
  // Leaves room for one byte beyond the limit, enough to trigger overflow() while never copying
  // more of a huge chunk than that.
  const std::size_t room = kMaxBody + 1 - std::min(s.body.size(), kMaxBody + 1);
  const std::size_t take = std::min(end - at, room);
  s.body.append(bytes.data() + at, take);
  if (s.body.size() > kMaxBody) overflow(s);
  return take;
}

}  // namespace

GraphicsState new_state() { return GraphicsState{}; }

// Where the text from `at` ends: the first ESC that may start an OSC or an
// APC, or the end. Colour-heavy output has an ESC every few bytes, too often
// for a memchr call each: there sixteen bytes are tested at a time.
std::size_t ground_run(std::string_view bytes, std::size_t at) {
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  // An ESC at the very end counts as special because its next byte is still to come. ESC ESC does
  // too, so that the doubled ESC is dropped the same way however the output is split into chunks.
  auto special = [&](std::size_t esc) {
    if (esc + 1 >= size) return true;
    const char next = data[esc + 1];
    return next == ']' || next == '_' || next == kEsc;
  };
#if defined(__SSE2__)
  // Each block is read twice, the second time one byte on, so that the byte
  // after every ESC is tested in the same step: a block of colour escapes
  // costs no branch per ESC.
  const __m128i escape = _mm_set1_epi8(kEsc);
  const __m128i osc = _mm_set1_epi8(']');
  const __m128i apc = _mm_set1_epi8('_');
  // Seventeen bytes must be left, because the second load reads one byte beyond the block.
  while (at + 17 <= size) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i escapes = _mm_cmpeq_epi8(block, escape);
    if (_mm_movemask_epi8(escapes) == 0) {
      // A block without one: the text is sparse here, and memchr's wider
      // steps win until the next ESC.
      const void* hit = std::memchr(data + at, kEsc, size - at);
      if (!hit) return size;
      at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      continue;
    }
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    const __m128i starts =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, osc), _mm_cmpeq_epi8(next, apc)), _mm_cmpeq_epi8(next, escape));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(escapes, starts)));
    // Bit n of the mask stands for byte n of the block, so the lowest set bit is the first match:
    // a mask of 0b100100 gives at + 2.
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
    at += 16;
  }
#endif
  // Handles the last bytes, too few for a block, or all of them without SSE2.
  for (;;) {
    const void* hit = std::memchr(data + at, kEsc, size - at);
    if (!hit) return size;
    const auto esc = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    if (special(esc)) return esc;
    // Skips the ESC and the byte after it, which special() has just shown not to be an ESC.
    at = esc + 2;
  }
}

// Scans one chunk and returns its events in order. A sequence may be split between calls at any
// byte, as the unfinished part stays in `s`. Text events may point into `bytes`, so the caller
// must use them while that buffer is alive.
std::vector<GraphicsEvent> feed(GraphicsState& s, std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (s.mode == ScanMode::Ground) {
      // Colour and cursor sequences are most of the escapes a program
      // prints: one that cannot start an OSC or an APC stays in the run of
      // text around it, which is copied once, without a turn through the
      // state machine. Nearly all of a chunk is such text: it is handed
      // out as a view of the chunk, not copied.
      const std::size_t end = ground_run(bytes, at);
      add_run(s, bytes.substr(at, end - at));
      at = end;
      if (at == bytes.size()) break;
      s.mode = ScanMode::Escape;
      ++at;
      continue;
    }
    if (s.mode == ScanMode::Body) {
      const std::size_t took = body_run(s, bytes, at);
      at += took;
      // Nothing taken means that the next byte may end or cancel the body, and step() below
      // decides. Otherwise the loop starts again, since body_run() may have switched to Discard.
      if (took > 0 || at == bytes.size()) continue;
    }
    if (s.mode == ScanMode::Discard) {
      while (at < bytes.size()) {
        const char c = bytes[at];
        if (c == kEsc || c == kCan || c == kSub || (c == kBel && s.kind == SequenceKind::Iterm)) break;
        ++at;
      }
      if (at == bytes.size()) break;
    }
    step(s, bytes[at]);
    ++at;
  }
  // Has to happen in every call: a borrowed run must not outlive the chunk it points into.
  flush_text(s);
  std::vector<GraphicsEvent> out;
  out.swap(s.events);
  return out;
}

// The 64-bit FNV-1a hash as 16 lower-case hex digits with leading zeros kept. Equal bytes always
// give the same key; empty input gives "cbf29ce484222325".
std::string content_key(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
    hash >>= 4;
  }
  return out;
}

// Reads the standard and the URL-safe alphabet. White space and "=" are skipped wherever they
// stand, and any other character fails the whole text. "SGk=" gives 18, 6 and 36, hence "Hi"; the
// two bits left over are dropped.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+' || c == '-') {
      v = 62;
    } else if (c == '/' || c == '_') {
      v = 63;
    } else if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=') {
      continue;
    } else {
      return std::nullopt;
    }
    // At most 12 of these bits are still unused at any time, so masking to 24 loses nothing.
    bits = (bits << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

// Takes decimal digits with an optional "+": "+7" is 7, while "", "+", "-1" and 4294967296 give
// none. The limit is tested after each digit, so the 64-bit sum cannot overflow.
std::optional<std::uint32_t> key_u32(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Turns an iTerm2 size into cells, none meaning automatic. `span` is what a percentage refers to
// and `cell` the size of one cell in pixels.
std::optional<std::uint16_t> iterm_cells(std::string_view value, std::uint32_t span, std::uint32_t cell) {
  value = trim(value);
  if (value.empty() || value == "auto") return std::nullopt;
  if (value.ends_with("px")) {
    std::optional<std::uint32_t> n = key_u32(trim(value.substr(0, value.size() - 2)));
    if (!n) return std::nullopt;
    // Pixels count double and are rounded up: with a cell of 10, "25px" gives (50 + 9) / 10 = 5.
    // The result is at least 1, even for "0px".
    const std::uint64_t cells = (2ull * *n + cell - 1) / cell;
    return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(cells, 1, 0xFFFF));
  }
  if (value.ends_with('%')) {
    const std::string number(trim(value.substr(0, value.size() - 1)));
    if (number.empty()) return std::nullopt;
    char* end = nullptr;
    const double n = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || std::isnan(n)) return std::nullopt;
    // "33%" of 24 is 7.92, so 8; "200%" of 80 gives 160, as the span is no limit. Clamping comes
    // before the cast because converting a double that is out of range is undefined.
    const double cells = std::clamp(std::ceil(n / 100.0 * span), 0.0, 65535.0);
    return static_cast<std::uint16_t>(std::max(cells, 1.0));
  }
  std::optional<std::uint32_t> n = key_u32(value);
  // A plain number outside 1 to 65535 is refused, not clamped as the other two forms are.
  if (!n || *n == 0 || *n > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(*n);
}

std::pair<std::uint16_t, std::uint16_t> cell_block(std::uint32_t width, std::uint32_t height, const Placement& p,
                                                   std::uint32_t cols_left, std::uint32_t screen_rows) {
  // A zero size becomes 1, because both are divisors below.
  const std::uint64_t w = std::max<std::uint32_t>(width, 1);
  const std::uint64_t h = std::max<std::uint32_t>(height, 1);
  const auto up = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
  std::uint64_t cols;
  std::uint64_t rows;
  if (p.cols && p.rows) {
    cols = *p.cols;
    rows = *p.rows;
  } else if (p.cols) {
    cols = *p.cols;
    // The width in pixels is cols * kCellPixelsWide; times h / w it is the height, and divided by
    // kCellPixelsHigh the rows. One single division rounds up only once, and 64 bits hold the
    // products.
    rows = up(h * kCellPixelsWide * cols, w * kCellPixelsHigh);
  } else if (p.rows) {
    rows = *p.rows;
    cols = up(w * kCellPixelsHigh * rows, h * kCellPixelsWide);
  } else {
    cols = up(w, kCellPixelsWide);
    rows = up(h, kCellPixelsHigh);
  }
  cols = std::max<std::uint64_t>(cols, 1);
  rows = std::max<std::uint64_t>(rows, 1);
  const std::uint64_t left = std::max<std::uint32_t>(cols_left, 1);
  // Shrinks to the width first, then to the height, keeping the proportions. A block of 100x50
  // with 80 columns left becomes 80x40; on a screen of 24 rows that becomes 48x24. The second step
  // only narrows the block, so the width still fits.
  if (cols > left) {
    rows = up(rows * left, cols);
    cols = left;
  }
  const std::uint64_t screen = std::max<std::uint32_t>(screen_rows, 1);
  if (rows > screen) {
    cols = std::max<std::uint64_t>(up(cols * screen, rows), 1);
    rows = screen;
  }
  const auto clip = [](std::uint64_t v) { return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(v, 1, 0xFFFF)); };
  return {clip(cols), clip(rows)};
}

std::string placeholder(std::string_view key, std::uint64_t number, std::uint16_t cols, std::uint16_t rows,
                        std::uint16_t column, bool move_cursor, std::uint16_t room) {
  // When the cursor must stay, rows are reached by moving down, which stops at the bottom of the
  // screen without scrolling. Rows beyond `room` would overwrite the last one, so they are left
  // out; at least one is drawn if there are rows.
  const std::uint16_t drawn =
      move_cursor ? rows : std::min<std::uint16_t>(std::max<std::uint16_t>(room, 1), rows);
  // Names the link of each row. `number` keeps two placements of one image apart: the third row of
  // number 5 ends in "-5-2".
  const std::string id = std::string(key.substr(0, 8)) + "-" + std::to_string(number) + "-";
  const std::string block = std::to_string(cols) + "x" + std::to_string(drawn);
  std::string out;
  out.reserve((static_cast<std::size_t>(cols) + 60 + key.size()) * drawn + 16);
  // Saves the cursor; ESC 8 at the end restores it. The literal is split because "\x1b7" would be
  // read as one longer hex escape.
  if (!move_cursor) out += "\x1b" "7";
  for (std::uint16_t r = 0; r < drawn; ++r) {
    // A moving cursor takes a real line break, which scrolls at the bottom and starts at the left
    // edge. Otherwise the cursor goes one line down and back to `column`, which counts from 0
    // while the sequence counts from 1.
    if (r > 0) out += move_cursor ? std::string("\r\n") : "\x1b[B\x1b[" + std::to_string(column + 1) + "G";
    const std::string row = std::to_string(r);
    out += "\x1b]8;id=" + id + row + ";" + std::string(kCellLinkPrefix) + std::string(key) + "/" + row + "/" + block +
           "\x1b\\";
    // The cells themselves are blanks; the link around them tells which image, row and block size
    // they stand for.
    out.append(cols, ' ');
    out += "\x1b]8;;\x1b\\";
  }
  if (!move_cursor) out += "\x1b" "8";
  return out;
}

// Joins the keys with commas, "a,b" for two. It opens with ESC "_V", the private kind that
// dispatch() swallows in a program's output, so a program cannot pass one through the scanner.
std::string delete_sequence(const std::vector<std::string>& keys) {
  std::string out = "\x1b_Voro;del=";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ',';
    out += keys[i];
  }
  out += "\x1b\\";
  return out;
}

}  // namespace graphics
