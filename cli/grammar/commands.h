// cli/grammar/commands.h: the parsed command values. `cmd::Commands` holds
// one alternative per top-level subcommand, in the order of the command tree
// (which is also the order of `voro --help`); each alternative is a plain
// record whose fields are the subcommand's arguments in declaration order.
// The four commands with subcommands of their own carry a second-level value
// (PipelineCommand, ArtifactCommand, PluginCommand, SecretCommand).
//
// Numbers arrive already checked and converted; lists are empty when absent;
// the defaults of the grammar are filled in. Every other default or meaning
// of a free word belongs to the command's handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace grammar {
class Matches;
}

namespace cmd {

// One record a line reads as the table it is.
// clang-format off

using Text = std::string;
using Path = std::filesystem::path;
using Texts = std::vector<std::string>;
using OptText = std::optional<std::string>;
using OptPath = std::optional<std::filesystem::path>;

// Sessions: viewing and driving.
struct Ls { bool json = false; bool operator==(const Ls&) const = default; };
struct NewArgs {
  Text agent = "claude";
  std::uint8_t copies = 1;
  OptText at, date, daily, days, every, between;
  bool orchestrator = false;
  bool queue = false;
  OptPath cwd;
  OptText worktree;  // present and empty when given without a branch
  OptText name, parent;
  bool attach = false;
  bool wait = false;
  Texts agent_args;
  OptText review_with;
  Texts prompt;
  bool operator==(const NewArgs&) const = default;
};
struct New { NewArgs args; bool operator==(const New&) const = default; };
struct Attach { Text session; bool operator==(const Attach&) const = default; };
struct Answer { Text session; bool deny = false; bool operator==(const Answer&) const = default; };
struct Ask { Texts question; bool operator==(const Ask&) const = default; };
struct Orchestrator { OptPath cwd; Texts request; bool operator==(const Orchestrator&) const = default; };
struct Send {
  Text session;
  Texts text;
  bool no_enter = false;
  bool operator==(const Send&) const = default;
};
struct WaitArgs {
  Text session;
  Texts until;
  bool changed = false;
  std::optional<std::uint64_t> timeout;
  bool operator==(const WaitArgs&) const = default;
};
struct Wait { WaitArgs args; bool operator==(const Wait&) const = default; };
struct Capture { Text session; bool scrollback = false; bool operator==(const Capture&) const = default; };
struct Log { Text session; bool md = false; bool operator==(const Log&) const = default; };
struct Replay { Text session; double speed = 1; bool operator==(const Replay&) const = default; };
struct Handoff { Text session; OptText to; Texts note; bool operator==(const Handoff&) const = default; };
struct Agenda { Texts args; bool operator==(const Agenda&) const = default; };
struct Automations { bool operator==(const Automations&) const = default; };
struct Clis { bool operator==(const Clis&) const = default; };
struct Emit { Text event; OptPath project; bool operator==(const Emit&) const = default; };

namespace pipeline {
struct Ls { OptPath project; bool operator==(const Ls&) const = default; };
struct Run {
  Text slug;
  Texts task;
  OptText from;
  bool queue = false;
  OptPath project;
  bool operator==(const Run&) const = default;
};
struct Status { OptText run; bool operator==(const Status&) const = default; };
struct Cancel { Text run; bool operator==(const Cancel&) const = default; };
struct Check { Path file; bool operator==(const Check&) const = default; };
}  // namespace pipeline

struct PipelineCommand
    : std::variant<pipeline::Ls, pipeline::Run, pipeline::Status, pipeline::Cancel, pipeline::Check> {
  using variant::variant;
  // True for the five subcommand names, compared byte for byte.
  static bool is_subcommand(std::string_view name);
  // The value of the chosen subcommand in the matches of `voro pipeline`.
  static Result<PipelineCommand> from_matches(const grammar::Matches& matches);
};

struct Pipeline { std::optional<PipelineCommand> command; bool operator==(const Pipeline&) const = default; };
struct Queue { Text session; Texts args; bool operator==(const Queue&) const = default; };
struct Review { Text session; OptText by; bool operator==(const Review&) const = default; };
struct Undo { Text session; bool operator==(const Undo&) const = default; };

// Session record and upkeep.
struct Export { Text session; OptPath out; bool operator==(const Export&) const = default; };
struct Digest { OptPath out; bool operator==(const Digest&) const = default; };
struct Kill { Text session; bool operator==(const Kill&) const = default; };
struct Restart { Text session; bool operator==(const Restart&) const = default; };
struct Rm { Text session; bool worktree = false; bool operator==(const Rm&) const = default; };
struct Rename { Text session; Texts name; bool operator==(const Rename&) const = default; };

// Daemon, uninstall and the tool server.
struct Status { bool operator==(const Status&) const = default; };
struct Stop { bool force = false; bool operator==(const Stop&) const = default; };
struct Uninstall {
  bool yes = false;
  bool keep_data = false;
  bool operator==(const Uninstall&) const = default;
};
struct Mcp { bool operator==(const Mcp&) const = default; };
struct McpCall { bool operator==(const McpCall&) const = default; };
struct McpList { bool operator==(const McpList&) const = default; };
struct Search { Texts query; bool operator==(const Search&) const = default; };

// Git work.
struct Pick { Text winner; Texts losers; bool operator==(const Pick&) const = default; };
struct Merge { Texts sessions; bool operator==(const Merge&) const = default; };
struct Ship { Text session; bool draft = false; bool operator==(const Ship&) const = default; };
struct Cleanup {
  bool clean = false;
  bool yes = false;
  bool force = false;
  bool operator==(const Cleanup&) const = default;
};

// Limits, keep-awake and terminal images.
struct Limits { bool json = false; bool now = false; bool operator==(const Limits&) const = default; };
struct Awake { Texts args; bool json = false; bool operator==(const Awake&) const = default; };

// Cloud account, artifacts, phone and plugins.
namespace artifact {
struct Publish {
  Path file;
  OptText id;
  OptText title;
  std::optional<std::uint32_t> base;
  bool allow_secrets = false;
  bool operator==(const Publish&) const = default;
};
struct Ls {
  bool shared = false;
  bool trash = false;
  bool json = false;
  bool operator==(const Ls&) const = default;
};
struct Open { Text artifact; bool operator==(const Open&) const = default; };
struct Rm { Text artifact; bool operator==(const Rm&) const = default; };
struct Restore { Text artifact; bool operator==(const Restore&) const = default; };
struct Share {
  Text artifact;
  Text email;
  Text role = "viewer";
  bool operator==(const Share&) const = default;
};
struct Unshare { Text artifact; Text email; bool operator==(const Unshare&) const = default; };
struct Link { Text artifact; Text state; bool operator==(const Link&) const = default; };
struct Pin { Text artifact; Text n; bool operator==(const Pin&) const = default; };
}  // namespace artifact

struct ArtifactCommand
    : std::variant<artifact::Publish, artifact::Ls, artifact::Open, artifact::Rm, artifact::Restore,
                   artifact::Share, artifact::Unshare, artifact::Link, artifact::Pin> {
  using variant::variant;
  static Result<ArtifactCommand> from_matches(const grammar::Matches& matches);
};

namespace plugin {
struct New { Text name; bool operator==(const New&) const = default; };
struct Test {
  OptPath dir;
  Texts tool;  // every value of every --tool, in order: names and input texts
  OptPath event;
  OptText panel;
  OptText command;
  OptPath agent;
  OptPath fleet;
  bool operator==(const Test&) const = default;
};
struct Dev { OptPath dir; bool operator==(const Dev&) const = default; };
struct Add { Path dir; bool operator==(const Add&) const = default; };
struct Logs { Text id; bool follow = false; bool operator==(const Logs&) const = default; };
struct Remove { Text id; bool yes = false; bool operator==(const Remove&) const = default; };
}  // namespace plugin

struct PluginCommand
    : std::variant<plugin::New, plugin::Test, plugin::Dev, plugin::Add, plugin::Logs, plugin::Remove> {
  using variant::variant;
  static Result<PluginCommand> from_matches(const grammar::Matches& matches);
};

struct Artifact { ArtifactCommand command; bool operator==(const Artifact&) const = default; };
struct Login { bool operator==(const Login&) const = default; };
struct Logout { bool operator==(const Logout&) const = default; };
struct Account { bool operator==(const Account&) const = default; };
struct Phone { OptText action; OptText who; bool operator==(const Phone&) const = default; };
struct Show {
  std::vector<Path> files;
  std::optional<std::uint16_t> width;
  bool operator==(const Show&) const = default;
};
struct Plugin { PluginCommand command; bool operator==(const Plugin&) const = default; };

// Machines, network and fleet.
struct Machines { OptText action, target, name; bool operator==(const Machines&) const = default; };
struct Port { Text target; bool operator==(const Port&) const = default; };
struct Net {
  OptText action, target, name;
  bool limited = false;
  bool operator==(const Net&) const = default;
};
struct Stations {
  OptText action, name, on, dir, project, orchestrator, resident;
  Text run = "read";
  bool no_agents = false;
  std::uint32_t approval_min = 15;
  bool operator==(const Stations&) const = default;
};
struct Secrets { OptText action, name, project; bool operator==(const Secrets&) const = default; };
struct Continue { Text session; OptText to, from, dir; bool operator==(const Continue&) const = default; };
struct Operations { OptText action, id; bool operator==(const Operations&) const = default; };
struct Fleet { bool operator==(const Fleet&) const = default; };
struct Questions {
  OptText action, id;
  std::optional<std::size_t> option;
  bool operator==(const Questions&) const = default;
};
struct Rules { bool operator==(const Rules&) const = default; };
struct Host { OptText action, user, tz; bool operator==(const Host&) const = default; };

// The daemon and the processes the system starts for itself.
struct Daemon { bool operator==(const Daemon&) const = default; };
struct PtyHold { bool operator==(const PtyHold&) const = default; };
struct DapNode { bool operator==(const DapNode&) const = default; };
struct Sounds { Path dir; bool operator==(const Sounds&) const = default; };
struct McpBridge { bool operator==(const McpBridge&) const = default; };
struct HttpFetch { bool operator==(const HttpFetch&) const = default; };
struct LocalAi { bool operator==(const LocalAi&) const = default; };

namespace secret {
struct Print { Text name; bool operator==(const Print&) const = default; };
struct Migrate { bool dry_run = false; bool operator==(const Migrate&) const = default; };
}  // namespace secret

struct SecretCommand : std::variant<secret::Print, secret::Migrate> {
  using variant::variant;
  static Result<SecretCommand> from_matches(const grammar::Matches& matches);
};

struct Secret { SecretCommand command; bool operator==(const Secret&) const = default; };
struct Hook { Text agent; Texts args; bool operator==(const Hook&) const = default; };

// One alternative per top-level subcommand, in tree order.
struct Commands
    : std::variant<Ls, New, Attach, Answer, Ask, Orchestrator, Send, Wait, Capture, Log, Replay, Handoff,
                   Agenda, Automations, Clis, Emit, Pipeline, Queue, Review, Undo, Export, Digest, Kill,
                   Restart, Rm, Rename, Status, Stop, Uninstall, Mcp, McpCall, McpList, Search, Pick, Merge,
                   Ship, Cleanup, Limits, Awake, Artifact, Login, Logout, Account, Phone, Show, Plugin,
                   Machines, Port, Net, Stations, Secrets, Continue, Operations, Fleet, Questions, Rules,
                   Host, Daemon, PtyHold, DapNode, Sounds, McpBridge, HttpFetch, LocalAi, Secret, Hook> {
  using variant::variant;
  // Copying, moving, comparing and destroying a value of this many
  // alternatives costs seconds of compile time per file, so it is done once,
  // in commands.cpp.
  Commands(const Commands& other);
  Commands(Commands&& other) noexcept;
  Commands& operator=(const Commands& other);
  Commands& operator=(Commands&& other) noexcept;
  ~Commands();
  bool operator==(const Commands& other) const;

  // True exactly for the 66 subcommand names (not aliases, not "help").
  static bool is_subcommand(std::string_view name);
  // The value of the subcommand chosen in the root's matches, or a reading
  // error ("a subcommand is required but one was not provided", ...).
  static Result<Commands> from_matches(const grammar::Matches& matches);
  // The subcommand's name: "ls" for Ls, "orchestrate" for Orchestrator.
  std::string_view name() const;
};

// clang-format on

}  // namespace cmd
