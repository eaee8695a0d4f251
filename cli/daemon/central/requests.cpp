// The catalogue requests that read the catalogue or change only the
// Central's own settings: index, watch, unwatch, document, search, ignore.
#include <algorithm>

#include "cli/daemon/central/feed.h"
#include "cli/daemon/central/history.h"
#include "cli/daemon/central/service.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "core/central/items.h"
#include "core/central/memory_index.h"
#include "core/central/slots.h"
#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace central {
namespace {

namespace fs = std::filesystem;
using proto::ClientMsg;
using proto::ServerMsg;
using i18n::tr;

// Each pair of item and fingerprint counts as one entry, so an item opened at three different
// states of its file takes three places.
constexpr std::size_t kOpenedKept = 64;
// Checked only after an item with text was searched, so the list can end above it: 199 hits and
// then an item with a title hit and three line hits make 203.
constexpr std::size_t kHitsMax = 200;
constexpr std::size_t kLineHitsPerItem = 3;
constexpr std::size_t kSnippetChars = 140;

// The whole file, however large: a fingerprint or a saved copy is compared
// to all of it.
std::optional<std::string> read_bytes(const fs::path& p) {
  // Minus one wraps to the largest uintmax_t, which as a limit no real file reaches.
  return read_file_bytes(p, static_cast<std::uintmax_t>(-1), true);
}

// For requests that can do with the last scan. With no earlier catalogue to compare against, a
// scan made here reports no upserted or removed items.
void ensure_catalogue(CentralState& state) {
  if (!state.catalogue) scan(state);
}

// Scope order: the variant's place, then folders by their components and
// plugins by their names.
int compare_scope(const Scope& a, const Scope& b) {
  // Past this line both scopes hold the same variant, which is why the get_if results of `b` are
  // used below without a null check.
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  if (const auto* p = a.get_if<Scope::Project>()) return p->folder.compare(b.get_if<Scope::Project>()->folder);
  if (const auto* l = a.get_if<Scope::Local>()) return l->folder.compare(b.get_if<Scope::Local>()->folder);
  if (const auto* g = a.get_if<Scope::Plugin>()) return g->name.compare(b.get_if<Scope::Plugin>()->name);
  // Two scopes of a variant with no folder or name are equal, and the caller's next sort key
  // decides.
  return 0;
}

// Records "First read" of every catalogued file outside the Voro home whose
// bytes differ from the copy the history keeps of it.
void record_first_read(CentralState& state) {
  // Opening the history logs its own failure, so nothing is reported here.
  const fs::path* store = history(state);
  if (!store) return;
  std::vector<fs::path> changed;
  for (const auto& [bytes, text] : state.catalogue->file_texts) {
    const fs::path path(bytes);
    if (path_under(path, state.roots.voro_home)) continue;
    if (central_history::changed_since_recorded(*store, path)) changed.push_back(path);
  }
  // Without this, a start with nothing new would still record a version that holds no files.
  if (changed.empty()) return;
  central_history::Manifest manifest;
  manifest.kind = "base";
  manifest.label = tr("First read");
  manifest.at = times::now_ms();
  // A failure is only logged: the watch request that led here gets its index either way.
  Result<std::string> recorded = central_history::record(*store, changed, manifest);
  if (!recorded) vorod::log("central: could not record the first read: " + recorded.error().text());
}

// Looks up the entry for a Claude memory file in the MEMORY.md of the same folder. Other items
// have none, and neither does MEMORY.md itself, as it is the index.
std::optional<memory::IndexLine> index_line_of(const CentralState& state, const Item& item) {
  if (item.tool != Tool::Claude || item.kind != Kind::Memory) return std::nullopt;
  const std::string name = item.at.file.filename().string();
  if (name == "MEMORY.md") return std::nullopt;
  const fs::path index_path = item.at.file.parent_path() / "MEMORY.md";
  std::optional<std::string> text;
  // The scan's own copy comes first, so that the line fits the rest of the catalogue; the disk is
  // read only for an index the scan did not read.
  if (auto it = state.catalogue->file_texts.find(index_path.native()); it != state.catalogue->file_texts.end()) {
    text = it->second;
  } else {
    text = read_bytes(index_path);
  }
  if (!text) return std::nullopt;
  // The text is raw here and the line goes out to an app, so it is masked before the entry is
  // looked up.
  return memory::find_entry(secret::mask_text(*text), name);
}

// Answers with one item's masked text, its fingerprint and its index line, and remembers the raw
// text the app has now seen. Items that are part of a file, and credentials, are shown as the last
// scan found them.
void doc(CentralState& state, const ItemId& id, std::vector<Reply>& replies) {
  ensure_catalogue(state);
  // An item of a whole file that changed since the scan is read again
  // before it is shown.
  if (const Item* item = find_item(state, id); item && !item->at.ptr && item->kind != Kind::Credential) {
    // A file that can no longer be read counts as changed too; the scan then decides whether the
    // item still exists.
    const std::optional<std::string> bytes = read_bytes(item->at.real);
    if (!bytes || fingerprint(*bytes) != item->fingerprint) scan(state);
  }
  // Looked up again because a scan replaces the catalogue, which leaves the pointer found above
  // dangling.
  const Item* item = find_item(state, id);
  if (!item) {
    add_reply(replies, ServerMsg::CentralFailed{std::nullopt, tr("That item no longer exists.")}, false);
    return;
  }
  Doc d;
  d.id = id;
  d.fingerprint = item->fingerprint;
  if (auto it = state.catalogue->item_texts.find(id.text); it != state.catalogue->item_texts.end()) d.text = it->second;
  d.index = index_line_of(state, *item);
  if (!item->at.ptr) {
    if (auto it = state.catalogue->file_texts.find(item->at.file.native()); it != state.catalogue->file_texts.end()) {
      // This is the file's raw text, unlike the masked text in the reply, and it is stored with
      // the fingerprint that the app receives.
      remember_opened(state, id, item->fingerprint, it->second);
    }
  }
  add_reply(replies, ServerMsg::CentralDoc{std::move(d)}, false);
}

// Goes through the items in catalogue order. An item can give four hits: one for its title or
// summary, without a line number, and up to three for lines of its text.
std::vector<SearchHit> search(CentralState& state, std::string_view query) {
  ensure_catalogue(state);
  std::vector<SearchHit> hits;
  const std::string needle(proto::trim(query));
  // A blank query finds nothing, where an empty needle would otherwise match every line.
  if (needle.empty()) return hits;
  auto has = [&](std::string_view text) { return proto::find_folded(text, needle).has_value(); };
  for (const Item& item : state.catalogue->items) {
    if (has(item.title) || has(item.summary)) hits.push_back({item.id, std::nullopt, item.summary});
    auto text = state.catalogue->item_texts.find(item.id.text);
    if (text == state.catalogue->item_texts.end()) continue;
    std::string_view rest = text->second;
    std::size_t line_hits = 0;
    for (std::uint32_t n = 0; line_hits < kLineHitsPerItem; ++n) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (has(line)) {
        hits.push_back({item.id, n, proto::truncate(proto::trim(line), kSnippetChars)});
        ++line_hits;
      }
      if (nl == std::string_view::npos) break;
      // `nl` is a position inside `rest` here, so nl + 1 is at most its length; when the text ends
      // in a newline, `rest` becomes empty and one last empty line is looked at.
      rest.remove_prefix(nl + 1);
    }
    if (hits.size() >= kHitsMax) break;
  }
  return hits;
}

// Adds or removes one key; asking twice for the same state does no harm. A key that is already
// ignored is not added again, so the list holds no duplicates through this path.
void set_ignored(CentralState& state, const std::string& key, bool ignore, std::vector<Reply>& replies) {
  const bool present = std::find(state.ignored.begin(), state.ignored.end(), key) != state.ignored.end();
  if (ignore && !present) state.ignored.push_back(key);
  if (!ignore && present) std::erase(state.ignored, key);
  // The two differ just when the list was changed above: ignoring a key that is already there is
  // true against true, and the file is not written.
  if (ignore != present) {
    // When saving fails the change still holds in memory, and the next change writes the whole
    // list again.
    if (Status saved = save_ignored(state); !saved) vorod::log("central: " + saved.error().text());
  }
  // Sent even when nothing changed, so the requester gets an answer. The message carries the
  // complete ignored list, with no items or feed entries.
  if (auto frame = changed_message(state, {}, {}, {})) replies.push_back({*frame, true});
}

}  // namespace

void add_reply(std::vector<Reply>& replies, const ServerMsg& msg, bool everyone) {
  if (std::optional<vorod::SharedFrame> frame = vorod::encode_shared(msg)) replies.push_back({*frame, everyone});
}

// The pointer leads into the catalogue's own vector and is good only until the next scan; look the
// item up again after anything that may scan.
const Item* find_item(const CentralState& state, const ItemId& id) {
  if (!state.catalogue) return nullptr;
  for (const Item& item : state.catalogue->items) {
    if (item.id.text == id.text) return &item;
  }
  return nullptr;
}

// A failure is logged and tried again on the next use.
const fs::path* history(CentralState& state) {
  if (state.history) return &*state.history;
  Result<fs::path> opened = central_history::open(state.folder());
  if (!opened) {
    vorod::log("central: history unavailable: " + opened.error().text());
    return nullptr;
  }
  state.history = std::move(*opened);
  return &*state.history;
}

// Opening the same state again moves its entry to the back, so it is dropped last. Another
// fingerprint of the same item is a separate entry and stays.
void remember_opened(CentralState& state, const ItemId& id, std::uint64_t fingerprint, std::string text) {
  std::erase_if(state.opened,
                [&](const Opened& o) { return o.id.text == id.text && o.fingerprint == fingerprint; });
  state.opened.push_back({id, fingerprint, std::move(text)});
  while (state.opened.size() > kOpenedKept) state.opened.pop_front();
}

Index index_reply(CentralState& state) {
  ensure_catalogue(state);
  // The feed is rebuilt from the history's outside changes once per run.
  if (!state.feed_rebuilt) {
    // Set before the call, so a run makes one attempt whatever comes of it.
    state.feed_rebuilt = true;
    rebuild_feed(state);
  }
  Index index;
  // A copy: the sorting below must leave the catalogue in the order the readers built.
  index.items = state.catalogue->items;
  std::vector<std::string> lower;
  lower.reserve(index.items.size());
  std::vector<std::size_t> order(index.items.size());
  for (std::size_t i = 0; i < index.items.size(); ++i) {
    order[i] = i;
    lower.push_back(uc::lower(index.items[i].title));
  }
  // Sorts positions, not items, so that each title is put in lower case once and `lower` stays
  // aligned with `index.items`. Items equal in kind, scope and title keep the readers' order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Item& x = index.items[a];
    const Item& y = index.items[b];
    if (x.kind != y.kind) return x.kind < y.kind;
    if (int s = compare_scope(x.scope, y.scope); s != 0) return s < 0;
    return lower[a] < lower[b];
  });
  std::vector<Item> sorted;
  sorted.reserve(order.size());
  // Every position occurs once in `order`, so no item is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(index.items[i]));
  index.items = std::move(sorted);
  index.issues = state.issues;
  index.tools = state.catalogue->tools;
  index.feed = state.feed;
  index.scan_ms = state.scan_ms;
  index.ignored = state.ignored;
  return index;
}

std::optional<vorod::SharedFrame> changed_message(const CentralState& state, std::vector<Item> upsert,
                                                  std::vector<ItemId> removed, std::vector<FeedEntry> feed) {
  ServerMsg::CentralChanged changed;
  changed.upsert = std::move(upsert);
  changed.removed = std::move(removed);
  changed.issues = state.issues;
  if (state.catalogue) changed.tools = state.catalogue->tools;
  changed.ignored = state.ignored;
  changed.feed = std::move(feed);
  return vorod::encode_shared(ServerMsg{std::move(changed)});
}

// Runs one request and returns the replies without sending them; the service does that. Changes
// found by a scan on the way are not among them: they wait in the state's unsent changes.
std::vector<Reply> handle_request(CentralState& state, vorod::ConnectionId conn, const vorod::FrameSender& reply,
                                  const ClientMsg& msg) {
  std::vector<Reply> replies;
  if (msg.is<ClientMsg::CentralIndex>()) {
    // A scan is made even when a catalogue exists, so the answer reflects the disk as it is now.
    scan(state);
    add_reply(replies, ServerMsg::CentralIndex{index_reply(state)}, false);
  } else if (msg.is<ClientMsg::CentralOp58>()) {
    // Assigning, not inserting, lets a connection that asks again replace its reply queue instead
    // of being listed twice.
    state.watchers[conn] = reply;
    scan(state);
    Index index = index_reply(state);
    if (!state.first_read) {
      // Set before recording, so a failed attempt is not repeated by later watchers in this run.
      state.first_read = true;
      record_first_read(state);
    }
    add_reply(replies, ServerMsg::CentralIndex{std::move(index)}, false);
  } else if (msg.is<ClientMsg::CentralOp59>()) {
    state.watchers.erase(conn);
  } else if (const auto* m = msg.get_if<ClientMsg::CentralDoc>()) {
    doc(state, m->item, replies);
  } else if (const auto* m = msg.get_if<ClientMsg::CentralSearch>()) {
    std::vector<SearchHit> hits = search(state, m->query);
    add_reply(replies, ServerMsg::CentralResults{m->query, std::move(hits)}, false);
  } else if (const auto* m = msg.get_if<ClientMsg::CentralOp67>()) {
    set_ignored(state, m->arg, true, replies);
  } else if (const auto* m = msg.get_if<ClientMsg::CentralOp68>()) {
    set_ignored(state, m->arg, false, replies);
  } else {
    // Everything not matched above ends here; the returned flag is not used, and the answer is
    // whatever was added to `replies`.
    handle_edit_request(state, msg, replies);
  }
  return replies;
}

}  // namespace central
