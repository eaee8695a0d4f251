/*
 * Turns a file, or one entry inside a file, into a catalogue item and adds it to the scan.
 * file_item and value_item follow the same path: claim reserves the id, the text is masked,
 * measured and fingerprinted, and store adds the item with its masked text. Sizes and fingerprints
 * come from the raw text, while titles, summaries and stored item texts are masked first.
 * file_item gets its text through read_text, which shares what it read through scan.file_texts;
 * value_item is handed its text. As the first claim of an id wins, the order in which readers run
 * matters.
 */
#include "core/central/items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/central/frontmatter.h"
#include "core/central/slots.h"
#include "core/central/text.h"
#include "core/central/value.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace central {
namespace {

namespace fs = std::filesystem;

// The standard offset basis and prime of 64-bit FNV-1a. Both fingerprint functions use them, so a
// change alters every fingerprint.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// stat(2) following links; none when it fails.
std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Milliseconds since the epoch; none for a time before it.
std::optional<std::uint64_t> modified_ms(const struct stat& st) {
  // A negative time would wrap to a huge number in the unsigned casts below. Otherwise 12 s and
  // 345678901 ns give 12345.
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// The path with every link resolved; the path itself when it cannot be.
// The kernel's own name for the opened file costs one open and one readlink,
// where resolving part by part stats every folder on the way, for each of
// the thousands of files a scan catalogues.
fs::path real_path(const fs::path& path) {
  // O_PATH needs no read permission on the file itself. The descriptor has to stay open until
  // readlink is done, which the scope of the if ensures.
  if (UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC)); fd.valid()) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
    char name[4096];
    // readlink adds no terminating zero, so n is the only length. A name that fills the buffer may
    // have been cut and is refused below.
    const ssize_t n = ::readlink(link.c_str(), name, sizeof name);
    // Anything but a plain absolute name ("(unreachable)/...", a file deleted
    // meanwhile, a cut name) is resolved the slow way.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof name && name[0] == '/') {
      const std::string_view real(name, static_cast<std::size_t>(n));
      if (!real.ends_with(" (deleted)")) return fs::path(std::string(real));
    }
  }
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path : real;
}

bool is_markdown(const Format& format) { return format.is<Format::Markdown>(); }

bool blank(std::string_view text) { return proto::trim(text).empty(); }

std::vector<SecretSlot> slots_of(const std::vector<secret::SecretHit>& hits) {
  std::vector<SecretSlot> out;
  out.reserve(hits.size());
  for (const secret::SecretHit& hit : hits) out.push_back(hit.slot());
  return out;
}

// Masks before cutting: a secret cut in half might no longer be recognised as one.
std::string shown_summary(std::string_view summary) {
  return proto::truncate(secret::mask_text(summary), kSummaryChars);
}

// Title and summary of a whole file that its reader left open.
void derive_texts(const FileItemSpec& spec, std::string_view text, const Format& format, Item& item) {
  std::optional<frontmatter::Mapping> head;
  if (is_markdown(format)) {
    if (auto block = frontmatter::split(text)) {
      frontmatter::Parsed parsed = frontmatter::parse(block->first);
      // A block that does not parse is treated as absent, so the title and summary come from the
      // later sources.
      if (!parsed.error) head = std::move(parsed.mapping);
    }
  }
  // Each source is tried only when the earlier ones gave nothing. A blank name is skipped in
  // favour of the heading, and the file name is the last resort.
  std::string title;
  if (spec.title) {
    title = *spec.title;
  } else if (auto name = head ? value_text(*head, "name") : std::nullopt; name && !blank(*name)) {
    title = *name;
  } else if (auto heading = is_markdown(format) ? text::title(text) : std::nullopt) {
    title = *heading;
  } else {
    title = file_name_text(spec.path);
  }
  item.title = secret::mask_text(title);

  std::string summary;
  if (spec.summary) {
    summary = *spec.summary;
  } else if (auto description = head ? value_text(*head, "description") : std::nullopt) {
    summary = *description;
  } else if (is_markdown(format)) {
    // Files that are not Markdown keep an empty summary unless the spec brings one.
    summary = text::first_line(text, kSummaryChars);
  }
  item.summary = shown_summary(summary);
}

// A new item of the id, or none when the scan built that id already: the
// first reader to claim an id keeps it.
std::optional<Item> claim(Scan& scan, Tool tool, Kind kind, const Scope& scope, std::string_view key) {
  ItemId id = ItemId::new_(tool, kind, scope, key);
  // insert tests and reserves the id in one step, so a caller that gets an item must go on to
  // store it. Neither caller returns early after this point.
  if (!scan.seen.insert(id.text).second) return std::nullopt;
  Item item;
  item.id = std::move(id);
  item.tool = tool;
  item.kind = kind;
  item.scope = scope;
  return item;
}

ItemId store(Scan& scan, Item item, std::string masked) {
  // Copied first, as the item is moved into the list before the id is returned.
  ItemId id = item.id;
  scan.item_texts[id.text] = std::move(masked);
  scan.items.push_back(std::move(item));
  return id;
}

}  // namespace

std::optional<ItemId> file_item(Scan& scan, FileItemSpec spec) {
  const std::optional<struct stat> st = stat_of(spec.path);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  // Comes before claim, so a path whose id is already taken is watched all the same.
  scan.watched.push_back(spec.path);
  std::optional<Item> claimed = claim(scan, spec.tool, spec.kind, spec.scope, spec.key);
  if (!claimed) return std::nullopt;
  Item& item = *claimed;
  item.at.file = spec.path;
  item.at.real = real_path(spec.path);
  item.links = std::move(spec.links);
  // The real path also differs when only a parent folder is a link, so the last component is
  // checked itself. The target is kept as the link holds it, which may be relative.
  if (!paths::same_path(item.at.real, spec.path)) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(spec.path, ec))) {
      fs::path target = fs::read_symlink(spec.path, ec);
      if (!ec) item.links.push_back(LinkRef::SymlinkTo{std::move(target)});
    }
  }
  item.modified_ms = modified_ms(*st);

  std::optional<std::string> read = read_text(scan, spec.path);
  const std::string text = read.value_or(std::string());
  if (read) {
    item.format = spec.format;
    item.edit = spec.edit;
  } else {
    // A file that is too large, unreadable or not valid UTF-8 still becomes an item. Its text
    // counts as empty, so lines and tokens are 0 and the fingerprint is that of "", while bytes
    // still gives the size on disk.
    item.format = Format::Opaque{};
    item.edit = Edit::ReadOnly{Why::UnknownFormat{}};
  }
  // Must follow the choice of format above, which both masking and derive_texts go by.
  // derive_texts takes the raw text and masks what it picks from it.
  auto [masked, hits] = secret::mask(text, item.format);
  derive_texts(spec, text, item.format, item);

  item.state = std::move(spec.state);
  item.owner = std::move(spec.owner);
  item.readers = std::move(spec.readers);
  item.stats.bytes = static_cast<std::uint64_t>(st->st_size);
  item.stats.lines = line_count(text);
  item.stats.approx_tokens = approx_tokens(text);
  item.stats.budget = std::move(spec.budget);
  item.secrets = slots_of(hits);
  item.fingerprint = fingerprint(text);

  return store(scan, std::move(item), std::move(masked));
}

std::optional<ItemId> value_item(Scan& scan, ValueItemSpec spec) {
  std::optional<Item> claimed = claim(scan, spec.tool, spec.kind, spec.scope, spec.key);
  if (!claimed) return std::nullopt;
  Item& item = *claimed;
  // Has to run before the next line moves spec.file away. In the same way spec.format is used for
  // masking before it is moved further down.
  item.at.real = real_path(spec.file);
  item.at.file = std::move(spec.file);
  item.at.ptr = std::move(spec.ptr);
  auto [masked, hits] = secret::mask(spec.text, spec.format);
  // The time is that of the whole file, while the sizes below are the entry's own. When stat fails
  // the item is still made, without a time.
  if (std::optional<struct stat> st = stat_of(item.at.file)) item.modified_ms = modified_ms(*st);
  item.title = secret::mask_text(spec.title);
  item.summary = shown_summary(spec.summary);
  item.stats.bytes = spec.text.size();
  item.stats.lines = line_count(spec.text);
  item.stats.approx_tokens = approx_tokens(spec.text);
  item.secrets = slots_of(hits);
  item.fingerprint = fingerprint(spec.text);
  item.format = std::move(spec.format);
  item.edit = std::move(spec.edit);
  item.state = std::move(spec.state);
  item.owner = std::move(spec.owner);
  item.readers = std::move(spec.readers);

  return store(scan, std::move(item), std::move(masked));
}

std::optional<std::string> read_text(Scan& scan, const fs::path& path) {
  // The key is the path as spelled, not resolved, so callers share a text only when they pass the
  // same path bytes.
  if (auto it = scan.file_texts.find(path.native()); it != scan.file_texts.end()) return it->second;
  std::optional<std::string> bytes = read_file_bytes(path, kMaxTextBytes, true);
  if (!bytes || !utf8::valid(*bytes)) return std::nullopt;
  scan.file_texts.emplace(path.native(), *bytes);
  return bytes;
}

std::optional<std::string> read_file_bytes(const fs::path& path, std::uintmax_t limit, bool follow_link) {
  // O_NONBLOCK keeps open from waiting for a writer when the path is a pipe, which the fstat check
  // then rejects. O_NOFOLLOW concerns the last component only; links in parent folders are still
  // followed.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // The end of the file is the only successful way out, so a partly read file is not returned.
    // An empty file gives "", not none.
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // The file may grow after fstat, so the limit is checked again on what was read. out passes it
    // by at most one buffer.
    if (out.size() > limit) return std::nullopt;
  }
}

std::optional<nlohmann::ordered_json> read_json(const fs::path& path) {
  // No size limit: ~/.claude.json keeps every project's history and grows past
  // the text limit on busy machines.
  std::optional<std::string> bytes = read_file_bytes(path, static_cast<std::uintmax_t>(-1), true);
  if (!bytes) return std::nullopt;
  // With exceptions off, bad JSON yields a discarded value. A file holding just null is valid and
  // comes back as a JSON null, not as none.
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string file_name_text(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "";
  return utf8::sanitize(name.native());
}

std::uint64_t fingerprint(std::string_view bytes) {
  std::uint64_t h = kFnvOffset;
  // unsigned char keeps bytes above 0x7F from being sign-extended in the XOR. The product wraps
  // modulo 2^64, as FNV expects, and empty input returns the offset basis.
  for (unsigned char b : bytes) {
    h ^= b;
    h *= kFnvPrime;
  }
  return h;
}

std::uint32_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::uint32_t lines = 0;
  for (char c : text) lines += c == '\n';
  // "a\nb" and "a\nb\n" both count 2: the first has one break plus an open last line, the second
  // two breaks.
  return text.back() == '\n' ? lines : lines + 1;
}

// Adding 3 rounds up: 4 bytes give 7 / 4 = 1, 5 bytes give 8 / 4 = 2, and none give 0.
std::uint32_t approx_tokens(std::string_view text) { return static_cast<std::uint32_t>((text.size() + 3) / 4); }

std::uint64_t stat_fingerprint(const std::vector<fs::path>& paths) {
  std::uint64_t h = kFnvOffset;
  for (const fs::path& path : paths) {
    std::uint64_t size = 0;
    if (std::optional<struct stat> st = stat_of(path)) {
      const auto sec = static_cast<std::uint64_t>(st->st_mtim.tv_sec);
      const auto nsec = static_cast<std::uint64_t>(st->st_mtim.tv_nsec);
      // Rotates the seconds left by 20 bits, losing none of them, before the nanoseconds are mixed
      // in; these take up fewer than 30 bits.
      h ^= ((sec << 20) | (sec >> 44)) ^ nsec;
      size = static_cast<std::uint64_t>(st->st_size);
    }
    // Runs for a missing path too, with size 0 and no time mixed in, so a path still counts by its
    // place in the list. h carries over from path to path, which makes the order matter.
    h = ((h * kFnvPrime) ^ size) * kFnvPrime;
  }
  return h;
}

FileItemSpec own_file(Tool tool, fs::path path, std::string key, Kind kind, Format format) {
  // Title, summary, links and budget stay unset, so file_item derives the first two from the file
  // unless the caller fills them in.
  FileItemSpec s;
  s.owner = Owner::You{};
  s.scope = Scope::User{};
  s.edit = Edit::File{Reload::NextSession{}};
  s.path = std::move(path);
  s.key = std::move(key);
  s.readers = {Reader{tool, ReadHow::Native}};
  s.state = State::On{};
  s.format = std::move(format);
  s.tool = tool;
  s.kind = kind;
  return s;
}

}  // namespace central
