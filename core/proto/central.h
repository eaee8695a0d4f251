// core/proto/central.h: the agent-configuration catalogue as the daemon sends
// it to apps: every CLI's configuration, instruction, skill, memory and hook
// files as items, the issues found among them, the plans of edits shown
// before anything is written, and the documents, versions, change feed and
// search hits of the catalogue requests. Binary form only; the declared order
// is the wire format. Secrets leave the daemon masked (a Doc's text, a
// Step's diff) or as slots without values. Plain values; declared with
// core/proto/record.h, the small parts in core/proto/central_parts.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proto/central_parts.h"
#include "core/proto/record.h"

namespace central {

// One catalogue entry: a file, or one entry inside a file.
struct Item {
  ItemId id;
  Tool tool = Tool::Claude;
  Kind kind = Kind::Instructions;
  Scope scope;
  Locator at;
  std::string title;
  std::string summary;
  Format format;
  Edit edit;
  State state;
  Owner owner;
  std::vector<Reader> readers;
  Stats stats;
  std::vector<SecretSlot> secrets;
  std::vector<LinkRef> links;
  std::uint64_t fingerprint = 0;  // FNV-1a 64 of the file's bytes
  std::optional<std::uint64_t> modified_ms;

  VORO_RECORD(Item) {
    v("id", id);
    v("tool", tool);
    v("kind", kind);
    v("scope", scope);
    v("at", at);
    v("title", title);
    v("summary", summary);
    v("format", format);
    v("edit", edit);
    v("state", state);
    v("owner", owner);
    v("readers", readers);
    v("stats", stats);
    v("secrets", secrets);
    v("links", links);
    v("fingerprint", fingerprint);
    v("modified_ms", modified_ms);
  }
};

// A proposed repair: the changes to plan when the user accepts it.
struct Fix {
  std::string label;
  std::vector<Change> changes;

  VORO_RECORD(Fix) {
    v("label", label);
    v("changes", changes);
  }
};

// A problem found in the catalogue.
struct Issue {
  std::string key;
  IssueCode code = IssueCode::DuplicateHook;
  Severity severity = Severity::Info;
  std::string title;
  std::string detail;
  std::vector<ItemId> items;
  std::optional<Fix> fix;

  VORO_RECORD(Issue) {
    v("key", key);
    v("code", code);
    v("severity", severity);
    v("title", title);
    v("detail", detail);
    v("items", items);
    v("fix", fix);
  }
};

// One file operation of a plan, as shown.
struct Step {
  std::filesystem::path file;
  StepAction action;
  std::string diff;  // a line diff, secrets masked
  std::uint32_t added = 0;
  std::uint32_t removed = 0;

  VORO_RECORD(Step) {
    v("file", file);
    v("action", action);
    v("diff", diff);
    v("added", added);
    v("removed", removed);
  }
};

// A validation finding; `line` and `col` count from 0.
struct Diagnostic {
  std::uint32_t line = 0;
  std::uint32_t col = 0;
  Severity severity = Severity::Info;
  std::string message;

  VORO_RECORD(Diagnostic) {
    v("line", line);
    v("col", col);
    v("severity", severity);
    v("message", message);
  }
};

// What a client is shown before anything is written. `id` and `open_agents`
// stay 0 until the daemon registers the plan.
struct Plan {
  std::uint64_t id = 0;
  std::vector<Step> steps;
  std::vector<Diagnostic> diagnostics;
  std::vector<std::pair<Tool, Reload>> reload;  // how each affected tool picks the change up
  std::vector<Tool> readers;                    // the tools that read the changed files
  std::uint32_t open_agents = 0;                // open sessions that read them

  VORO_RECORD(Plan) {
    v("id", id);
    v("steps", steps);
    v("diagnostics", diagnostics);
    v("reload", reload);
    v("readers", readers);
    v("open_agents", open_agents);
  }
};

namespace memory {

// A memory file's line in the memory index.
struct IndexLine {
  std::string title;
  std::string file;  // the memory file's name
  std::string hook;

  // One line of the memory index, "- [Title](file.md) — hook" (also with
  // "* ", an en dash, "- " or ":"); none for any other line, and for links
  // to web addresses or anchors. Defined in core/central/memory_index.cpp.
  static std::optional<IndexLine> parse(std::string_view line);
  // The line that writes this entry; no dash when the hook is blank.
  std::string to_line() const;

  VORO_RECORD(IndexLine) {
    v("title", title);
    v("file", file);
    v("hook", hook);
  }
};

}  // namespace memory

// The text of one item, for viewing and editing.
struct Doc {
  ItemId id;
  std::string text;  // secrets masked
  std::uint64_t fingerprint = 0;
  std::optional<memory::IndexLine> index;  // for a memory file

  VORO_RECORD(Doc) {
    v("id", id);
    v("text", text);
    v("fingerprint", fingerprint);
    v("index", index);
  }
};

// One entry of the catalogue's private history.
struct Version {
  std::string commit;
  std::uint64_t at = 0;  // ms since the Unix epoch
  std::string label;     // what was done

  VORO_RECORD(Version) {
    v("commit", commit);
    v("at", at);
    v("label", label);
  }
};

// One entry of the change feed.
struct FeedEntry {
  std::uint64_t at = 0;
  std::optional<ItemId> item;
  std::filesystem::path file;
  std::string title;
  std::string origin;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::string diff;

  VORO_RECORD(FeedEntry) {
    v("at", at);
    v("item", item);
    v("file", file);
    v("title", title);
    v("origin", origin);
    v("added", added);
    v("removed", removed);
    v("diff", diff);
  }
};

// What the catalogue knows of one tool.
struct ToolInfo {
  Tool tool = Tool::Claude;
  std::optional<std::string> version;
  bool installed = false;
  std::vector<std::filesystem::path> would_read;
  std::optional<std::string> note;

  VORO_RECORD(ToolInfo) {
    v("tool", tool);
    v("version", version);
    v("installed", installed);
    v("would_read", would_read);
    v("note", note);
  }
};

struct SearchHit {
  ItemId id;
  std::optional<std::uint32_t> line;
  std::string snippet;

  VORO_RECORD(SearchHit) {
    v("id", id);
    v("line", line);
    v("snippet", snippet);
  }
};

// The whole catalogue.
struct Index {
  std::vector<Item> items;
  std::vector<Issue> issues;
  std::vector<ToolInfo> tools;
  std::vector<FeedEntry> feed;
  std::uint32_t scan_ms = 0;  // how long the scan that produced it took
  std::vector<std::string> ignored;  // issue keys the user ignores

  VORO_RECORD(Index) {
    v("items", items);
    v("issues", issues);
    v("tools", tools);
    v("feed", feed);
    v("scan_ms", scan_ms);
    v("ignored", ignored);
  }
};

}  // namespace central

VORO_EXTERN_CODEC(central::Item);
VORO_EXTERN_CODEC(central::Fix);
VORO_EXTERN_CODEC(central::Issue);
VORO_EXTERN_CODEC(central::Step);
VORO_EXTERN_CODEC(central::Diagnostic);
VORO_EXTERN_CODEC(central::Plan);
VORO_EXTERN_CODEC(central::memory::IndexLine);
VORO_EXTERN_CODEC(central::Doc);
VORO_EXTERN_CODEC(central::Version);
VORO_EXTERN_CODEC(central::FeedEntry);
VORO_EXTERN_CODEC(central::ToolInfo);
VORO_EXTERN_CODEC(central::SearchHit);
VORO_EXTERN_CODEC(central::Index);
