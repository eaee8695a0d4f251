// core/proto/central_parts.h: the small records and enumerations of the
// agent-configuration catalogue (core/proto/central.h): item ids, tools and
// kinds, where an item lives and applies, whether it may be edited, and the
// changes a client asks for, with the ids and texts shown to people. They
// travel in the binary form only; their declared order is the wire format.
// Plain values; declared with core/proto/record.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/record.h"

namespace central {

// The agent CLI an item belongs to; Agents is the shared AGENTS.md files.
VORO_ENUM(Tool, Claude, Codex, Antigravity, Cursor, OpenCode, Amp, Agents, Voro, Grok, Muse);
VORO_ENUM(Kind, Instructions, Rule, Memory, Skill, Subagent, Command, Mcp, Hook, Plugin, Marketplace, Permissions,
          Model, OutputStyle, StatusLine, Keybindings, ConfigFile, Credential);
// How a tool comes to read an item.
VORO_ENUM(ReadHow, Native, Import, Symlink, Fallback, ThirdParty, VoroInjected);
VORO_ENUM(Unit, Bytes, Lines);
VORO_ENUM(SecretClass, Key, Value);
VORO_ENUM(Severity, Info, Warning, Error);
VORO_ENUM(IssueCode, DuplicateHook, InstructionsDiverge, PlainSecret, McpDuplicated, SkillCopy, SkillNotLinked,
          Outdated, Broken, OverBudget, IndexMismatch);

// How an item's file is read and written.
struct Format {
  struct Markdown {
    bool frontmatter = false;  // the file opens with a YAML block
    VORO_RECORD(Markdown) { v("frontmatter", frontmatter); }
  };
  VORO_UNIT(Json);
  VORO_UNIT(Jsonc);
  VORO_UNIT(Toml);
  VORO_UNIT(Starlark);
  VORO_UNIT(Script);
  VORO_UNIT(Opaque);  // shown as it is, never parsed
  VORO_VARIANTS(Format, Markdown, Json, Jsonc, Toml, Starlark, Script, Opaque);
};

// Where an item applies.
struct Scope {
  VORO_UNIT(Managed);
  VORO_UNIT(User);
  struct Project {
    std::filesystem::path folder;
    VORO_RECORD(Project) { v(folder); }
  };
  struct Local {
    std::filesystem::path folder;
    VORO_RECORD(Local) { v(folder); }
  };
  struct Plugin {
    std::string name;
    VORO_RECORD(Plugin) { v(name); }
  };
  VORO_UNIT(Synced);
  VORO_UNIT(Builtin);
  VORO_UNIT(VoroSession);
  VORO_VARIANTS(Scope, Managed, User, Project, Local, Plugin, Synced, Builtin, VoroSession);
};

// Names one catalogue item; equal when the texts are equal byte for byte.
struct ItemId {
  std::string text;

  // The id of an item: the tool's and kind's tokens, the scope's part and the
  // name as given, joined by "/" ("claude/skill/user/review"); nothing is
  // escaped, so the name may hold "/" itself. (The trailing "_": new is a keyword.)
  static ItemId new_(Tool tool, Kind kind, const Scope& scope, std::string_view name);

  VORO_RECORD(ItemId) { v(text); }
};

// Who owns an item's file.
struct Owner {
  VORO_UNIT(You);
  VORO_UNIT(Cli);
  VORO_UNIT(Voro);
  VORO_UNIT(Vavu);
  struct Plugin {
    std::string id;
    VORO_RECORD(Plugin) { v(id); }
  };
  struct Installer {
    std::string who;
    VORO_RECORD(Installer) { v(who); }
  };
  VORO_UNIT(Admin);
  VORO_VARIANTS(Owner, You, Cli, Voro, Vavu, Plugin, Installer, Admin);
};

// Why an item is read-only.
struct Why {
  VORO_UNIT(Managed);
  VORO_UNIT(Synced);
  VORO_UNIT(Builtin);
  VORO_UNIT(Generated);
  struct OwnedByApp {
    std::string who;
    VORO_RECORD(OwnedByApp) { v(who); }
  };
  struct Installer {
    std::string who;
    VORO_RECORD(Installer) { v(who); }
  };
  VORO_UNIT(UnknownFormat);
  struct ThirdParty {
    Owner owner;
    VORO_RECORD(ThirdParty) { v(owner); }
  };
  struct EditIn {
    ItemId item;  // the larger item to edit instead
    VORO_RECORD(EditIn) { v(item); }
  };
  struct Later {
    std::string sentence;  // shown as it is
    VORO_RECORD(Later) { v(sentence); }
  };
  VORO_VARIANTS(Why, Managed, Synced, Builtin, Generated, OwnedByApp, Installer, UnknownFormat, ThirdParty, EditIn,
                Later);
};

// When a tool picks up a change.
struct Reload {
  VORO_UNIT(Live);
  VORO_UNIT(NextMessage);
  VORO_UNIT(NextSession);
  struct Command {
    std::string command;  // after the user runs it
    VORO_RECORD(Command) { v(command); }
  };
  VORO_UNIT(Retrust);
  VORO_VARIANTS(Reload, Live, NextMessage, NextSession, Command, Retrust);
};

// Whether and how an item can be edited.
struct Edit {
  struct File {
    Reload reload;
    VORO_RECORD(File) { v("reload", reload); }
  };
  struct ReadOnly {
    Why why;
    VORO_RECORD(ReadOnly) { v(why); }
  };
  VORO_VARIANTS(Edit, File, ReadOnly);
};

// An item's standing.
struct State {
  VORO_UNIT(On);
  VORO_UNIT(Off);
  VORO_UNIT(PendingApproval);
  struct Shadowed {
    ItemId by;  // the item that takes this one's place
    VORO_RECORD(Shadowed) { v(by); }
  };
  VORO_VARIANTS(State, On, Off, PendingApproval, Shadowed);
};

// A place inside a file.
struct Ptr {
  struct Json {
    std::vector<std::string> path;  // member names and array indices in decimal
    VORO_RECORD(Json) { v(path); }
  };
  struct Toml {
    std::vector<std::string> path;
    VORO_RECORD(Toml) { v(path); }
  };
  struct Section {
    std::string heading;  // a Markdown heading or a line that marks the place
    VORO_RECORD(Section) { v(heading); }
  };
  VORO_VARIANTS(Ptr, Json, Toml, Section);
};

// A relation of an item to another file or item.
struct LinkRef {
  struct Imports {
    std::filesystem::path file;
    VORO_RECORD(Imports) { v(file); }
  };
  struct SymlinkTo {
    std::filesystem::path target;
    VORO_RECORD(SymlinkTo) { v(target); }
  };
  struct IndexOf {
    ItemId item;
    VORO_RECORD(IndexOf) { v(item); }
  };
  VORO_VARIANTS(LinkRef, Imports, SymlinkTo, IndexOf);
};

// What a plan step does to a file.
struct StepAction {
  VORO_UNIT(Write);
  VORO_UNIT(Create);
  VORO_UNIT(Trash);
  struct Link {
    std::filesystem::path target;
    VORO_RECORD(Link) { v(target); }
  };
  VORO_VARIANTS(StepAction, Write, Create, Trash, Link);
};

// What a client asks to change.
struct Op {
  struct Replace {
    std::string text;  // the whole new content of the file
    VORO_RECORD(Replace) { v(text); }
  };
  struct Memory {
    std::string text;
    std::string title;
    std::string hook;  // the line that describes it in the memory index
    VORO_RECORD(Memory) {
      v("text", text);
      v("title", title);
      v("hook", hook);
    }
  };
  struct RemovePtr {
    Ptr ptr;
    VORO_RECORD(RemovePtr) { v(ptr); }
  };
  struct Create {
    Tool tool = Tool::Claude;
    Kind kind = Kind::Instructions;
    std::optional<std::filesystem::path> project;
    std::string name;
    std::string text;
    VORO_RECORD(Create) {
      v("tool", tool);
      v("kind", kind);
      v("project", project);
      v("name", name);
      v("text", text);
    }
  };
  VORO_UNIT(Trash);
  struct LinkTo {
    ItemId item;  // whose folder the link should point to
    VORO_RECORD(LinkTo) { v(item); }
  };
  struct Append {
    std::string heading;
    std::string line;
    VORO_RECORD(Append) {
      v("heading", heading);
      v("line", line);
    }
  };
  VORO_VARIANTS(Op, Replace, Memory, RemovePtr, Create, Trash, LinkTo, Append);
};

// One change a client asks for.
struct Change {
  ItemId id;  // not looked up for Create
  std::optional<std::uint64_t> base;  // the file's fingerprint as the client saw it
  Op op;

  VORO_RECORD(Change) {
    v("id", id);
    v("base", base);
    v("op", op);
  }
};

// Where an item lives.
struct Locator {
  std::filesystem::path file;  // as the tool lists it
  std::filesystem::path real;  // what that path resolves to
  std::optional<Ptr> ptr;      // absent for a whole file

  VORO_RECORD(Locator) {
    v("file", file);
    v("real", real);
    v("ptr", ptr);
  }
};

// A tool that reads an item, and how.
struct Reader {
  Tool tool = Tool::Claude;
  ReadHow how = ReadHow::Native;

  VORO_RECORD(Reader) {
    v("tool", tool);
    v("how", how);
  }
};

// The size a tool reads of a file.
struct Budget {
  std::uint64_t limit = 0;
  Unit unit = Unit::Bytes;
  std::string rule;  // the sentence that names the tool's rule

  VORO_RECORD(Budget) {
    v("limit", limit);
    v("unit", unit);
    v("rule", rule);
  }
};

struct Stats {
  std::uint64_t bytes = 0;
  std::uint32_t lines = 0;
  std::uint32_t approx_tokens = 0;
  std::optional<Budget> budget;

  VORO_RECORD(Stats) {
    v("bytes", bytes);
    v("lines", lines);
    v("approx_tokens", approx_tokens);
    v("budget", budget);
  }
};

// A secret found in an item's text; the value itself never leaves the daemon.
struct SecretSlot {
  Ptr ptr;
  SecretClass class_ = SecretClass::Key;
  std::string hint;  // a masked preview

  VORO_RECORD(SecretSlot) {
    v("ptr", ptr);
    v("class", class_);
    v("hint", hint);
  }
};

// Texts shown to people; "translated" ones follow the user's language.
// The display name of a tool, never translated ("AGENTS.md" for Agents).
std::string_view label(Tool tool);
// The name of a kind of item; MCP, Skill, Hook, Plugin and Marketplace stay as they are.
std::string label(Kind kind);
// Who owns a file: "you", "plugin <id up to its first @>", an installer's own text, ...
std::string label(const Owner& owner);
// Why an item is read-only, as a sentence without its final full stop.
std::string explain(const Why& why);

}  // namespace central

VORO_EXTERN_CODEC(central::ItemId);
VORO_EXTERN_CODEC(central::Format);
VORO_EXTERN_CODEC(central::Scope);
VORO_EXTERN_CODEC(central::Owner);
VORO_EXTERN_CODEC(central::Why);
VORO_EXTERN_CODEC(central::Reload);
VORO_EXTERN_CODEC(central::Edit);
VORO_EXTERN_CODEC(central::State);
VORO_EXTERN_CODEC(central::Ptr);
VORO_EXTERN_CODEC(central::LinkRef);
VORO_EXTERN_CODEC(central::StepAction);
VORO_EXTERN_CODEC(central::Op);
VORO_EXTERN_CODEC(central::Change);
VORO_EXTERN_CODEC(central::Locator);
VORO_EXTERN_CODEC(central::Reader);
VORO_EXTERN_CODEC(central::Budget);
VORO_EXTERN_CODEC(central::Stats);
VORO_EXTERN_CODEC(central::SecretSlot);
