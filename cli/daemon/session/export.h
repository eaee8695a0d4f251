// cli/daemon/session/export.h: a session shared after the fact, in two forms built by
// the command line from what it already has (the session's snapshot and
// activity from the daemon, the recording from the session's folder):
//   - one HTML page that replays the terminal as it ran, with play, speeds,
//     skipping of long pauses and a timeline of the session's moments
//     (`voro export`);
//   - the conversation as Markdown: prompts, replies, tools used, errors,
//     changed files and questions (`voro log`).
// Every label is translated into the current language.
//
// The inputs are plain views so that this module needs nothing of the
// protocol: SessionView holds the snapshot fields used here, Moment one
// activity entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace record {

struct SessionView {
  std::string id;            // the hyphenated session id: its folder's name
  std::string agent_label;   // "Claude Code", "Terminal", ...
  std::string display_name;  // as lists show the session
  std::optional<std::string> prompt;
  std::filesystem::path project;
  std::optional<std::string> branch;  // of its worktree, when it has one
  std::uint64_t created_at = 0;       // unix ms
  std::uint32_t turns = 0;
  std::uint32_t tool_calls = 0;
};

// One activity entry, with the fields of its kind.
struct Moment {
  enum class Kind { Prompt, Tool, NeedsInput, TurnDone, Error, Changes, Asked, Other };
  Kind kind = Kind::Other;
  std::uint64_t at = 0;  // unix ms
  std::string text;      // Prompt: text; Tool, NeedsInput: detail; Error: message; Asked: question
  std::string tool;      // Tool: its name
  std::optional<std::string> message;  // TurnDone
  std::uint32_t files = 0, added = 0, removed = 0;  // Changes
  bool restore = false;                             // Changes
  std::optional<std::string> to;  // Asked: the agent asked (none: the user)
  std::string answer;             // Asked
};

// One moment on the page's track and timeline.
struct Mark {
  double t = 0;       // seconds from the start of the recording
  std::string kind;   // "prompt", "tool", "ask", "done", "error", "changes"
  std::string text;   // one line
  std::string clock;  // local "HH:MM"
};

struct Totals {
  std::uint32_t files = 0, added = 0, removed = 0;
};

// Writes the replay page of the session to `out` (created or replaced).
// Fails with "this agent has no recording (<system error>)" when its
// session.cast cannot be read, or with the system's text when `out` cannot be
// written.
Status export_page(const SessionView& session, const std::vector<Moment>& moments, const std::filesystem::path& out);
// Where an export goes when the user names no place: ~/Downloads (or the
// home folder without one), "<slug of the name>-YYYY-MM-DD-HHMM.html".
std::filesystem::path default_export_path(const SessionView& session);
// The page for a recording's text.
std::string export_html(const SessionView& session, const std::string& recording,
                        const std::vector<Moment>& moments);
// The mark of one moment for a recording that started at `start` (unix
// seconds); none for kinds the page does not show. Changes that are not
// restores add to `totals`.
std::optional<Mark> mark_of(const Moment& moment, double start, Totals& totals);
// A JSON array that may stand inside a <script> element: "</" and the two
// JavaScript line separators escaped.
std::string script_json(const std::vector<nlohmann::json>& values);

// The conversation as Markdown.
std::string export_markdown(const SessionView& session, const std::vector<Moment>& moments);

}  // namespace record
