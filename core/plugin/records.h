// core/plugin/records.h: the JSON records the daemon hands a plug-in host
// besides its boot line (plugin::Boot, core/plugin/extension.h): the event an
// extension receives, the context of a command or panel, and the agent record
// both carry and that answers a request for the fleet.
//
// The daemon writes them with proto::to_json: every key in declaration
// order, an absent optional value as null. The host reads them with
// read_record / read_record_text, which follow the record rules of
// core/proto/record.h on a reader that keeps repeated keys: a key a record
// knows, given twice, fails with "duplicate field `id`"; a key it does not
// know is skipped, also when it is repeated, so a newer daemon may add keys.
// A reader that fails gives no record at all. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin/extension.h"
#include "core/proto/record.h"
#include "core/result.h"

namespace json_strict {
struct Value;
}

namespace plugin {

// One agent session as an extension sees it.
struct Agent {
  std::string id;      // the session id
  std::string name;    // as the user sees it
  std::string cli;     // the agent program's kind word ("claude")
  std::string status;  // the status word ("idle")
  std::string project;
  std::optional<std::string> branch;  // of the session's worktree

  VORO_RECORD(Agent) {
    v("id", id);
    v("name", name);
    v("cli", cli);
    v("status", status);
    v("project", project);
    v("branch", branch);
  }
};

// One event handed to an extension. The topic is an open set of names: an
// extension accepts topics it does not know.
struct EventData {
  std::string topic;
  std::uint64_t at = 0;  // milliseconds since the Unix epoch
  std::string project;
  std::vector<Agent> agents;  // in the daemon's order; may be empty
  std::optional<std::string> detail;

  VORO_RECORD(EventData) {
    v("topic", topic);
    v("at", at);
    v("project", project);
    v("agents", agents);
    v("detail", detail);
  }
};

// Where the user acts when running a command or drawing a panel.
struct Context {
  std::optional<std::string> project;
  std::optional<Agent> agent;

  VORO_RECORD(Context) {
    v("project", project);
    v("agent", agent);
  }
};

// T read from a value: Boot, EventData, Agent, Context or std::vector<Agent>.
// Errors carry no position ("invalid type: null, expected struct EventData").
template <class T>
Result<T> read_record(const json_strict::Value& value);

// T read from JSON text; errors end with " at line L column C", and after the
// value only JSON white space may follow ("trailing characters at line 1
// column 9").
template <class T>
Result<T> read_record_text(std::string_view text);

}  // namespace plugin

VORO_EXTERN_CODEC(plugin::Agent);
VORO_EXTERN_CODEC(plugin::EventData);
VORO_EXTERN_CODEC(plugin::Context);
