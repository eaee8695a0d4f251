// core/proto/installer.h: the agent CLI installer (the "Shipyard") as
// clients see it: one CliState per looked-after agent CLI (`Clis`) and the
// Action a client asks for (`CliAction`), with their translated texts; and
// the Record of each CLI that the daemon keeps in shipyard.json.
// Plain values; the record guide is core/proto/record.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/cli_action.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace shipyard {

// How an agent CLI was installed: the vendor's script, npm, bun or Homebrew.
VORO_ENUM(Source, Installer, Npm, Bun, Brew);

// The copy of an agent CLI found on the machine.
struct Installed {
  std::optional<std::string> version;  // absent when it did not say
  Source source = Source::Installer;
  std::filesystem::path path;  // where its executable was found

  VORO_RECORD(Installed) {
    v("version", version);
    v("source", source);
    v("path", path);
  }
};

// The release notes of one version: at most 12 plain-text lines.
struct Change {
  std::string version;
  std::vector<std::string> items;

  VORO_RECORD(Change) {
    v("version", version);
    v("items", items);
  }
};

// A job on one agent CLI: the running one, or the last that failed.
struct Job {
  Action action;  // what the job does (core/proto/cli_action.h)
  std::string command;  // as shown to the user
  std::uint64_t started_at = 0;
  std::string line;     // the last output line
  std::optional<std::vector<std::string>> failed;  // the error lines, when it failed

  VORO_RECORD(Job) {
    v("action", action);
    v("command", command);
    v("started_at", started_at);
    v("line", line);
    v("failed", failed);
  }
};

// Status: the CLI's hook events arrive; Resume: its sessions resume their conversation.
VORO_ENUM(Capability, Status, Resume);

// A capability that stopped working.
struct Regression {
  Capability what = Capability::Status;
  std::string since;      // the version in which it stopped
  std::string last_good;  // the newest earlier version in which it worked

  VORO_RECORD(Regression) {
    v("what", what);
    v("since", since);
    v("last_good", last_good);
  }
};

// What a client sees of one agent CLI.
struct CliState {
  proto::AgentKind kind = proto::AgentKind::Claude;
  std::optional<Installed> installed;
  std::optional<std::string> pinned;  // the version Voro's agents are pinned to
  std::optional<std::string> latest;
  std::vector<Change> changes;
  std::optional<std::string> previous;  // the version the user can go back to
  std::optional<bool> signed_in;
  std::optional<Regression> regression;
  std::optional<Job> job;

  VORO_RECORD(CliState) {
    v("kind", kind);
    v("installed", installed);
    v("pinned", pinned);
    v("latest", latest);
    v("changes", changes);
    v("previous", previous);
    v("signed_in", signed_in);
    v("regression", regression);
    v("job", job);
  }
};

// A value with the time it was learned, in ms since the Unix epoch.
template <class T>
struct Stamped {
  std::uint64_t at = 0;
  T value{};

  VORO_RECORD(Stamped) {
    v("at", at);
    v("value", value);
  }
};

// One version of an agent CLI seen on this machine, with its health counters.
struct Seen {
  std::string version;
  std::uint64_t first_at = 0;
  std::uint32_t status_ok = 0;   // watched sessions whose hook events arrived
  std::uint32_t status_bad = 0;  // and those whose did not
  std::uint32_t resume_ok = 0;   // resumed sessions that carried on their conversation
  std::uint32_t resume_bad = 0;

  VORO_RECORD(Seen) {
    v("version", version);
    v("first_at", first_at);
    v("status_ok", status_ok, proto::or_default);
    v("status_bad", status_bad, proto::or_default);
    v("resume_ok", resume_ok, proto::or_default);
    v("resume_bad", resume_bad, proto::or_default);
  }
};

// A copy of an earlier version that Voro keeps under <home>/clis.
struct KeptCopy {
  std::string version;
  std::filesystem::path exec;  // the kept executable

  VORO_RECORD(KeptCopy) {
    v("version", version);
    v("exec", exec);
  }
};

// What the Shipyard remembers of one agent CLI across restarts (shipyard.json).
struct Record {
  proto::AgentKind kind = proto::AgentKind::Claude;
  std::vector<Seen> seen;  // oldest first, at most 12
  std::optional<std::string> pinned;
  std::vector<KeptCopy> kept;
  std::optional<Stamped<std::string>> latest;
  std::optional<Stamped<std::vector<Change>>> notes;
  std::optional<Stamped<bool>> signed_in;

  VORO_RECORD(Record) {
    v("kind", kind);
    v("seen", seen, proto::or_default);
    // The optional fields may also be left off the end of the array form.
    v("pinned", pinned, proto::or_default);
    v("kept", kept, proto::or_default);
    v("latest", latest, proto::or_default);
    v("notes", notes, proto::or_default);
    v("signed_in", signed_in, proto::or_default);
  }
};

// "Installing", "Updating", "Preparing 2.0.1", ...: what a running job does.
std::string doing_label(const Action& action);
// "Could not install", ...: what a failed job could not do.
std::string failed_label(const Action& action);
// "official installer" (translated), "npm", "bun", "Homebrew".
std::string label(Source source);
// The sentence of a regression; `agent` is the agent kind's label ("Claude Code").
std::string sentence(const Regression& regression, std::string_view agent);

}  // namespace shipyard

VORO_EXTERN_CODEC(shipyard::Installed);
VORO_EXTERN_CODEC(shipyard::Change);
VORO_EXTERN_CODEC(shipyard::Job);
VORO_EXTERN_CODEC(shipyard::Regression);
VORO_EXTERN_CODEC(shipyard::CliState);
VORO_EXTERN_CODEC(shipyard::Seen);
VORO_EXTERN_CODEC(shipyard::KeptCopy);
VORO_EXTERN_CODEC(shipyard::Record);
