// cli/daemon/browser/takeover.h: the records of a user's takeover of an
// agent's browser, kept on the agent's registry entry: what the user did
// (Journal), what the agent is told when it gets the browser back
// (TakeoverReport), the slot that drops one echo of the input that took the
// browser over (EchoGuard), and the handoff the agent asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace browser {

// What the user did since the journal was last reset. `route`, `actions`
// and `from` are saved in browser.json; the two last fields are not.
struct Journal {
  std::vector<std::string> route;    // the pages acted on, as page labels
  std::vector<std::string> actions;  // one short sentence per action
  std::vector<std::string> from;     // the outside hosts involved, each once
  std::set<std::string> typed_fields;
  bool typing = false;  // a typing burst is logged since the last click

  bool operator==(const Journal&) const = default;
};

// What the agent learns when the browser comes back to it.
struct TakeoverReport {
  std::string did;  // "Did: {}." or empty
  std::vector<std::string> hosts;
  std::optional<std::string> note;
  std::uint64_t elapsed_ms = 0;

  bool operator==(const TakeoverReport&) const = default;
};

// Drops one event that echoes the input that caused a takeover.
struct EchoGuard {
  enum class Kind : std::uint8_t { Nothing, Release, Text };
  Kind kind = Kind::Nothing;
  std::string text;  // for Text

  bool operator==(const EchoGuard&) const = default;
};

// The agent's request that the user take its browser over.
struct PendingHandoff {
  std::string question;  // the question's id
  std::optional<std::string> address;
  std::uint64_t at_ms = 0;
};

}  // namespace browser
