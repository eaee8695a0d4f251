// core/proto/chat.h: one session's conversation as the apps show it, item
// by item. The daemon sends the items in `Chat` and `SubagentChat`; the phone
// link sends the same items as JSON. Plain values; declared with
// core/proto/record.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/proto/record.h"

namespace chat {

VORO_ENUM(TodoState, Pending, Active, Done);

// One entry of an agent's todo list.
struct Todo {
  std::string text;
  TodoState state = TodoState::Pending;

  VORO_RECORD(Todo) {
    v("text", text);
    v("state", state);
  }
};

// One block of a diff; each line begins with " ", "+" or "-".
struct Hunk {
  std::uint32_t old_start = 0;  // 0 when unknown
  std::uint32_t new_start = 0;
  std::vector<std::string> lines;

  VORO_RECORD(Hunk) {
    v("old_start", old_start);
    v("new_start", new_start);
    v("lines", lines);
  }
};

// How a tool call is presented.
struct ToolView {
  struct Command {
    std::string command;
    std::optional<std::string> description;
    VORO_RECORD(Command) {
      v("command", command);
      v("description", description);
    }
  };
  struct Edit {
    std::string path;
    std::vector<Hunk> hunks;
    std::uint32_t added = 0;  // "+" lines over all hunks, before any capping
    std::uint32_t removed = 0;
    bool created = false;
    VORO_RECORD(Edit) {
      v("path", path);
      v("hunks", hunks);
      v("added", added);
      v("removed", removed);
      v("created", created);
    }
  };
  struct Read {
    std::string path;
    // The first line read, and the first line plus the number read.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> lines;
    VORO_RECORD(Read) {
      v("path", path);
      v("lines", lines);
    }
  };
  struct Search {
    std::string pattern;
    std::optional<std::string> path;
    VORO_RECORD(Search) {
      v("pattern", pattern);
      v("path", path);
    }
  };
  struct Todos {
    std::vector<Todo> items;
    VORO_RECORD(Todos) { v("items", items); }
  };
  struct Agent {
    std::string description;
    std::string prompt;
    std::optional<std::string> kind;  // the kind of sub-agent asked for
    VORO_RECORD(Agent) {
      v("description", description);
      v("prompt", prompt);
      v("kind", kind);
    }
  };
  struct Web {
    std::string target;  // the address fetched or the query searched
    bool search = false;
    VORO_RECORD(Web) {
      v("target", target);
      v("search", search);
    }
  };
  struct Other {
    std::string summary;
    VORO_RECORD(Other) { v("summary", summary); }
  };
  VORO_VARIANTS(ToolView, Command, Edit, Read, Search, Todos, Agent, Web, Other);
};

struct ToolResult {
  bool ok = false;
  std::string output;
  std::optional<std::uint64_t> ms;
  std::optional<std::uint64_t> tokens;     // used by a sub-agent call
  std::optional<std::uint32_t> tool_uses;  // made by a sub-agent call

  VORO_RECORD(ToolResult) {
    v("ok", ok);
    v("output", output);
    v("ms", ms);
    v("tokens", tokens);
    v("tool_uses", tool_uses);
  }
};

struct ToolCall {
  std::string id;
  std::string name;
  ToolView view;
  std::optional<ToolResult> result;  // absent until the call has finished

  VORO_RECORD(ToolCall) {
    v("id", id);
    v("name", name);
    v("view", view);
    v("result", result);
  }
};

struct ChatKind {
  struct User {
    std::string text;
    std::uint32_t images = 0;  // attached to the message
    VORO_RECORD(User) {
      v("text", text);
      v("images", images);
    }
  };
  struct Assistant {
    std::string text;
    VORO_RECORD(Assistant) { v("text", text); }
  };
  struct Thinking {
    std::string text;
    VORO_RECORD(Thinking) { v("text", text); }
  };
  struct Tool {
    ToolCall call;
    VORO_RECORD(Tool) { v(call); }
  };
  struct Notice {
    std::string text;
    VORO_RECORD(Notice) { v("text", text); }
  };
  VORO_VARIANTS(ChatKind, User, Assistant, Thinking, Tool, Notice);
};

// One entry of a chat. A later item with the key of an earlier one is the
// same entry in a newer state and takes its place.
struct ChatItem {
  std::string key;
  std::uint64_t at = 0;  // ms since the Unix epoch; 0 when unknown
  ChatKind kind;

  VORO_RECORD(ChatItem) {
    v("key", key);
    v("at", at);
    v("kind", kind);
  }
};

}  // namespace chat

VORO_EXTERN_CODEC(chat::Todo);
VORO_EXTERN_CODEC(chat::Hunk);
VORO_EXTERN_CODEC(chat::ToolView);
VORO_EXTERN_CODEC(chat::ToolResult);
VORO_EXTERN_CODEC(chat::ToolCall);
VORO_EXTERN_CODEC(chat::ChatKind);
VORO_EXTERN_CODEC(chat::ChatItem);
