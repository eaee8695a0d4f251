/*
 * Turns a file on disk into a catalogue item, with the folder listing, text read and text measures
 * that this needs. file_item checks the path, claims its id, reads the text, masks secrets, then
 * picks a title and summary and stores the result. Its results go into the caller's Scan:
 * file_texts caches raw text, item_texts holds the masked form, and seen decides which of two
 * equal ids is kept.
 */
#include "cli/daemon/central/items.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/central/frontmatter.h"
#include "core/central/slots.h"
#include "core/central/text.h"
#include "core/central/value.h"
#include "core/procs.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace central::reader {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSummaryChars = 140;

// compare works by component, so "/a//b" equals "/a/b" although the raw strings differ. The disk
// is not consulted.
bool same_path(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || a.compare(b) == 0;
}

std::optional<std::uint64_t> modified_ms(const struct stat& st) {
  // A time before 1970 would wrap in the unsigned cast. Otherwise 5 s and 250000000 ns give 5250.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// The first paragraph of a Markdown body, after any frontmatter and headings.
std::string first_paragraph(std::string_view text) { return ::text::first_line(text, kSummaryChars); }

}  // namespace

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The unsigned type matters: a signed char above 127 would be sign-extended and change the hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::uint32_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  const auto feeds = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
  // Both "a\nb" and "a\nb\n" count as 2 lines.
  return text.back() == '\n' ? feeds : feeds + 1;
}

std::uint32_t token_count(std::string_view text) { return static_cast<std::uint32_t>((text.size() + 3) / 4); }

std::string file_name_text(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "";
  return text::lossy_utf8(name.native());
}

bool is_markdown_name(std::string_view name) {
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

std::vector<fs::path> list_dir(const fs::path& folder, bool hidden) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!hidden && it->path().filename().native().starts_with('.')) continue;
    out.push_back(it->path());
  }
  // Directory order is unspecified; sorting keeps results the same from scan to scan, which
  // matters where the first id wins.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> read_text(Scan& scan, const fs::path& path) {
  if (auto it = scan.out.file_texts.find(path); it != scan.out.file_texts.end()) return it->second;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kLargestText) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  // For an empty file this sets only the fail bit of s, so the file still counts as read, with
  // text "".
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = s.str();
  if (!utf8::valid(text)) return std::nullopt;
  scan.out.file_texts.emplace(path, text);
  return text;
}

std::optional<ItemId> file_item(Scan& scan, FileItemSpec spec) {
  struct stat st {};
  if (::stat(spec.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  scan.out.watched.push_back(spec.path);
  ItemId id = ItemId::new_(spec.tool, spec.kind, spec.scope, spec.key);
  if (!scan.seen.insert(id.text).second) return std::nullopt;

  Item item;
  item.id = id;
  item.tool = spec.tool;
  item.kind = spec.kind;
  item.scope = std::move(spec.scope);
  item.state = std::move(spec.state);
  item.owner = std::move(spec.owner);
  item.readers = std::move(spec.readers);
  std::error_code ec;
  fs::path real = fs::canonical(spec.path, ec);
  if (ec) real = spec.path;
  item.links = std::move(spec.links);
  // The real path also differs when just a parent folder is a link, so the file itself is tested
  // before a link is noted.
  if (!same_path(real, spec.path) && fs::is_symlink(fs::symlink_status(spec.path, ec))) {
    fs::path target = fs::read_symlink(spec.path, ec);
    if (!ec) item.links.push_back(LinkRef::SymlinkTo{std::move(target)});
  }
  item.at.file = spec.path;
  item.at.real = std::move(real);
  item.modified_ms = modified_ms(st);

  std::optional<std::string> read = read_text(scan, spec.path);
  const std::string text = read.value_or("");
  if (read) {
    item.format = std::move(spec.format);
    item.edit = std::move(spec.edit);
  } else {
    // An unreadable file still gets an item, but a read-only one. Its text is taken as "", so
    // lines and tokens are 0 while bytes keeps the size on disk.
    item.format = Format::Opaque{};
    item.edit = Edit::ReadOnly{Why::UnknownFormat{}};
  }
  auto [masked, hits] = secret::mask(text, item.format);

  std::optional<frontmatter::Mapping> head;
  if (item.format.is<Format::Markdown>()) {
    if (auto split = frontmatter::split(text)) {
      frontmatter::Parsed parsed = frontmatter::parse(split->first);
      if (!parsed.error) head = std::move(parsed.mapping);
    }
  }
  std::string title;
  if (spec.title) {
    title = *spec.title;
  } else if (std::optional<std::string> name = head ? value_text(*head, "name") : std::nullopt;
             name && !proto::trim(*name).empty()) {
    title = *name;
  } else if (std::optional<std::string> heading =
                 item.format.is<Format::Markdown>() ? ::text::title(text) : std::nullopt) {
    title = *heading;
  } else {
    title = file_name_text(spec.path);
  }
  item.title = secret::mask_text(title);
  std::string summary;
  if (spec.summary) {
    // An empty description still wins over the first paragraph, whereas a blank name is passed
    // over for the title.
    summary = *spec.summary;
  } else if (std::optional<std::string> description = head ? value_text(*head, "description") : std::nullopt) {
    summary = *description;
  } else if (item.format.is<Format::Markdown>()) {
    summary = first_paragraph(text);
  }
  // Masking comes before cutting, since a secret cut short might no longer be recognised and its
  // start would show.
  item.summary = proto::truncate(secret::mask_text(summary), kSummaryChars);

  item.stats.bytes = static_cast<std::uint64_t>(st.st_size);
  item.stats.lines = line_count(text);
  item.stats.approx_tokens = token_count(text);
  item.stats.budget = std::move(spec.budget);
  for (const secret::SecretHit& hit : hits) item.secrets.push_back(hit.slot());
  // Taken from the unmasked text, so a change to nothing but a secret still gives a new
  // fingerprint.
  item.fingerprint = fnv1a(text);
  scan.out.item_texts[id.text] = std::move(masked);
  scan.out.items.push_back(std::move(item));
  return id;
}

}  // namespace central::reader
