// core/window/action.h: one window tool call read into what it asks for, or
// the one English sentence that answers it instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "core/window/tree.h"
#include "core/window_keys.h"

namespace window {

using Json = nlohmann::ordered_json;

// Wait before a snapshot until one text appears or one disappears.
struct SnapshotWait {
  std::vector<std::string> text;
  std::optional<std::string> gone;
  std::uint32_t limit_ms = 5000;
  friend bool operator==(const SnapshotWait&, const SnapshotWait&) = default;
};

enum class ScrollDirection : std::uint8_t { Up = 0, Down = 1, Left = 2, Right = 3 };

struct WindowToolAction {
  struct List {
    std::optional<std::string> request;
    std::optional<std::string> app;
    friend bool operator==(const List&, const List&) = default;
  };
  struct Snapshot {
    std::optional<SnapshotWait> wait;
    std::optional<std::string> find;
    std::optional<std::uint32_t> scope;
    bool all = false;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  struct Click {
    tree::Target target;
    bool double_click = false;
    bool right = false;
    friend bool operator==(const Click&, const Click&) = default;
  };
  struct Fill {
    std::vector<std::pair<tree::Target, std::string>> fields;
    bool clear = false;
    bool submit = false;
    friend bool operator==(const Fill&, const Fill&) = default;
  };
  struct Scroll {
    ScrollDirection direction = ScrollDirection::Down;
    std::optional<std::uint32_t> within;
    std::optional<std::string> until;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  struct Press {
    std::vector<KeyStroke> keys;
    friend bool operator==(const Press&, const Press&) = default;
  };
  struct Screenshot {
    std::optional<std::uint32_t> target;
    friend bool operator==(const Screenshot&, const Screenshot&) = default;
  };
  using Variant = std::variant<List, Snapshot, Click, Fill, Scroll, Press, Screenshot>;
  Variant action;

  friend bool operator==(const WindowToolAction&, const WindowToolAction&) = default;

  // `tool` with or without "voro_window_"; the error is the whole answer.
  static Result<WindowToolAction> parse(std::string_view tool, const Json& arguments);
};

// A non-blank string (trimmed), a boolean ("true"/"false") or a number (its
// JSON text); none for anything else or when `arguments` is no object.
std::optional<std::string> text_arg(const Json& arguments, std::string_view key);
// JSON true or the string exactly "true".
bool flag_arg(const Json& arguments, std::string_view key);
// An "@wN" element number; none when absent; "<key> must be an @wN ref from
// a snapshot" for another kind of target.
Result<std::optional<std::uint32_t>> ref_arg(const Json& arguments, std::string_view key);

}  // namespace window
