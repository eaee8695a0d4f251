// cli/daemon/browser/state.h: a project browser's saved state,
// <home>/browser/<key>/browser.json: the browser process and every agent's
// context and tabs, so that a daemon that starts again takes the running
// browser over instead of starting another.
//
// Format: one compact JSON object: "v" (1), "project", "pid", "port"
// (always 0: DevTools goes over the holder's socket), "ws_path" (""), "exe",
// "started_at" (ms), "agents" (session id → {"context_id", "active",
// "next_tab", "emulation", "login", "tabs" [{"id", "target", "refs",
// "next_ref", "unseen"}], "granted", "control", "journal" {"route",
// "actions", "from"}, "human", "sealed", "seals"}). Readers take keys in any
// order and ignore unknown ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/proto/live.h"
#include "core/result.h"

namespace browser {

struct SavedTabRecord {
  std::uint32_t id = 0;
  std::string target;
};

struct SavedAgent {
  std::string context_id;
  std::uint32_t active = 0;
  std::uint32_t next_tab = 1;
  proto::Emulation emulation;
  std::optional<std::string> login;
  std::vector<SavedTabRecord> tabs;
  std::vector<std::string> granted;
  proto::Control control;
  std::vector<std::string> route;    // the journal's
  std::vector<std::string> actions;
  std::vector<std::string> from;
  bool human = false;
  std::vector<std::string> sealed;
  std::uint64_t seals = 0;
};

struct SavedBrowser {
  std::uint32_t v = 1;
  std::filesystem::path project;
  std::int32_t pid = 0;
  std::filesystem::path exe;
  std::uint64_t started_at = 0;
  std::map<proto::SessionId, SavedAgent> agents;
};

// The JSON text of `saved`; fails with "path contains invalid UTF-8
// characters" for such a path.
Result<std::string> encode_saved(const SavedBrowser& saved);
// Reads the JSON text of a saved browser; fails on a missing required key,
// a key given twice, a value of the wrong type or trailing text.
Result<SavedBrowser> decode_saved(std::string_view text);

// Writes browser.json of the project browser `key` from the registry (not
// for a browser marked not to be saved); logs "could not write the browser
// state: ..." on failure. One writer per project at a time.
void save_state(const std::string& key);
// save_state for every project browser; at the daemon's exit that leaves
// the browsers running.
void save_all();

// At the daemon's start: every saved browser that still runs is taken over
// with the agents of sessions the daemon still has ("browser of ~/P adopted
// (pid N, K agents)"); one that no longer runs has its file removed. A file
// that does not decode (or a folder in its place) is set aside with a line
// in the log, and the holder still serving the project's socket is taken
// over without agents or, when it does not answer, ended with its browser
// ("browser holder N of <folder> ended: its saved state was lost").
void adopt_saved(vorod::DaemonState& state);

}  // namespace browser
