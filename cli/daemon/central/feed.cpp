// The change feed: outside changes worded by the seven origin rules, their
// external versions in the private history, and the rebuild after a restart.
#include "cli/daemon/central/feed.h"

#include <algorithm>

#include "cli/daemon/central/history.h"
#include "core/central/items.h"
#include "core/central/slots.h"
#include "core/central/text.h"
#include "core/i18n.h"
#include "core/times.h"
#include "core/utf8.h"

namespace central {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// Line limits handed to unified_diff: the first for the diff kept in an entry, the second for the
// one diff_touches searches. The two diffs are made separately, so what an entry shows does not
// decide which rule matched.
constexpr std::size_t kEntryDiffLines = 300;
constexpr std::size_t kRuleDiffLines = 400;

// The first whole-file item of the catalogue listed at `path`.
const Item* file_item_at(const CentralState& state, const fs::path& path) {
  if (!state.catalogue) return nullptr;
  for (const Item& item : state.catalogue->items) {
    // Items with a pointer are parts of a file, such as the entries of config.toml, and share its
    // path; they are passed over to find the file itself.
    if (!item.at.ptr && item.at.file == path) return &item;
  }
  return nullptr;
}

// The catalogue's format wins over the extension. The last dot decides, so "a.b.md" is Markdown,
// while a name without a dot or with only a leading one, like ".env", is opaque.
Format format_of(const CentralState& state, const fs::path& path) {
  if (const Item* item = file_item_at(state, path)) return item->format;
  const std::string name = file_name_text(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return Format::Opaque{};
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext == "md") return Format::Markdown{false};
  if (ext == "json") return Format::Json{};
  if (ext == "toml") return Format::Toml{};
  return Format::Opaque{};
}

// The masked diff of the two texts, also hiding every raw value either side
// holds wherever it shows.
text::TextDiff masked_diff(const std::optional<std::string>& before, const std::optional<std::string>& after,
                           const Format& format) {
  std::string old_masked, new_masked;
  std::vector<secret::SecretHit> hits;
  if (before) {
    auto [masked, found] = secret::mask(*before, format);
    old_masked = std::move(masked);
    hits.insert(hits.end(), found.begin(), found.end());
  }
  if (after) {
    auto [masked, found] = secret::mask(*after, format);
    new_masked = std::move(masked);
    hits.insert(hits.end(), found.begin(), found.end());
  }
  // Runs only after both sides have been masked, because it needs the hits of both: a value
  // recognised as secret in one text may stand in the other at a place where mask does not pick it
  // out.
  old_masked = secret::mask_known_values(old_masked, hits);
  new_masked = secret::mask_known_values(new_masked, hits);
  text::TextDiff diff = text::unified_diff(old_masked, new_masked, kEntryDiffLines);
  diff.text = secret::mask_text(diff.text);
  return diff;
}

// The part of a memory folder's project folder name after its last "-".
std::string memory_project(const fs::path& path) {
  // For ~/.claude/projects/-home-me-app/memory/x.md this gives "app". A folder name without a dash
  // is returned whole, and a path too short to have a project folder gives an empty string.
  const fs::path memory = path.parent_path();
  const fs::path project = memory.parent_path();
  if (project == memory) return "";
  const std::string name = file_name_text(project);
  const std::size_t dash = name.rfind('-');
  return dash == std::string::npos ? name : name.substr(dash + 1);
}

std::string memory_title(const fs::path& path, const std::string& name, const std::optional<std::string>& before,
                         const std::optional<std::string>& after) {
  const std::string project = memory_project(path);
  // Deletion is tested first, so it covers MEMORY.md too. A new MEMORY.md passes the second test
  // and is worded as an index update, not as something learned.
  if (before && !after) return tr("Claude forgot a memory of %{project}", {{"project", project}});
  if (!before && name != "MEMORY.md") return tr("Claude learned something about %{project}", {{"project", project}});
  if (name == "MEMORY.md") return tr("Claude updated the memory index of %{project}", {{"project", project}});
  return tr("Claude updated a memory of %{project}", {{"project", project}});
}

std::string_view hooks_tool(const fs::path& path, const fs::path& home) {
  if (path_under(path, home / ".claude")) return "Claude";
  if (path_under(path, home / ".codex")) return "Codex";
  return "Antigravity";
}

}  // namespace

// A missing text counts as empty, so every line of a new or deleted file is a changed line. The
// texts are compared unmasked, but only a yes or no leaves this function.
bool diff_touches(const std::optional<std::string>& before, const std::optional<std::string>& after,
                  std::string_view needle) {
  const text::TextDiff diff =
      text::unified_diff(before ? std::string_view(*before) : "", after ? std::string_view(*after) : "", kRuleDiffLines);
  for (std::string_view line : text::lines(diff.text)) {
    // Unchanged lines shown around a change do not count: editing the line next to a needle is no
    // match.
    if (!line.empty() && (line[0] == '-' || line[0] == '+') && line.find(needle) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

FeedEntry feed_entry(const CentralState& state, const fs::path& path, const std::optional<std::string>& before,
                     const std::optional<std::string>& after, std::uint64_t at) {
  const fs::path& home = state.roots.home;
  const text::TextDiff diff = masked_diff(before, after, format_of(state, path));
  const std::string name = file_name_text(path);

  FeedEntry entry;
  entry.at = at;
  entry.file = path;
  entry.added = diff.added;
  entry.removed = diff.removed;
  entry.diff = diff.text;
  if (const Item* item = file_item_at(state, path)) entry.item = item->id;

  const bool in_claude = path_under(path, home / ".claude");
  const bool in_codex = path_under(path, home / ".codex");
  // The first rule that fits wins, so the order is part of the result. A settings.json change that
  // touches ".vavu/" is credited to Vavu and never reaches the settings.json rule.
  if (path_under(path, home / ".claude" / "projects") && file_name_text(path.parent_path()) == "memory") {
    entry.origin = "Claude";
    entry.title = memory_title(path, name, before, after);
  } else if (path_under(path, home / ".codex" / "memories")) {
    entry.origin = "Codex";
    entry.title = tr("Codex updated the memory");
  } else if (diff_touches(before, after, ".vavu/")) {
    entry.origin = "Vavu";
    entry.title = tr("Vavu changed the hooks of %{tool}", {{"tool", hooks_tool(path, home)}});
  } else if (in_claude && name == "settings.json") {
    entry.origin = "Claude";
    entry.title = tr("Claude's settings.json changed");
    for (std::string_view key : {"outputStyle", "model", "theme", "statusLine"}) {
      // The quotes make the whole JSON name match, so "model" is not found inside
      // "modelOverrides". The first key of the list that was touched names the entry, even when
      // several changed.
      if (diff_touches(before, after, "\"" + std::string(key) + "\"")) {
        entry.origin = "/config";
        entry.title = tr("Claude's /config wrote %{key}", {{"key", key}});
        break;
      }
    }
  } else if (in_codex && name == "config.toml" && diff_touches(before, after, "[desktop]")) {
    entry.origin = tr("Codex app");
    entry.title = tr("The Codex app changed config.toml");
  } else {
    if (in_claude) {
      entry.origin = "Claude";
    } else if (in_codex) {
      entry.origin = "Codex";
    } else if (path_under(path, home / ".gemini")) {
      entry.origin = "Antigravity";
    } else if (path_under(path, home / ".agents")) {
      entry.origin = "skills";
    } else {
      entry.origin = tr("project");
    }
    // A missing old text means the file is new, a missing new text that it was deleted.
    const std::string verb = !before ? tr("appeared") : !after ? tr("went away") : tr("changed");
    entry.title = name + " " + verb;
  }
  return entry;
}

std::vector<FeedEntry> record_outside_changes(CentralState& state, const std::vector<ChangedFile>& changed) {
  std::vector<FeedEntry> entries;
  std::vector<fs::path> paths;
  for (const ChangedFile& file : changed) {
    if (!file.before && !file.after) continue;
    // Voro's own writes are known by path together with the fingerprint of the text written. A
    // later outside change to the same file has another fingerprint and is reported; a deletion
    // has no new text to compare and is always reported.
    if (file.after && state.own_writes.count({file.path.native(), fingerprint(*file.after)})) continue;
    entries.push_back(feed_entry(state, file.path, file.before, file.after, times::now_ms()));
    paths.push_back(file.path);
  }
  // Leaves before the history is touched, so a round with only own writes records no version.
  if (entries.empty()) return entries;
  central_history::Manifest manifest;
  manifest.kind = "external";
  manifest.label = entries.size() == 1 ? entries.front().title
                                       : tr("%{n} files changed from outside", {{"n", entries.size()}});
  manifest.at = times::now_ms();
  if (const fs::path* store = history(state)) {
    if (Result<std::string> version = central_history::record(*store, paths, manifest)) {
      // Remembered so that rebuild_feed does not add this version's changes a second time. Without
      // a history, or when recording fails, the entries still reach the feed.
      state.external_this_run.insert(*version);
    }
  }
  // New entries go in front, so the cut to kFeedKept drops from the old end. The caller still gets
  // every entry of this round.
  state.feed.insert(state.feed.begin(), entries.begin(), entries.end());
  if (state.feed.size() > kFeedKept) state.feed.resize(kFeedKept);
  return entries;
}

void rebuild_feed(CentralState& state) {
  const fs::path* store = history(state);
  if (!store) return;
  // Bytes that are not valid UTF-8 are treated as no text, which keeps them out of the masking and
  // the diff.
  auto utf8_text = [](std::optional<std::string> bytes) -> std::optional<std::string> {
    if (bytes && !utf8::valid(*bytes)) return std::nullopt;
    return bytes;
  };
  std::vector<FeedEntry> rebuilt;
  for (const std::string& version : central_history::external_versions(*store, kFeedKept)) {
    // What this run recorded is in the feed already.
    if (state.external_this_run.count(version)) continue;
    std::optional<central_history::Manifest> manifest = central_history::manifest_at(*store, version);
    if (!manifest) continue;
    for (const fs::path& path : central_history::files_at(*store, version)) {
      std::optional<std::string> after = utf8_text(central_history::file_at(*store, version, path));
      std::optional<std::string> before;
      // The older side comes from the previous version that the history gives for this path. With
      // none, it stays empty and the change is worded like a new file.
      if (std::optional<std::string> earlier = central_history::previous_version(*store, version, path)) {
        before = utf8_text(central_history::file_at(*store, *earlier, path));
      }
      // Takes the time from the manifest, so a rebuilt entry keeps the moment of the change and
      // not that of the restart.
      rebuilt.push_back(feed_entry(state, path, before, after, manifest->at));
    }
  }
  // Added at the back, behind what this run already found. One version can hold several files, so
  // the feed may pass its limit here although the number of versions was capped.
  state.feed.insert(state.feed.end(), rebuilt.begin(), rebuilt.end());
  if (state.feed.size() > kFeedKept) state.feed.resize(kFeedKept);
}

}  // namespace central
