// core/central/items.h: how the catalogue's readers turn files into items.
// Every reader fills a FileItemSpec (a whole file) or a ValueItemSpec (one
// entry inside a file) and hands it to file_item or value_item, the only
// places where ids, real paths, link detection, times, secret slots, masked
// texts, titles, summaries, sizes and fingerprints are made. The first reader
// to claim an id in a scan keeps it. A file is read at most once per scan,
// through read_text, and never when it is over 2 MiB.
//
// Functions that take a Scan run on the catalogue's thread with the scan to
// themselves; the others are pure or only stat and read files. None fails
// loudly: what cannot be read is left out or kept as an unreadable item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/central/roots.h"
#include "core/proto/central.h"

namespace central {

// What one full scan fills. The readers append to it in order; the first six
// fields are what the catalogue keeps of it.
struct Scan {
  std::vector<Item> items;                         // in the order they were built
  std::vector<ToolInfo> tools;                     // the agent CLI list
  std::vector<std::filesystem::path> watched;      // files and folders looked at, repeats kept
  std::vector<std::filesystem::path> projects;     // the known project folders
  std::map<std::string, std::string> file_texts;   // raw texts read by read_text, by path bytes
  std::map<std::string, std::string> item_texts;   // masked text of each item, by id text
  Roots roots;                                     // where the readers look
  std::set<std::string> seen;                      // id texts built so far
};

// A whole file to catalogue.
struct FileItemSpec {
  Owner owner;
  Scope scope;
  Edit edit;  // used when the text can be read; else ReadOnly(UnknownFormat)
  std::filesystem::path path;
  std::string key;  // the id's last part
  std::vector<Reader> readers;
  std::vector<LinkRef> links;  // imports, index links; a SymlinkTo may follow
  std::optional<std::string> title;    // else frontmatter name, heading, file name
  std::optional<std::string> summary;  // else frontmatter description, first line of prose
  std::optional<Budget> budget;
  State state;
  Format format;  // used when the text can be read; else Opaque
  Tool tool = Tool::Claude;
  Kind kind = Kind::Instructions;
};

// A file of the user's own that `tool` reads itself, edited as a whole file
// and read again at the tool's next session; on.
FileItemSpec own_file(Tool tool, std::filesystem::path path, std::string key, Kind kind, Format format);

// One entry inside a file (a key of a JSON or TOML file, a Markdown section);
// the reader that read the file supplies the entry's text and watches the file.
struct ValueItemSpec {
  std::optional<Ptr> ptr;
  Owner owner;
  Scope scope;
  Edit edit;
  std::filesystem::path file;
  std::string key;
  std::string title;    // masked before use
  std::string text;     // the entry's own text, often re-rendered as a small document
  std::vector<Reader> readers;
  std::string summary;  // masked and cut to 140 characters
  State state;
  Format format;
  Tool tool = Tool::Claude;
  Kind kind = Kind::Instructions;
};

// Files above this size are never read (exactly this size is).
inline constexpr std::uintmax_t kMaxTextBytes = 2 * 1024 * 1024;
// Titles and summaries shown in lists are cut to this many characters.
inline constexpr std::size_t kSummaryChars = 140;

// The item of a whole file, stored in the scan; none when the path is not an
// existing regular file (links followed) or the id was built already. The
// path is watched in both cases once it is a regular file.
std::optional<ItemId> file_item(Scan& scan, FileItemSpec spec);
// The item of one entry, stored in the scan; none when the id was built
// already. Neither reads nor watches the file.
std::optional<ItemId> value_item(Scan& scan, ValueItemSpec spec);

// The text of a regular file (links followed) of at most kMaxTextBytes that
// is valid UTF-8, read once per scan and kept in scan.file_texts; none
// otherwise, and then nothing is kept.
std::optional<std::string> read_text(Scan& scan, const std::filesystem::path& path);
// The bytes of a regular file of at most `limit` bytes, its final link
// followed or not; none for anything else or on a read error. The type and
// size are checked on the open file, so a file swapped for a pipe or grown
// after a stat is never read whole.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::uintmax_t limit, bool follow_link);
// The whole file as JSON with members in file order (a repeated key keeps its
// last value); none when it cannot be read or parsed. Not cached.
std::optional<nlohmann::ordered_json> read_json(const std::filesystem::path& path);
// The path's last component as text (invalid UTF-8 replaced); "" when it has
// no final name (the root, ".", "..", a trailing "/").
std::string file_name_text(const std::filesystem::path& path);

// 64-bit FNV-1a of the bytes: an item's fingerprint.
std::uint64_t fingerprint(std::string_view bytes);
// Lines of a text: its line breaks, plus one when it does not end with one; 0
// for "".
std::uint32_t line_count(std::string_view text);
// Bytes divided by 4, rounded up.
std::uint32_t approx_tokens(std::string_view text);
// What moves when any of the paths is changed, created or removed: their
// modification times and sizes (links followed) folded in list order. Only
// stats, never reads.
std::uint64_t stat_fingerprint(const std::vector<std::filesystem::path>& paths);

}  // namespace central
