// core/proto/installer.h: the agent CLI installer (the "Shipyard") as
// clients see it: one CliState per looked-after agent CLI (`Clis`) and the
// Action a client asks for (`CliAction`), with their translated texts.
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
