// The full scan: every reader again from disk into a new catalogue, and what
// changed since the previous one.
#include <algorithm>
#include <chrono>
#include <set>
#include <string_view>
#include <unordered_set>

#include "cli/daemon/central/agy.h"
#include "cli/daemon/central/claude.h"
#include "cli/daemon/central/claude_json.h"
#include "cli/daemon/central/codex.h"
#include "cli/daemon/central/feed.h"
#include "cli/daemon/central/findings.h"
#include "cli/daemon/central/service.h"
#include "cli/daemon/central/shared.h"
#include "core/central/items.h"
#include "core/central/projects.h"
#include "core/proto/codec.h"
#include "core/wire.h"

namespace central {
namespace {

namespace fs = std::filesystem;

// The bytes serve as an equality test over what a client would receive: two items that encode
// alike need no update.
wire::Bytes encoded(const Item& item) {
  wire::Writer out;
  proto::Codec<Item>::encode(out, item);
  return out.out();
}

// What the new catalogue holds that the old one did not, or held otherwise.
ScanOutcome compare(const Catalogue& before, const Catalogue& after, const fs::path& voro_home) {
  // Items are matched by id and files by path, so an item whose id changed shows up as one removed
  // and one upserted. The result holds copies and stays valid once the old catalogue is replaced.
  ScanOutcome out;
  std::map<std::string, const Item*> old_items;
  // For a repeated id emplace keeps the first item, the same one that find_item returns. The
  // pointers lead into `before`, which outlives this map.
  for (const Item& item : before.items) old_items.emplace(item.id.text, &item);
  std::set<std::string> new_ids;
  for (const Item& item : after.items) {
    new_ids.insert(item.id.text);
    auto it = old_items.find(item.id.text);
    if (it == old_items.end() || encoded(*it->second) != encoded(item)) out.upserts.push_back(item);
  }
  for (const Item& item : before.items) {
    if (!new_ids.count(item.id.text)) out.removed.push_back(item.id);
  }
  // The union of both scans' paths, so that files that appeared and files that vanished are both
  // seen, and each path once.
  std::set<std::string> paths;
  for (const auto& [path, text] : before.file_texts) paths.insert(path);
  for (const auto& [path, text] : after.file_texts) paths.insert(path);
  for (const std::string& path : paths) {
    auto was = before.file_texts.find(path);
    auto is = after.file_texts.find(path);
    // No value means that the scan read no text at that path. A new file thus has only an after, a
    // vanished one only a before; an empty file has a value, the empty string.
    std::optional<std::string> b = was == before.file_texts.end() ? std::nullopt : std::optional(was->second);
    std::optional<std::string> a = is == after.file_texts.end() ? std::nullopt : std::optional(is->second);
    // Files in the Voro home are left out, so the daemon's own data does not show up as a changed
    // file.
    if ((a && b && *a == *b) || path_under(fs::path(path), voro_home)) continue;
    out.changed.push_back({path, std::move(b), std::move(a)});
  }
  return out;
}

// Adds a scan's changes to those not sent yet: a later state of an item
// replaces an earlier one, and the newest feed entries come first.
void note_unsent(Unsent& unsent, const ScanOutcome& outcome) {
  // Together the two loops keep an id out of both lists at once. An item removed by one scan and
  // back in the next leaves `removed` and joins `upserts`; the other way round, its waiting upsert
  // is dropped.
  for (const ItemId& id : outcome.removed) {
    std::erase_if(unsent.upserts, [&](const Item& i) { return i.id.text == id.text; });
    if (std::none_of(unsent.removed.begin(), unsent.removed.end(), [&](const ItemId& r) { return r.text == id.text; })) {
      unsent.removed.push_back(id);
    }
  }
  for (const Item& item : outcome.upserts) {
    std::erase_if(unsent.removed, [&](const ItemId& r) { return r.text == item.id.text; });
    auto same = std::find_if(unsent.upserts.begin(), unsent.upserts.end(),
                             [&](const Item& i) { return i.id.text == item.id.text; });
    if (same != unsent.upserts.end()) {
      *same = item;
    } else {
      unsent.upserts.push_back(item);
    }
  }
  // Put in front as one block, which keeps this scan's own order and places it before the entries
  // of earlier scans.
  unsent.feed.insert(unsent.feed.begin(), outcome.feed.begin(), outcome.feed.end());
}

}  // namespace

// Builds a catalogue from disk without touching the service's state. The project list is set
// before the readers run, and the tool infos are made after them from the filled scan.
Catalogue read_catalogue(const Roots& roots) {
  Scan scan;
  scan.roots = roots;
  // ~/.claude.json can be megabytes: parsed once for the projects and the reader.
  const claude::ClaudeJson digest = claude::read_claude_json(roots.home);
  std::vector<std::string> claude_projects;
  for (const claude::ClaudeJsonProject& project : digest.projects) claude_projects.push_back(project.path);
  scan.projects = known_projects(roots, claude_projects);
  claude::scan(scan, digest);
  codex::scan(scan);
  agy::scan(scan);
  shared::scan_shared_context(scan);
  scan.tools = shared::tool_infos(scan);
  // The watch check stats every watched path every 2 s: each one once, in
  // the order first looked at.
  std::vector<fs::path> watched;
  watched.reserve(scan.watched.size());  // never grows: the views below stay valid
  // Holds views, not copies, of the path bytes, so the strings they point to must stay where they
  // are.
  std::unordered_set<std::string_view> looked;
  for (fs::path& path : scan.watched) {
    if (looked.count(path.native())) continue;
    watched.push_back(std::move(path));
    // The view is taken from the element in `watched`, since `path` was moved from just above.
    looked.insert(watched.back().native());
  }
  scan.watched = std::move(watched);
  // The order must follow the fields of Catalogue. The last two are maps of the same type, so
  // swapping them would compile and mix raw texts with masked ones.
  return Catalogue{std::move(scan.items),    std::move(scan.tools),      std::move(scan.watched),
                   std::move(scan.projects), std::move(scan.file_texts), std::move(scan.item_texts)};
}

// Reads, compares, replaces the catalogue, then derives the issues and the feed. Pointers into the
// old catalogue dangle afterwards. The first scan has nothing to compare with and reports no
// changed items or files.
ScanOutcome scan(CentralState& state, const std::vector<fs::path>& ours) {
  const auto started = std::chrono::steady_clock::now();
  Catalogue next = read_catalogue(state.roots);
  const auto took = std::chrono::steady_clock::now() - started;
  // A negative duration would turn into a huge number in the unsigned cast, so it becomes 0.
  state.scan_ms = took.count() < 0
                      ? 0
                      : static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  // Taken over the new list, the same one that check_outside compares later; a value from another
  // list would differ there and cause a needless scan.
  state.watched_fingerprint = stat_fingerprint(next.watched);
  ++state.scans;
  ScanOutcome outcome;
  // Must come before the next line, which overwrites the old catalogue.
  if (state.catalogue) outcome = compare(*state.catalogue, next, state.roots.voro_home);
  state.catalogue = std::move(next);
  state.issues = find_issues(*state.catalogue, state);
  std::vector<ChangedFile> outside;
  for (const ChangedFile& file : outcome.changed) {
    // An entry in `ours` may be a folder: with /p/skills/a in it, /p/skills/a/x.md is left out
    // while /p/b.md goes to the feed. Only the feed is filtered; the upserted and removed items
    // still hold our own changes.
    const bool touched = std::any_of(ours.begin(), ours.end(), [&](const fs::path& p) { return path_under(file.path, p); });
    if (!touched) outside.push_back(file);
  }
  // Filled in before note_unsent, so that the entries reach the watchers along with the items.
  outcome.feed = record_outside_changes(state, outside);
  note_unsent(state.unsent, outcome);
  return outcome;
}

std::optional<vorod::SharedFrame> take_changes(CentralState& state) {
  if (state.unsent.empty()) return std::nullopt;
  Unsent unsent = std::move(state.unsent);
  // A moved-from vector need not be empty, so the lists are reset explicitly; otherwise the same
  // changes could be sent twice.
  state.unsent = {};
  return changed_message(state, std::move(unsent.upserts), std::move(unsent.removed), std::move(unsent.feed));
}

}  // namespace central
