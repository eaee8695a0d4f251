// voro-dev: a test-only program that runs the core library's text services
// on files, so tests and developers can try them from a shell. Built with
// the tests, never installed; no daemon is involved.
//
//   voro-dev secrets FILE                   the secret spans of a free text
//   voro-dev spans FILE                     the spans of each finder the project
//                                           memory joins, each line led by its
//                                           finder: secrets, prose or word
//   voro-dev mask FORMAT FILE               the masked text; its slots on stderr
//   voro-dev putback FORMAT ORIGINAL EDITED the edited text with the real values
//   voro-dev diff A B                       the unified line diff of two files
//   voro-dev check FORMAT TOOL KIND FILE [--folder NAME] [--budget N lines|bytes]
//                                           the checks' findings, one a line:
//                                           line, column (from 0), severity, message
//   voro-dev mcp-add RECORD                 adds or changes a tool server (its
//                                           record as JSON) in the running daemon
//   voro-dev mcp-remove ID                  removes a tool server
//   voro-dev mcp-servers                    the daemon's tool servers
//   voro-dev chat SESSION                   watches a session's chat: prints each
//                                           Chat and ChatDraft as it comes
//   voro-dev subagent SESSION AGENT         the same for one sub-agent's chat
//   voro-dev rules FILE                     each automation rule's sentence, one
//                                           a line, in the settings' language; or
//                                           the file's error (exit 1)
//   voro-dev clis [--refresh]               prints the agent CLIs' views as JSON
//   voro-dev cli-action JSON                asks the Shipyard to install, update or
//                                           pin a CLI as the app; prints the Clis
//                                           events as JSON lines until the job ends
//   voro-dev central index | watch [--for S] | doc ID | search Q | ignore K | unignore K
//                                           one settings catalogue request; prints
//                                           the debug text of each reply, one a
//                                           line, until its answer (watch: every
//                                           reply for S seconds, or until the end)
//   voro-dev central plan [--base N] --replace ID FILE | --memory ID FILE TITLE HOOK
//                         | --create TOOL KIND PROJECT|- NAME FILE | --remove ID A/B/0 | --trash ID
//                         | --link ID TO_ID | --append ID HEADING LINE ...
//                                           plans the changes in order (--base sets the
//                                           fingerprint of the change after it)
//   voro-dev central apply PLAN | versions ID | restore ID VERSION | undo VERSION
//   voro-dev central fix KEY                plans the fix of the finding KEY of the
//                                           index, as an app offers it
//   voro-dev memory spot [--user] TEXT      the statement memory would take from a
//                                           text, then its "Decisions already made:"
//   voro-dev memory rule FAILED PASSED [ERROR]
//                                           the rule and reason two runs of a check
//                                           teach, in the settings' language
//   voro-dev memory corrections AGENT.diff LATER.diff
//                                           the correction pairs, one JSON a line
//   voro-dev memory check extraction ANSWER-FILE [--excerpts you,NAME,...] [--known ID]...
//   voro-dev memory check preference ANSWER-FILE [--pairs N] [--known ID]...
//                                           each element's proposal (JSON) or the
//                                           reason it was refused, one a line
//   voro-dev memory list [PROJECT]          the daemon's Memories replies, one JSON a line
//   voro-dev memory edit PROJECT EDIT       one memory edit (its record as JSON), then
//                                           the Memories it answers; or the error (exit 1)
//   voro-dev memory act KEY do|later|dismiss
//                                           answers a memory card; the error, if any
//   voro-dev memory promote PROJECT ID [ITEM]
//                                           asks to promote the memory ID into an
//                                           instruction file; prints the replies until
//                                           the plan (debug text, one a line)
//   voro-dev device SESSION ACTION [ARG…]  one press of a device button: turn-on
//                                           ios|android [MODEL], turn-off, relaunch,
//                                           dark on|off, large-text on|off, erase,
//                                           show, logs build|app [--errors],
//                                           screenshot; prints the answer's debug
//                                           text (a picture by its size)
//   voro-dev device watch                   follows the agents' devices as the main
//                                           desktop app: "DeviceState ID JSON" lines
//   voro-dev bench [--refresh] [--install helper|runtime]
//                                           the daemon's phone bench as a debug
//                                           line ("Bench { ... }"); an install gets
//                                           no answer, so it is followed by a Ping
//   voro-dev conflict-detail A [B]          the files of the predicted conflict of
//                                           agent A with agent B (the base branch
//                                           without B), one JSON a line; or the
//                                           daemon's error (exit 1)
//   voro-dev fork SESSION KIND [--point P] [--prompt TEXT]
//                                           forks a session into another line:
//                                           "Created ID", or the error (exit 1)
//   voro-dev keep LINE                      keeps a line: "Restored SOURCE N"
//   voro-dev duplicate KEY do|later|dismiss answers a duplicate-work notice;
//                                           nothing, or the error (exit 1)
//   voro-dev operation-create RECORD        writes an operation (its record as
//                                           JSON) in the running daemon, as
//                                           whoever runs it; prints its id
// The agent CLI versions that the catalogue's findings hang on come from
// the daemon's environment when it starts: VORO_TEST_CLI_VERSIONS, such as
// "claude=2.1.277,agy=1.3.9", in a home other than the default one.
//   voro-dev pipeline RUN choose SESSION|retry|skip|stop|yes
//                                           steers a pipeline run: nothing, or
//                                           the daemon's refusal (exit 1)
//   voro-dev sync SESSION                   brings the base branch into the
//                                           agent's worktree: "Synced BASE N [FILES]"
//   voro-dev browser input SESSION INPUT    sends one live-view input (its JSON
//                                           form) into the agent's browser; returns
//                                           once the daemon took it
//   voro-dev browser-call SESSION ACTION [ARG]  one agent browser action: open URL,
//                                           find TEXT, snapshot, back, ..., or an
//                                           action with its JSON fields
//   voro-dev browser copy|cut SESSION       the live view's Copy or Cut: prints
//                                           "Clipboard TEXT" once it comes (exit 1
//                                           when none comes within 10 s)
//   voro-dev browser call SESSION CALL      one browser call (its JSON form) as the
//                                           user's app: prints its answer
//   voro-dev browser act SESSION            one agent action (a reload) in the
//                                           agent's name, through the gate: prints
//                                           its answer once it ran
//   voro-dev browser wait-waiting SESSION   "Watching" once it hears every change,
//                                           then returns once an agent action waits
//                                           while the user holds its browser
//   voro-dev browser wait-held SESSION      the same, returning once the user holds it
//   voro-dev browser watch                  follows the agents' browsers as the
//                                           desktop app: "Watching" once it hears
//                                           every change, then "LiveState ID STATE" a
//                                           line (the state as JSON), until the daemon goes
//   voro-dev browser live SESSION WxH [--no-ack]
//                                           follows the agent's page at that size:
//                                           "LiveState STATE", then "LiveFrame SEQ WxH
//                                           jpeg BYTES" a frame, each acknowledged
//                                           (not with --no-ack), until the daemon goes
//   voro-dev browser settings               the projects' browser settings:
//                                           "project FOLDER LOGINS" a line (the
//                                           logins as JSON)
//   voro-dev browser change PROJECT CHANGE  one change of a project's browser
//                                           settings (its JSON form) as the user:
//                                           the new list as "projects JSON" when a
//                                           follower's copy arrives, or the refusal
//                                           (exit 1)
//   voro-dev debug AGENT take|give|continue|over|into|out|stop
//                                           one debug action as the user: prints
//                                           the daemon's answer (its failure: exit 1)
//   voro-dev debug-watch                    follows the debug sessions as the
//                                           desktop app: "DebugState ID STATE" a
//                                           line (the state's debug text, or None),
//                                           until the daemon goes
//   voro-dev window SESSION list|grant ID|revoke|take|give|check|dismiss|reopen
//                                           one window request as the user: the
//                                           sentence, or the windows a line
//                                           (id, label, bundle, WxH, holder)
// The mcp, chat, subagent, conflict-detail, fork, keep and duplicate commands ask the daemon of VORO_HOME as
// the user (from a terminal of their own) and print the server views as JSON, one line per server.
//
// FORMAT: json, jsonc, toml, markdown, skill (Markdown with frontmatter),
// starlark, script, text. TOOL and KIND: a name of central::Tool or
// central::Kind in any case (claude, codex, skill, memory, configfile, ...).
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cctype>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "cli/pty_hold.h"
#include "core/automation/describe.h"
#include "core/automation/rules_file.h"
#include "core/central/secret.h"
#include "core/central/secret_prose.h"
#include "core/central/slots.h"
#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/central/validate.h"
#include "core/client.h"
#include "core/i18n.h"
#include "core/limits/hit.h"
#include "core/memory/answers.h"
#include "core/memory/commands.h"
#include "core/memory/diff.h"
#include "core/memory/spot.h"
#include "core/proto/client_msg.h"
#include "core/proto/http.h"
#include "core/proto/codec.h"
#include "core/proto/memory_queue.h"
#include "core/digest.h"
#include "core/proto/operation.h"
#include "core/proto/server_msg.h"
#include "core/session_match.h"
#include "core/times.h"
#include "core/window/helpers.h"
#include "tests/support/phone_dev.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/terminal_user.h"

namespace {

int usage() {
  std::cerr << "usage: voro-dev secrets FILE\n"
               "       voro-dev phone --home H [--peer NAME] [--board]\n"
               "       voro-dev http-call SESSION JSON\n"
               "       voro-dev service [--agent SESSION] ACTION ...\n"
               "       voro-dev services follow [ID] [--cli]\n"
               "       voro-dev save-request PROJECT NAME JSON\n"
               "       voro-dev fake-cloud [--port P]\n"
               "       voro-dev cloud-link\n"
               "       voro-dev usage-days DAY\n"
               "       voro-dev account-machines | rename-machine [--machine NAME] NAME\n"
               "       voro-dev machine-by-key NAME KEY\n"
               "       voro-dev approvals | claim ID | answer ID yes|no | join [--cancel]\n"
               "       voro-dev spans FILE\n"
               "       voro-dev mask FORMAT FILE\n"
               "       voro-dev putback FORMAT ORIGINAL EDITED\n"
               "       voro-dev diff A B\n"
               "       voro-dev check FORMAT TOOL KIND FILE [--folder NAME] [--budget N lines|bytes]\n"
               "       voro-dev mcp-add RECORD | mcp-remove ID | mcp-servers\n"
               "       voro-dev store browse [--query Q] [--project P] [--refresh] [--pages N]\n"
               "       voro-dev plugin panel|command REQ ID NAME [--agent S] [--project P] | enable ID on|off [FOLDER]...\n"
               "       voro-dev store install ID [--version V] [--set K=V]... [--project P]... | remove ID\n"
               "       voro-dev chat SESSION | subagent SESSION AGENT\n"
               "       voro-dev rules FILE\n"
               "       voro-dev clis [--refresh] | cli-action JSON\n"
               "       voro-dev central index | watch [--for S] | doc ID | search Q | ignore K | unignore K\n"
               "       voro-dev central plan [--base N] --replace ID FILE | --memory ID FILE TITLE HOOK | "
               "--create TOOL KIND PROJECT|- NAME FILE | --remove ID PATH | --trash ID | --link ID TO_ID | "
               "--append ID HEADING LINE ...\n"
               "       voro-dev central apply PLAN | versions ID | restore ID VERSION | undo VERSION\n"
               "       voro-dev central fix KEY\n"
               "       voro-dev memory spot [--user] TEXT | rule FAILED PASSED [ERROR] | corrections AGENT.diff LATER.diff\n"
               "       voro-dev memory check extraction ANSWER-FILE [--excerpts you,NAME,...] [--known ID]...\n"
               "       voro-dev memory check preference ANSWER-FILE [--pairs N] [--known ID]...\n"
               "       voro-dev live-input SESSION pointer press|release|move X Y | wheel X Y DX DY | "
               "key NAME [MODIFIERS] | text TEXT... | back | button home|lock|assistant|back|switcher\n"
               "       voro-dev browser-states SESSION\n"
               "       voro-dev watch-window SESSION W H [--no-ack]\n"
               "       voro-dev point SESSION AREA | send-point SESSION IDS TEXT [--to S]\n"
               "       voro-dev live follow browser|duel SESSION W H [--no-ack] | live input duel SESSION INPUT\n"
               "       voro-dev conflict-detail A [B]\n"
               "       voro-dev fork SESSION KIND [--point P] [--prompt TEXT] | keep LINE\n"
               "       voro-dev duplicate KEY do|later|dismiss\n"
               "       voro-dev operation-create RECORD\n"
               "       voro-dev memory list [PROJECT] | edit PROJECT EDIT | promote PROJECT ID [ITEM]\n"
               "       voro-dev memory act KEY do|later|dismiss\n"
               "       voro-dev conflict-detail A [B]\n"
               "       voro-dev device SESSION ACTION [ARG...] | device watch\n"
               "       voro-dev live follow device SESSION WIDTH HEIGHT [--no-ack]\n"
               "       voro-dev bench [--refresh] [--install helper|runtime]\n"
               "       voro-dev debug AGENT take|give|continue|over|into|out|stop\n"
               "       voro-dev debug-watch\n"
               "       voro-dev window SESSION list|grant ID|revoke|take|give|check|dismiss|reopen\n";
  return 2;
}

bool read(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "voro-dev: cannot read " << path << "\n";
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

bool format_of(std::string_view name, central::Format& out) {
  using F = central::Format;
  if (name == "json") out = F::Json{};
  else if (name == "jsonc") out = F::Jsonc{};
  else if (name == "toml") out = F::Toml{};
  else if (name == "markdown") out = F::Markdown{false};
  else if (name == "skill") out = F::Markdown{true};
  else if (name == "starlark") out = F::Starlark{};
  else if (name == "script") out = F::Script{};
  else if (name == "text") out = F::Opaque{};
  else {
    std::cerr << "voro-dev: unknown format " << name << "\n";
    return false;
  }
  return true;
}

// The value of enumeration E named `name`, ignoring case.
template <class E>
bool enum_of(std::string_view name, E& out) {
  for (std::size_t i = 0; i < proto::enum_count<E>; ++i) {
    if (central::uc::ascii_lower(proto::enum_names<E>[i]) == central::uc::ascii_lower(name)) {
      out = static_cast<E>(i);
      return true;
    }
  }
  std::cerr << "voro-dev: unknown name " << name << "\n";
  return false;
}

// check FORMAT TOOL KIND FILE [--folder NAME] [--budget N lines|bytes]
int check(int argc, char** argv) {
  validate::CheckTarget target;
  std::string text;
  if (argc < 6 || !format_of(argv[2], target.format) || !enum_of(argv[3], target.tool) || !enum_of(argv[4], target.kind) ||
      !read(argv[5], text)) {
    return argc < 6 ? usage() : 1;
  }
  const std::string file_name = std::filesystem::path(argv[5]).filename().string();
  target.file_name = file_name;
  central::Budget budget;
  for (int i = 6; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--folder" && i + 1 < argc) {
      target.folder = argv[++i];
    } else if (flag == "--budget" && i + 2 < argc) {
      const std::string_view limit = argv[++i];
      const std::string_view unit = argv[++i];
      const auto [end, error] = std::from_chars(limit.data(), limit.data() + limit.size(), budget.limit);
      if (error != std::errc() || end != limit.data() + limit.size() || (unit != "lines" && unit != "bytes")) {
        return usage();
      }
      budget.unit = unit == "lines" ? central::Unit::Lines : central::Unit::Bytes;
      budget.rule = "Budget of " + std::to_string(budget.limit) + " " + std::string(unit);
      target.budget = &budget;
    } else {
      return usage();
    }
  }
  for (const central::Diagnostic& d : validate::check_file(text, target)) {
    std::cout << d.line << " " << d.col << " " << proto::enum_name(d.severity) << " " << d.message << "\n";
  }
  return 0;
}

std::string place(const central::Ptr& ptr) {
  const std::vector<std::string>* path = nullptr;
  if (const auto* j = ptr.get_if<central::Ptr::Json>()) path = &j->path;
  if (const auto* t = ptr.get_if<central::Ptr::Toml>()) path = &t->path;
  if (path == nullptr) return "";
  std::string out;
  for (const auto& p : *path) out += (out.empty() ? "" : ".") + p;
  return out;
}

// Sends one tool-server request to the daemon and prints the views it answers.
int server_request(const proto::ClientMsg& msg) {
  test_support::become_terminal_user();
  Result<client::Connection> connection = client::Connection::open(proto::ClientKind::Cli);
  if (!connection) {
    std::cerr << "voro-dev: " << connection.error().text() << "\n";
    return 1;
  }
  Result<std::vector<proto::McpServerView>> views = connection->request<std::vector<proto::McpServerView>>(
      msg, [](proto::ServerMsg& reply) -> std::optional<std::vector<proto::McpServerView>> {
        if (auto* r = reply.get_if<proto::ServerMsg::McpServers>()) return std::move(r->servers);
        return std::nullopt;
      });
  if (!views) {
    std::cerr << "voro-dev: " << views.error().text() << "\n";
    return 1;
  }
  for (const proto::McpServerView& view : *views) {
    Result<std::string> line = proto::to_json_text(view);
    if (!line) {
      std::cerr << "voro-dev: " << line.error().text() << "\n";
      return 1;
    }
    std::cout << *line << "\n";
  }
  return 0;
}

// usage-days DAY: the daemon's usage rows from DAY on, one JSON line each.
int usage_days(const char* since) {
  test_support::become_terminal_user();
  Result<client::Connection> connection = client::Connection::open(proto::ClientKind::Cli);
  if (!connection) {
    std::cerr << "voro-dev: " << connection.error().text() << "\n";
    return 1;
  }
  Result<std::vector<stats::UsageDay>> rows = connection->request<std::vector<stats::UsageDay>>(
      proto::ClientMsg::GetUsageDays{since}, [](proto::ServerMsg& reply) -> std::optional<std::vector<stats::UsageDay>> {
        if (auto* r = reply.get_if<proto::ServerMsg::UsageDays>()) return std::move(r->days);
        return std::nullopt;
      });
  if (!rows) {
    std::cerr << "voro-dev: " << rows.error().text() << "\n";
    return 1;
  }
  for (const stats::UsageDay& row : *rows) {
    Result<std::string> line = proto::to_json_text(row);
    if (!line) {
      std::cerr << "voro-dev: " << line.error().text() << "\n";
      return 1;
    }
    std::cout << *line << "\n";
  }
  return 0;
}

// One chat message as a line: its name, then its reset flag and its items as
// JSON.
void print_chat(const char* name, bool reset, const std::vector<chat::ChatItem>& items) {
  std::string line = std::string(name) + " {\"reset\":" + (reset ? "true" : "false") + ",\"items\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    Result<std::string> item = proto::to_json_text(items[i]);
    line += (i ? "," : "") + (item ? *item : "\"?\"");
  }
  std::cout << line << "]}" << std::endl;
}

// Connects to the daemon as the user, from a terminal of its own, and sends
// `msg`; none (the error printed) when either fails.
std::optional<client::Connection> open_and_send(const proto::ClientMsg& msg,
                                               proto::ClientKind kind = proto::ClientKind::Cli) {
  test_support::become_terminal_user();
  Result<client::Connection> connection = client::Connection::open(kind);
  if (!connection) {
    std::cerr << "voro-dev: " << connection.error().text() << "\n";
    return std::nullopt;
  }
  if (Status sent = connection->send(msg); !sent) {
    std::cerr << "voro-dev: " << sent.error().text() << "\n";
    return std::nullopt;
  }
  return std::move(*connection);
}

// Sends the watch request and prints every chat message until the daemon
// closes the connection (or the process is ended), one line each, flushed.
int watch_chat(const proto::ClientMsg& msg) {
  std::optional<client::Connection> connection = open_and_send(msg);
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<proto::ServerMsg>> got = connection->read();
    if (!got || !*got) return got ? 0 : 1;
    const proto::ServerMsg& m = **got;
    if (auto* chat = m.get_if<proto::ServerMsg::Chat>()) print_chat("Chat", chat->reset, chat->items);
    if (auto* sub = m.get_if<proto::ServerMsg::SubagentChat>()) print_chat("SubagentChat", sub->reset, sub->items);
    if (auto* draft = m.get_if<proto::ServerMsg::ChatDraft>()) {
      const auto replace = nlohmann::json::error_handler_t::replace;
      std::cout << "ChatDraft " << nlohmann::json(draft->text).dump(-1, ' ', false, replace) << std::endl;
    }
    if (auto* error = m.get_if<proto::ServerMsg::Error>()) std::cout << "Error " << error->message << std::endl;
  }
}

// Sends one catalogue request and prints the debug text of every reply until
// `last` takes one (or, with `seconds`, until they have passed).
int central_request(const proto::ClientMsg& msg, const std::function<bool(const proto::ServerMsg&)>& last,
                    std::optional<int> seconds) {
  std::optional<client::Connection> connection = open_and_send(msg);
  if (!connection) return 1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds.value_or(0));
  for (;;) {
    if (seconds) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      pollfd p{connection->fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    }
    Result<std::optional<proto::ServerMsg>> got = connection->read();
    if (!got || !*got) return got ? 0 : 1;
    std::cout << proto::debug_text(**got) << std::endl;
    if ((*got)->is<proto::ServerMsg::Error>()) return 1;
    if (!seconds && last(**got)) return 0;
  }
}

// The whole of a file; none when it cannot be read.
std::optional<std::string> file_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return std::nullopt;
  return text.str();
}

// The value of the enumeration E declared with `name`.
template <class E>
std::optional<E> named(std::string_view name) {
  for (std::size_t i = 0; i < proto::enum_count<E>; ++i) {
    if (proto::enum_names<E>[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Plans the fix of the finding `key` as an app offers it: asks for the index,
// then sends the fix's changes as one plan; prints every reply until the plan's answer.
int plan_fix(std::string_view key) {
  using S = proto::ServerMsg;
  std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::CentralIndex{});
  if (!connection) return 1;
  std::optional<central::Fix> fix;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    const auto* index = (*got)->get_if<S::CentralIndex>();
    if (!index) continue;
    for (const central::Issue& issue : index->index.issues) {
      if (issue.key == key) fix = issue.fix;
    }
    if (!fix) {
      std::cerr << "voro-dev: no finding " << key << " with a fix\n";
      return 1;
    }
    break;
  }
  if (Status sent = connection->send(proto::ClientMsg::CentralPlan{std::move(fix->changes)}); !sent) {
    std::cerr << "voro-dev: " << sent.error().text() << "\n";
    return 1;
  }
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    std::cout << proto::debug_text(**got) << std::endl;
    if ((*got)->is<S::CentralPlanned>() || (*got)->is<S::CentralConflict>()) return 0;
    if ((*got)->is<S::CentralFailed>() || (*got)->is<S::Error>()) return 1;
  }
}

// clis [--refresh]: the agent CLIs' views as JSON (the refresh runs on in
// the daemon and reaches the app through Clis events).
int clis_command(bool refresh) {
  using S = proto::ServerMsg;
  std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::ListClis{refresh});
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    if (auto* clis = (*got)->get_if<S::Clis>()) {
      std::cout << *proto::to_json_text(clis->clis, json::Layout::Compact) << std::endl;
      return 0;
    }
    if (auto* error = (*got)->get_if<S::Error>()) {
      std::cerr << "voro-dev: " << error->message << "\n";
      return 1;
    }
  }
}

// cli-action JSON: sends the CliAction ({"agent": "Codex", "action": ...})
// as the main app, prints every Clis event as a JSON line, and ends with
// the job: 0 when it succeeded (or nothing had to run), 2 when it failed,
// 1 when the daemon refused it (its sentence on standard error).
int cli_action_command(const char* text) {
  using S = proto::ServerMsg;
  Result<proto::ClientMsg::CliAction> action = proto::from_json_text<proto::ClientMsg::CliAction>(text);
  if (!action) {
    std::cerr << "voro-dev: " << action.error().text() << "\n";
    return 1;
  }
  const proto::AgentKind kind = action->agent;
  std::optional<client::Connection> connection = open_and_send(*action, proto::ClientKind::App);
  if (!connection) return 1;
  // Everything the request itself published comes before the Pong. An event
  // computed by another thread may come late, so an end is believed only
  // once a fresh listing, answered before the next Pong, shows it too.
  int pending = 1;
  bool confirmed = false;
  std::optional<shipyard::Job> job;
  auto running = [&] { return job && !job->failed; };
  auto confirm = [&] {
    confirmed = true;
    ++pending;
    return connection->send(proto::ClientMsg::ListClis{false}) && connection->send(proto::ClientMsg::Ping{});
  };
  if (Status sent = connection->send(proto::ClientMsg::Ping{}); !sent) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    if (auto* error = (*got)->get_if<S::Error>()) {
      std::cerr << "voro-dev: " << error->message << "\n";
      return 1;
    }
    if (auto* clis = (*got)->get_if<S::Clis>()) {
      std::cout << *proto::to_json_text(clis->clis, json::Layout::Compact) << std::endl;
      job.reset();
      for (const shipyard::CliState& cli : clis->clis) {
        if (cli.kind == kind) job = cli.job;
      }
      if (running()) confirmed = false;
      if (pending == 0 && !running() && !confirm()) return 1;
    }
    if ((*got)->is<S::Pong>()) {
      if (--pending > 0 || running()) continue;
      if (!confirmed) {
        if (!confirm()) return 1;
        continue;
      }
      return job ? 2 : 0;
    }
  }
}

int central_command(int argc, char** argv) {
  using S = proto::ServerMsg;
  using C = proto::ClientMsg;
  if (argc < 3) return usage();
  const std::string_view what = argv[2];
  if (what == "index" && argc == 3) {
    return central_request(C::CentralIndex{}, [](const S& m) { return m.is<S::CentralIndex>(); }, std::nullopt);
  }
  if (what == "watch" && (argc == 3 || (argc == 5 && std::string_view(argv[3]) == "--for"))) {
    std::optional<int> seconds;
    if (argc == 5) seconds = std::atoi(argv[4]);
    return central_request(C::CentralOp58{}, [](const S&) { return false; }, seconds);
  }
  auto ends_edit = [](const S& m) {
    return m.is<S::CentralPlanned>() || m.is<S::CentralFailed>() || m.is<S::CentralConflict>() ||
           m.is<S::CentralApplied>() || m.is<S::CentralVersions>();
  };
  if (what == "plan") {
    std::vector<central::Change> changes;
    std::optional<std::uint64_t> base;
    for (int i = 3; i < argc; ++i) {
      const std::string_view flag = argv[i];
      auto take = [&](int n) { return i + n < argc; };
      central::Change change;
      if (flag == "--base" && take(1)) {
        base = std::strtoull(argv[++i], nullptr, 10);
        continue;
      } else if (flag == "--replace" && take(2)) {
        change.id = central::ItemId{argv[i + 1]};
        std::optional<std::string> text = file_text(argv[i + 2]);
        if (!text) return usage();
        change.op = central::Op::Replace{std::move(*text)};
        i += 2;
      } else if (flag == "--memory" && take(4)) {
        change.id = central::ItemId{argv[i + 1]};
        std::optional<std::string> text = file_text(argv[i + 2]);
        if (!text) return usage();
        change.op = central::Op::Memory{std::move(*text), argv[i + 3], argv[i + 4]};
        i += 4;
      } else if (flag == "--create" && take(5)) {
        std::optional<central::Tool> tool = named<central::Tool>(argv[i + 1]);
        std::optional<central::Kind> kind = named<central::Kind>(argv[i + 2]);
        std::optional<std::string> text = file_text(argv[i + 5]);
        if (!tool || !kind || !text) return usage();
        central::Op::Create create{*tool, *kind, std::nullopt, argv[i + 4], std::move(*text)};
        if (std::string_view(argv[i + 3]) != "-") create.project = argv[i + 3];
        change.op = std::move(create);
        i += 5;
      } else if (flag == "--link" && take(2)) {
        change.id = central::ItemId{argv[i + 1]};
        change.op = central::Op::LinkTo{central::ItemId{argv[i + 2]}};
        i += 2;
      } else if (flag == "--remove" && take(2)) {
        change.id = central::ItemId{argv[i + 1]};
        std::vector<std::string> path;
        std::string_view rest = argv[i + 2];
        for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
          path.emplace_back(rest.substr(0, slash));
        }
        path.emplace_back(rest);
        change.op = central::Op::RemovePtr{central::Ptr::Json{std::move(path)}};
        i += 2;
      } else if (flag == "--trash" && take(1)) {
        change.id = central::ItemId{argv[++i]};
        change.op = central::Op::Trash{};
      } else if (flag == "--append" && take(3)) {
        change.id = central::ItemId{argv[i + 1]};
        change.op = central::Op::Append{argv[i + 2], argv[i + 3]};
        i += 3;
      } else {
        return usage();
      }
      change.base = std::exchange(base, std::nullopt);
      changes.push_back(std::move(change));
    }
    return central_request(C::CentralPlan{std::move(changes)}, ends_edit, std::nullopt);
  }
  if (what == "apply" && argc == 4) {
    return central_request(C::CentralApply{std::strtoull(argv[3], nullptr, 10)}, ends_edit, std::nullopt);
  }
  if (what == "versions" && argc == 4) {
    return central_request(C::CentralVersions{central::ItemId{argv[3]}}, ends_edit, std::nullopt);
  }
  if (what == "restore" && argc == 5) {
    return central_request(C::CentralRestore{central::ItemId{argv[3]}, argv[4]}, ends_edit, std::nullopt);
  }
  if (what == "undo" && argc == 4) {
    return central_request(C::CentralUndo{argv[3]}, ends_edit, std::nullopt);
  }
  if (argc != 4) return usage();
  if (what == "doc") {
    return central_request(C::CentralDoc{central::ItemId{argv[3]}},
                           [](const S& m) { return m.is<S::CentralDoc>() || m.is<S::CentralFailed>(); }, std::nullopt);
  }
  if (what == "search") {
    return central_request(C::CentralSearch{argv[3]}, [](const S& m) { return m.is<S::CentralResults>(); },
                           std::nullopt);
  }
  if (what == "fix") return plan_fix(argv[3]);
  if (what == "ignore" || what == "unignore") {
    const C msg = what == "ignore" ? C{C::CentralOp67{argv[3]}} : C{C::CentralOp68{argv[3]}};
    return central_request(msg, [](const S& m) { return m.is<S::CentralChanged>(); }, std::nullopt);
  }
  return usage();
}

std::optional<proto::SessionId> session_arg(const char* text) {
  Result<proto::SessionId> id = proto::SessionId::from_str(text);
  if (!id) {
    std::cerr << "voro-dev: " << id.error().text() << "\n";
    return std::nullopt;
  }
  return *id;
}

// A session named by its id, or by an id prefix or a name as `voro` takes
// them (the daemon's list tells which); one session only.
std::optional<proto::SessionId> named_session(const char* text) {
  if (Result<proto::SessionId> id = proto::SessionId::from_str(text)) return *id;
  std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::ListSessions{});
  if (!connection) return std::nullopt;
  for (;;) {
    Result<std::optional<proto::ServerMsg>> got = connection->read();
    if (!got || !*got) return std::nullopt;
    auto* list = (*got)->get_if<proto::ServerMsg::Sessions>();
    if (!list) continue;
    const session_match::Matches m = session_match::match(list->sessions, text);
    const std::vector<std::size_t>& picked = m.by_name.empty() ? m.by_id : m.by_name;
    if (picked.size() == 1 && session_match::clash(m) == 0) return list->sessions[picked.front()].id;
    std::cerr << "voro-dev: " << (picked.empty() ? "no session matches " : "several sessions match ") << text << "\n";
    return std::nullopt;
  }
}

}  // namespace

// window SESSION ACTION [ID]: one WindowCall as the user; its answer printed:
// a sentence, or the windows one a line (id, label, size, holder) and the
// permissions.
int window_command(int argc, char** argv) {
  using S = proto::ServerMsg;
  using A = window::WindowAction;
  if (argc < 4 || argc > 5) return usage();
  const std::string_view what = argv[3];
  std::optional<A> action;
  if (what == "list" && argc == 4) action = A::List{};
  if (what == "grant" && argc == 5) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(argv[4], &end, 10);
    if (!end || *end != '\0' || id > UINT32_MAX) return usage();
    action = A::Grant{static_cast<std::uint32_t>(id)};
  }
  if (argc == 4) {
    if (what == "revoke") action = A::Revoke{};
    if (what == "take") action = A::TakeOver{};
    if (what == "give") action = A::GiveBack{};
    if (what == "check") action = A::CheckAccess{};
    if (what == "dismiss") action = A::Dismiss{};
    if (what == "reopen") action = A::Reopen{};
  }
  if (!action) return usage();
  std::optional<proto::SessionId> id = named_session(argv[2]);
  if (!id) return 1;
  std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::WindowCall{9, *id, *action});
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    if (auto* e = (*got)->get_if<S::Error>()) {
      std::cerr << "voro-dev: " << e->message << "\n";
      return 1;
    }
    auto* result = (*got)->get_if<S::WindowResult>();
    if (!result) continue;
    if (!result->result.ok()) {
      std::cerr << "voro-dev: " << result->result.error() << "\n";
      return 1;
    }
    const window::WindowReply& r = result->result.value();
    if (auto* done = r.get_if<window::WindowReply::Done>()) {
      std::cout << done->sentence << "\n";
      return 0;
    }
    const auto& listed = r.get_if<window::WindowReply::Windows>();
    for (const window::Pickable& p : listed->list) {
      std::cout << p.window.id << "\t" << window::label(p.window) << "\t" << p.window.bundle << "\t"
                << p.window.frame[2] << "x" << p.window.frame[3] << "\t"
                << (p.holder ? p.holder->short_id() : std::string("-")) << "\n";
    }
    std::cout << "screen " << (listed->access.screen ? "granted" : "missing") << ", accessibility "
              << (listed->access.accessibility ? "granted" : "missing") << "\n";
    return 0;
  }
}

// debug AGENT ACTION: one DebugCall as the user; its answer printed.
int debug_command(int argc, char** argv) {
  using S = proto::ServerMsg;
  using A = debug::DebugAction;
  if (argc != 4) return usage();
  const std::string_view what = argv[3];
  std::optional<A> action;
  if (what == "take") action = A::TakeOver{};
  if (what == "give") action = A::GiveBack{};
  if (what == "continue") action = A::Continue{};
  if (what == "over") action = A::Step{debug::DebugStep::Over};
  if (what == "into") action = A::Step{debug::DebugStep::Into};
  if (what == "out") action = A::Step{debug::DebugStep::Out};
  if (what == "stop") action = A::Stop{};
  if (!action) return usage();
  std::optional<proto::SessionId> id = named_session(argv[2]);
  if (!id) return 1;
  std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::DebugCall{5, *id, *action});
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    if (auto* result = (*got)->get_if<S::DebugResult>()) {
      if (!result->result.ok()) {
        std::cerr << "voro-dev: " << result->result.error() << "\n";
        return 1;
      }
      std::cout << result->result.value() << "\n";
      return 0;
    }
    if (auto* error = (*got)->get_if<S::Error>()) {
      std::cerr << "voro-dev: " << error->message << "\n";
      return 1;
    }
  }
}

// debug-watch: every DebugState the desktop app would get, one line each.
int debug_watch() {
  using S = proto::ServerMsg;
  std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::Ping{}, proto::ClientKind::App);
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return got ? 0 : 1;
    if ((*got)->is<S::Pong>()) std::cout << "Watching" << std::endl;
    if (auto* state = (*got)->get_if<S::DebugState>()) {
      std::cout << "DebugState " << state->agent.text() << " "
                << (state->state ? proto::debug_text(*state->state, proto::DebugForm::OneLine) : std::string("None"))
                << std::endl;
    }
  }
}

// Sends one browser call (as the app or as the agent's client) and prints
// its text answer; 1 with the daemon's refusal on standard error.
int browser_call(const proto::SessionId& id, proto::BrowserCall call, proto::ClientKind kind) {
  using S = proto::ServerMsg;
  std::optional<client::Connection> connection =
      open_and_send(proto::ClientMsg::BrowserCall{9, id, std::move(call)}, kind);
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    if (auto* result = (*got)->get_if<S::BrowserResult>()) {
      if (!result->result.ok()) {
        std::cerr << "voro-dev: " << result->result.error() << "\n";
        return 1;
      }
      if (auto* text = result->result.value().get_if<proto::BrowserOutput::Text>()) std::cout << text->text << "\n";
      return 0;
    }
    if (auto* error = (*got)->get_if<S::Error>()) {
      std::cerr << "voro-dev: " << error->message << "\n";
      return 1;
    }
  }
}

// One service call and its answer: "list", "open DIR [start]", "start DIR
// [NAME]", "stop|restart DIR NAME" or "stop|restart ID", "logs DIR NAME
// [--errors] [--filter TEXT] [--since MS] [--limit N]", "set-command DIR
// TEXT", "container-logs NAME [TAIL]", "share DIR on|off", "stop-all".
// "--agent SESSION" first makes it on an agent's behalf.
int service_command(int argc, char** argv) {
  using C = proto::ServiceCall;
  std::vector<std::string> args(argv + 2, argv + argc);
  std::optional<proto::SessionId> agent;
  if (args.size() >= 2 && args[0] == "--agent") {
    agent = named_session(args[1].c_str());
    if (!agent) return 1;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  const std::string action = args[0];
  const auto ref = [&](std::size_t at) -> std::optional<proto::ServiceRef> {
    if (args.size() > at + 1 && !args[at + 1].starts_with("--")) {
      return proto::ServiceRef{proto::ServiceRef::Named{args[at], args[at + 1]}};
    }
    if (args.size() > at) {
      if (Result<proto::SessionId> id = proto::SessionId::from_str(args[at])) return proto::ServiceRef{proto::ServiceRef::Id{*id}};
    }
    return std::nullopt;
  };
  std::optional<C> call;
  if (action == "list" && args.size() == 1) call = C{C::List{}};
  if (action == "stop-all" && args.size() == 1) call = C{C::StopAll{}};
  if (action == "open" && (args.size() == 2 || (args.size() == 3 && args[2] == "start"))) {
    call = C{C::Open{args[1], args.size() == 3}};
  }
  if (action == "start" && (args.size() == 2 || args.size() == 3)) {
    call = C{C::Start{args[1], args.size() == 3 ? std::optional<std::string>(args[2]) : std::nullopt}};
  }
  if ((action == "stop" || action == "restart") && (args.size() == 2 || args.size() == 3)) {
    if (std::optional<proto::ServiceRef> r = ref(1)) {
      call = action == "stop" ? C{C::Stop{*r}} : C{C::Restart{*r}};
    }
  }
  if (action == "logs") {
    if (std::optional<proto::ServiceRef> r = ref(1)) {
      C::Logs logs{*r, std::nullopt, std::nullopt, false, 0};
      bool ok = true;
      for (std::size_t i = r->is<proto::ServiceRef::Named>() ? 3 : 2; i < args.size(); ++i) {
        if (args[i] == "--errors") logs.errors = true;
        else if (args[i] == "--filter" && i + 1 < args.size()) logs.filter = args[++i];
        else if (args[i] == "--since" && i + 1 < args.size()) logs.since = std::stoull(args[++i]);
        else if (args[i] == "--limit" && i + 1 < args.size()) logs.limit = static_cast<std::uint32_t>(std::stoul(args[++i]));
        else ok = false;
      }
      if (ok) call = C{std::move(logs)};
    }
  }
  if (action == "set-command" && args.size() == 3) call = C{C::SetCommand{args[1], args[2]}};
  if (action == "container-logs" && (args.size() == 2 || args.size() == 3)) {
    call = C{C::ContainerLogs{args[1], args.size() == 3 ? static_cast<std::uint32_t>(std::stoul(args[2])) : 100u}};
  }
  if (action == "share" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    call = C{C::Share{args[1], args[2] == "on"}};
  }
  if (!call) return usage();
  using S = proto::ServerMsg;
  std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::ServiceCall{7, agent, std::move(*call)});
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    if (auto* result = (*got)->get_if<S::ServiceResult>()) {
      if (!result->result.ok()) {
        std::cout << result->result.error() << "\n";
        return 1;
      }
      const proto::ServiceOutput& out = result->result.value();
      if (out.is<proto::ServiceOutput::Done>()) std::cout << "done\n";
      if (auto* t = out.get_if<proto::ServiceOutput::Text>()) std::cout << t->text << "\n";
      if (auto* u = out.get_if<proto::ServiceOutput::Url>()) std::cout << u->url << "\n";
      if (auto* sh = out.get_if<proto::ServiceOutput::Shared>()) std::cout << sh->url.value_or("closed") << "\n";
      return 0;
    }
    if (auto* error = (*got)->get_if<S::Error>()) {
      std::cout << error->message << "\n";
      return 1;
    }
  }
}

// Follows the services as the main app does (a terminal's client with
// --cli), one server's output too with ID: prints each Services and
// ServiceLog as a JSON line until the daemon ends.
int services_follow(int argc, char** argv) {
  std::optional<proto::SessionId> id;
  proto::ClientKind kind = proto::ClientKind::App;
  for (int i = 3; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--cli") {
      kind = proto::ClientKind::Cli;
    } else if (Result<proto::SessionId> parsed = proto::SessionId::from_str(argv[i])) {
      id = *parsed;
    } else {
      return usage();
    }
  }
  using S = proto::ServerMsg;
  std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::ListServices{true, id}, kind);
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 0;
    if (auto* services = (*got)->get_if<S::Services>()) {
      std::cout << "Services " << *proto::to_json_text(services->portals, json::Layout::Compact) << std::endl;
    }
    if (auto* log = (*got)->get_if<S::ServiceLog>()) {
      std::cout << "ServiceLog " << log->service.text() << " " << *proto::to_json_text(log->lines, json::Layout::Compact)
                << std::endl;
    }
  }
}

// One browser action in the agent's name (the agent's client, so it passes
// the gate and the site rules): "open URL", "find TEXT", a plain action
// ("snapshot", "back", "console", ...), or any action with its JSON fields.
// Prints the answer; a picture is saved as browser-call.jpg.
int browser_call_command(int argc, char** argv) {
  using C = proto::BrowserCall;
  std::optional<proto::SessionId> id = named_session(argv[2]);
  if (!id) return 1;
  const std::string action = argv[3];
  const std::string arg = argc > 4 ? argv[4] : "";
  std::optional<C> call;
  if (action == "open") call = C{C::Open{arg, false}};
  if (action == "find") call = C{C::Find{arg}};
  if (!call && arg.empty()) {
    if (action == "snapshot") call = C{C::Snapshot{}};
    if (action == "back") call = C{C::Back{}};
    if (action == "forward") call = C{C::Forward{}};
    if (action == "reload") call = C{C::Reload{}};
    if (action == "console") call = C{C::Console{}};
    if (action == "network") call = C{C::Network{}};
    if (action == "errors") call = C{C::Errors{}};
    if (action == "screenshot") call = C{C::Screenshot{}};
  }
  if (!call) {
    std::string tag = action;
    if (!tag.empty()) tag[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(tag[0])));
    Result<C> parsed = proto::from_json_text<C>("{\"" + tag + "\":" + (arg.empty() ? std::string("{}") : arg) + "}");
    if (!parsed) {
      std::cerr << "voro-dev: " << parsed.error().text() << "\n";
      return 1;
    }
    call = std::move(*parsed);
  }
  using S = proto::ServerMsg;
  std::optional<client::Connection> connection =
      open_and_send(proto::ClientMsg::BrowserCall{9, *id, std::move(*call)}, proto::ClientKind::Cli);
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    if (auto* result = (*got)->get_if<S::BrowserResult>()) {
      if (!result->result.ok()) {
        std::cout << result->result.error() << "\n";
        return 1;
      }
      if (auto* text = result->result.value().get_if<proto::BrowserOutput::Text>()) std::cout << text->text << "\n";
      if (auto* shot = result->result.value().get_if<proto::BrowserOutput::Shot>()) {
        std::cout << shot->text << "\n";
        std::ofstream("browser-call.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(shot->jpeg.data()), static_cast<std::streamsize>(shot->jpeg.size()));
        std::cout << "browser-call.jpg\n";
      }
      return 0;
    }
    if (auto* error = (*got)->get_if<S::Error>()) {
      std::cerr << "voro-dev: " << error->message << "\n";
      return 1;
    }
  }
}

// LiveInputs into a live view, in order on one connection. They are answered by nothing: the answer to
// a ping after it says that the daemon took it.
int send_live_input(proto::LiveTarget target, std::vector<proto::LiveInput> inputs) {
  using S = proto::ServerMsg;
  std::optional<client::Connection> connection =
      open_and_send(proto::ClientMsg::LiveInput{target, std::move(inputs.front())});
  if (!connection) return 1;
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    if (Status sent = connection->send(proto::ClientMsg::LiveInput{target, std::move(inputs[i])}); !sent) {
      std::cerr << "voro-dev: " << sent.error().text() << "\n";
      return 1;
    }
  }
  if (Status sent = connection->send(proto::ClientMsg::Ping{}); !sent) {
    std::cerr << "voro-dev: " << sent.error().text() << "\n";
    return 1;
  }
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    if ((*got)->is<S::Pong>()) return 0;
    if (auto* error = (*got)->get_if<S::Error>()) {
      std::cerr << "voro-dev: " << error->message << "\n";
      return 1;
    }
  }
}

// live-input SESSION pointer press|release|move X Y | wheel X Y DX DY |
// key NAME [MODIFIERS] | text TEXT... | back | button home|lock|assistant|back|switcher:
// input into the session's device as the live view sends it (each TEXT one
// input, sent at once one after the other).
int live_input_command(int argc, char** argv) {
  if (argc < 4) return usage();
  std::optional<proto::SessionId> id = named_session(argv[2]);
  if (!id) return 1;
  const std::string_view what = argv[3];
  auto number = [&](int i) { return std::stof(argv[i]); };
  proto::LiveInput input;
  if (what == "pointer" && argc == 7) {
    proto::LiveInput::Mouse m;
    const std::string_view kind = argv[4];
    m.kind = kind == "press" ? proto::MouseKind::Pressed : kind == "release" ? proto::MouseKind::Released
                                                                             : proto::MouseKind::Moved;
    m.x = number(5);
    m.y = number(6);
    m.button = m.kind == proto::MouseKind::Moved ? proto::MouseButton::None : proto::MouseButton::Left;
    input = proto::LiveInput{m};
  } else if (what == "wheel" && argc == 8) {
    input = proto::LiveInput{proto::LiveInput::Wheel{number(4), number(5), number(6), number(7), 0}};
  } else if (what == "key" && (argc == 5 || argc == 6)) {
    proto::LiveInput::Key k;
    k.down = true;
    k.key = argv[4];
    k.modifiers = argc == 6 ? static_cast<std::uint8_t>(std::stoi(argv[5])) : 0;
    input = proto::LiveInput{k};
  } else if (what == "text" && argc >= 5) {
    std::vector<proto::LiveInput> texts;
    for (int i = 4; i < argc; ++i) texts.push_back(proto::LiveInput{proto::LiveInput::Text{argv[i]}});
    return send_live_input(proto::LiveTarget::Device{*id}, std::move(texts));
  } else if (what == "back" && argc == 4) {
    input = proto::LiveInput{proto::LiveInput::Back{}};
  } else if (what == "button" && argc == 5) {
    const std::string_view name = argv[4];
    proto::LiveInput::Button b;
    if (name == "home") b.button = proto::DeviceButton::Home;
    else if (name == "lock") b.button = proto::DeviceButton::Lock;
    else if (name == "assistant") b.button = proto::DeviceButton::Assistant;
    else if (name == "back") b.button = proto::DeviceButton::Back;
    else if (name == "switcher") b.button = proto::DeviceButton::AppSwitcher;
    else return usage();
    input = proto::LiveInput{b};
  } else {
    return usage();
  }
  return send_live_input(proto::LiveTarget::Device{*id}, {std::move(input)});
}

// Follows one live target at most width x height as the user's app does:
// each message goes to `state_line` (which prints what it knows), each frame
// is printed by `frame_line` and acknowledged (not with ack false). Ends with
// the connection.
int follow_live(const proto::LiveTarget& target, unsigned width, unsigned height, bool ack,
                const std::function<void(const proto::ServerMsg&)>& state_line,
                const std::function<std::string(const proto::ServerMsg::LiveFrame&)>& frame_line) {
  using S = proto::ServerMsg;
  std::optional<client::Connection> connection = open_and_send(
      proto::ClientMsg::LiveOpen{target, true, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)},
      proto::ClientKind::App);
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return got ? 0 : 1;
    state_line(**got);
    if (auto* frame = (*got)->get_if<S::LiveFrame>(); frame && frame->target == target) {
      std::cout << "LiveFrame " << frame->seq << " " << frame->width << "x" << frame->height << " "
                << frame_line(*frame) << std::endl;
      if (ack) {
        if (Status sent = connection->send(proto::ClientMsg::LiveAck{target, frame->seq}); !sent) return 1;
      }
    }
  }
}

// "jpeg N" or "not-jpeg N": what a frame's bytes are.
std::string jpeg_line(const proto::ServerMsg::LiveFrame& frame) {
  const bool jpeg = frame.jpeg.size() > 2 && frame.jpeg[0] == 0xFF && frame.jpeg[1] == 0xD8;
  return (jpeg ? "jpeg " : "not-jpeg ") + std::to_string(frame.jpeg.size());
}

// watch-window SESSION W H [--no-ack]: follows the agent's window at most
// W x H as the user's app does, printing its states and each frame; each
// frame is acknowledged once printed (not with --no-ack).
int watch_window(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::string_view(argv[5]) == "--no-ack")) return usage();
  std::optional<proto::SessionId> id = named_session(argv[2]);
  if (!id) return 1;
  const unsigned long width = std::strtoul(argv[3], nullptr, 10), height = std::strtoul(argv[4], nullptr, 10);
  if (width == 0 || height == 0 || width > 65535 || height > 65535) return usage();
  const proto::LiveTarget target = proto::LiveTarget::Window{*id};
  return follow_live(
      target, width, height, argc == 5,
      [&](const proto::ServerMsg& m) {
        if (auto* state = m.get_if<proto::ServerMsg::WindowState>(); state && state->agent == *id) {
          Result<std::string> text = proto::to_json_text(state->state, json::Layout::Compact);
          std::cout << "WindowState " << (text ? *text : "?") << std::endl;
        }
      },
      jpeg_line);
}

// Sends a Store install or removal and prints one line per progress step of
// `id` until Done (exit 0) or Failed (exit 1).
int store_progress(const proto::ClientMsg& msg, const std::string& id) {
  using S = proto::ServerMsg;
  std::optional<client::Connection> connection = open_and_send(msg, proto::ClientKind::App);
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    const auto* progress = (*got)->get_if<S::MarketProgress>();
    if (!progress || progress->id != id) continue;
    const market::Progress& state = progress->state;
    if (const auto* w = state.get_if<market::Progress::Working>()) std::cout << "Working " << w->step << std::endl;
    if (const auto* b = state.get_if<market::Progress::Browser>()) std::cout << "Browser " << b->url << std::endl;
    if (state.is<market::Progress::Done>()) {
      std::cout << "Done" << std::endl;
      return 0;
    }
    if (const auto* f = state.get_if<market::Progress::Failed>()) {
      std::cout << "Failed " << f->reason << std::endl;
      return 1;
    }
  }
}

// store browse: the Store pages the daemon sends for one browse, one summary
// line per page and one line per result and installed item; waits for
// --pages pages (2 by default), at most 30 s for each. store install and
// store remove: one line per progress step, until Done or Failed.
int store_command(int argc, char** argv) {
  using S = proto::ServerMsg;
  const std::string_view what = argc >= 3 ? argv[2] : "";
  if (what == "install" && argc >= 4) {
    proto::ClientMsg::InstallStoreItem install;
    install.id = argv[3];
    for (int i = 4; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--version" && i + 1 < argc) {
        install.version = argv[++i];
      } else if (arg == "--project" && i + 1 < argc) {
        install.projects.emplace_back(argv[++i]);
      } else if (arg == "--set" && i + 1 < argc) {
        const std::string pair = argv[++i];
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos) return usage();
        install.settings.emplace_back(pair.substr(0, eq), auth::Secret{pair.substr(eq + 1)});
      } else {
        return usage();
      }
    }
    return store_progress(proto::ClientMsg{install}, install.id);
  }
  if (what == "remove" && argc == 4) return store_progress(proto::ClientMsg::RemoveStoreItem{argv[3]}, argv[3]);
  if (what != "browse") return usage();
  proto::ClientMsg::BrowseStore browse;
  int pages = 2;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--refresh") browse.refresh = true;
    else if (arg == "--query" && i + 1 < argc) browse.query = argv[++i];
    else if (arg == "--project" && i + 1 < argc) browse.project = std::filesystem::path(argv[++i]);
    else if (arg == "--pages" && i + 1 < argc) pages = std::atoi(argv[++i]);
    else return usage();
  }
  std::optional<client::Connection> connection = open_and_send(proto::ClientMsg{browse}, proto::ClientKind::App);
  if (!connection) return 1;
  for (int got_pages = 0; got_pages < pages;) {
    pollfd ready{connection->fd(), POLLIN, 0};
    if (::poll(&ready, 1, 30'000) <= 0) break;
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    const auto* market = (*got)->get_if<S::Market>();
    if (!market) continue;
    ++got_pages;
    const market::Page& page = market->page;
    std::cout << "Page query=" << page.query.value_or("-") << " curated=" << page.curated.size()
              << " results=" << page.results.size()
              << " fetched_at=" << (page.fetched_at ? std::to_string(*page.fetched_at) : "-")
              << " error=" << page.error.value_or("-") << std::endl;
    for (const market::Listing& listing : page.results) {
      std::cout << "Result " << listing.id << " " << listing.version << " "
                << (listing.icon ? listing.icon->string() : "-") << std::endl;
    }
    for (const market::Installed& item : page.installed) {
      std::cout << "Installed " << item.id << " latest=" << item.latest.value_or("-") << std::endl;
    }
  }
  return 0;
}

// The browser subcommands: input, watch and settings.
int browser_command(int argc, char** argv) {
  using S = proto::ServerMsg;
  const std::string_view what = argc >= 3 ? argv[2] : "";
  if (what == "input" && argc == 5) {
    std::optional<proto::SessionId> id = named_session(argv[3]);
    if (!id) return 1;
    Result<proto::LiveInput> input = proto::from_json_text<proto::LiveInput>(argv[4]);
    if (!input) {
      std::cerr << "voro-dev: " << input.error().text() << "\n";
      return 1;
    }
    return send_live_input(proto::LiveTarget::Browser{*id}, {std::move(*input)});
  }
  if ((what == "copy" || what == "cut") && argc == 4) {
    // The live view's Copy (or Cut): prints the Clipboard text the daemon
    // sends back; nothing selected sends nothing, and after 10 s this says so.
    std::optional<proto::SessionId> id = named_session(argv[3]);
    if (!id) return 1;
    const proto::LiveInput input = what == "copy" ? proto::LiveInput(proto::LiveInput::Copy{})
                                                  : proto::LiveInput(proto::LiveInput::Cut{});
    std::optional<client::Connection> connection =
        open_and_send(proto::ClientMsg::LiveInput{proto::LiveTarget::Browser{*id}, input}, proto::ClientKind::App);
    if (!connection) return 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd ready{connection->fd(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      Result<std::optional<S>> got = connection->read();
      if (!got || !*got) return 1;
      if (auto* copied = (*got)->get_if<S::Clipboard>()) {
        std::cout << "Clipboard " << copied->text << std::endl;
        return 0;
      }
    }
    std::cerr << "voro-dev: no Clipboard came\n";
    return 1;
  }
  if (what == "call" && argc == 5) {
    // One browser call (its JSON form) as the user's own app: a console or
    // network read peeks at the agent's page; its answer is printed.
    std::optional<proto::SessionId> id = named_session(argv[3]);
    if (!id) return 1;
    Result<proto::BrowserCall> call = proto::from_json_text<proto::BrowserCall>(argv[4]);
    if (!call) {
      std::cerr << "voro-dev: " << call.error().text() << "\n";
      return 1;
    }
    return browser_call(*id, std::move(*call), proto::ClientKind::App);
  }
  if (what == "act" && argc == 4) {
    // One agent action (a reload) in the agent's name: it passes the gate,
    // so it waits while the user holds the browser; its answer is printed.
    std::optional<proto::SessionId> id = named_session(argv[3]);
    if (!id) return 1;
    return browser_call(*id, proto::BrowserCall{proto::BrowserCall::Reload{}}, proto::ClientKind::Cli);
  }
  if ((what == "wait-waiting" && argc == 4) || (what == "wait-held" && argc == 4)) {
    // Returns once the user holds the agent's browser (wait-held), or once an
    // action of the agent waits at the gate meanwhile (wait-waiting), as the
    // app's live state shows it.
    const bool waiting = what == "wait-waiting";
    std::optional<proto::SessionId> id = named_session(argv[3]);
    if (!id) return 1;
    std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::Ping{}, proto::ClientKind::App);
    if (!connection) return 1;
    for (;;) {
      Result<std::optional<S>> got = connection->read();
      if (!got || !*got) return 1;
      if ((*got)->is<S::Pong>()) std::cout << "Watching" << std::endl;
      auto* live = (*got)->get_if<S::LiveState>();
      if (!live || live->target.session() != *id) continue;
      const auto* person = live->state.control.get_if<proto::Control::Person>();
      if (person && (person->waiting || !waiting)) return 0;
    }
  }
  if (what == "watch" && argc == 3) {
    std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::Ping{}, proto::ClientKind::App);
    if (!connection) return 1;
    for (;;) {
      Result<std::optional<S>> got = connection->read();
      if (!got || !*got) return got ? 0 : 1;
      // The answer to the ping: from here on every change is heard.
      if ((*got)->is<S::Pong>()) std::cout << "Watching" << std::endl;
      if (auto* live = (*got)->get_if<S::LiveState>()) {
        Result<std::string> state = proto::to_json_text(live->state, json::Layout::Compact);
        std::cout << "LiveState " << live->target.session().text() << " " << (state ? *state : "?") << std::endl;
      }
    }
  }
  if (what == "live" && (argc == 5 || (argc == 6 && std::string_view(argv[5]) == "--no-ack"))) {
    // Follows the agent's page at a size ("800x600") and prints each state
    // and frame; each frame is acknowledged once printed (not with --no-ack).
    std::optional<proto::SessionId> id = named_session(argv[3]);
    if (!id) return 1;
    unsigned width = 0, height = 0;
    if (std::sscanf(argv[4], "%ux%u", &width, &height) != 2 || width > 65535 || height > 65535) return usage();
    const proto::LiveTarget target = proto::LiveTarget::Browser{*id};
    return follow_live(
        target, width, height, argc == 5,
        [&](const proto::ServerMsg& m) {
          if (auto* live = m.get_if<S::LiveState>(); live && live->target == target) {
            Result<std::string> state = proto::to_json_text(live->state, json::Layout::Compact);
            std::cout << "LiveState " << (state ? *state : "?") << std::endl;
          }
        },
        jpeg_line);
  }
  if (what == "change" && argc == 5) {
    Result<proto::BrowserChange> change = proto::from_json_text<proto::BrowserChange>(argv[4]);
    if (!change) {
      std::cerr << "voro-dev: " << change.error().text() << "\n";
      return 1;
    }
    std::optional<client::Connection> connection =
        open_and_send(proto::ClientMsg::BrowserSettings{argv[3], std::move(*change)});
    if (!connection) return 1;
    for (;;) {
      Result<std::optional<S>> got = connection->read();
      if (!got || !*got) return 1;
      if (auto* settings = (*got)->get_if<S::BrowserSettings>()) {
        Result<std::string> text = proto::to_json_text(settings->projects, json::Layout::Compact);
        std::cout << "projects " << (text ? *text : "?") << std::endl;
        return 0;
      }
      if (auto* error = (*got)->get_if<S::Error>()) {
        std::cout << "refused " << error->message << std::endl;
        return 1;
      }
    }
  }
  if (what == "settings" && argc == 3) {
    std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::BrowserSettings{});
    if (!connection) return 1;
    for (;;) {
      Result<std::optional<S>> got = connection->read();
      if (!got || !*got) return 1;
      if (auto* settings = (*got)->get_if<S::BrowserSettings>()) {
        for (const proto::ProjectBrowser& project : settings->projects) {
          Result<std::string> logins = proto::to_json_text(project.logins, json::Layout::Compact);
          std::cout << "project " << project.project.string() << " " << (logins ? *logins : "?") << "\n";
        }
        return 0;
      }
      if (auto* error = (*got)->get_if<S::Error>()) {
        std::cerr << "voro-dev: " << error->message << "\n";
        return 1;
      }
    }
  }
  return usage();
}

// The sentences of a rules file; a file inside a project's .voro folder
// names that project's pipelines.
int rules(const char* file) {
  std::string text;
  if (!read(file, text)) return 1;
  i18n::follow_settings();
  auto parsed = automation::parse_automations(text);
  if (!parsed) {
    std::cout << parsed.error().text() << "\n";
    return 1;
  }
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  std::optional<std::filesystem::path> project;
  if (folder.filename() == ".voro") project = folder.parent_path();
  for (const automation::Rule& rule : *parsed) std::cout << automation::describe_rule(rule, project) << "\n";
  return 0;
}

// ---- memory: what the learner would take from texts, commands, diffs and answers

const char* kind_name(memory::Kind kind) {
  switch (kind) {
    case memory::Kind::Fact: return "Fact";
    case memory::Kind::Decision: return "Decision";
    case memory::Kind::Preference: return "Preference";
  }
  return "Fact";
}

int memory_spot(int argc, char** argv) {
  // The flag may come before or after the text.
  const bool user = argc == 5 && (std::string_view(argv[3]) == "--user" || std::string_view(argv[4]) == "--user");
  if (argc < 4 || argc > 5 || (argc == 5 && !user)) return usage();
  const std::string_view text = argc == 5 && std::string_view(argv[3]) == "--user" ? argv[4] : argv[3];
  if (const std::optional<memory::Statement> found = memory::spot_candidate(text, user)) {
    std::cout << "sentence: " << found->sentence << "\n"
              << "strong: " << (found->strong ? kind_name(*found->strong) : "none") << "\n"
              << "text: " << found->text << "\n";
  } else {
    std::cout << "no statement\n";
  }
  for (const std::string& decision : memory::decisions_made(text)) std::cout << "decision: " << decision << "\n";
  return 0;
}

int memory_rule(int argc, char** argv) {
  if (argc < 5 || argc > 6) return usage();
  i18n::follow_settings();
  const std::optional<memory::CommandRule> rule = memory::command_rule(argv[3], argv[4], argc == 6 ? argv[5] : "");
  if (!rule) {
    std::cout << "no rule\n";
    return 0;
  }
  std::cout << rule->rule << "\n" << rule->reason << "\n";
  return 0;
}

int memory_corrections(int argc, char** argv) {
  std::string agent, later;
  if (argc != 5 || !read(argv[3], agent) || !read(argv[4], later)) return argc != 5 ? usage() : 1;
  for (const memory::Pair& pair : memory::corrections(memory::parse_diff(agent), memory::parse_diff(later))) {
    Result<std::string> line = proto::to_json_text(pair, json::Layout::Compact);
    if (line) std::cout << *line << "\n";
  }
  return 0;
}

nlohmann::ordered_json proposal_json(const memory::Proposal& p) {
  nlohmann::ordered_json out;
  out["c"] = p.excerpt + 1;
  out["k"] = kind_name(p.kind);
  out["t"] = p.text;
  out["why"] = p.why ? nlohmann::ordered_json(*p.why) : nlohmann::ordered_json(nullptr);
  out["files"] = p.files;
  out["avoid"] = p.avoid;
  out["replaces"] = p.replaces ? nlohmann::ordered_json(*p.replaces) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json proposal_json(const memory::PreferenceProposal& p) {
  nlohmann::ordered_json out;
  out["pref"] = p.pref;
  out["pairs"] = p.pairs;
  out["existing"] = p.existing ? nlohmann::ordered_json(*p.existing) : nlohmann::ordered_json(nullptr);
  out["avoid"] = p.avoid;
  out["files"] = p.files;
  return out;
}

template <class Results>
int print_results(const std::optional<Results>& results) {
  if (!results) {
    std::cout << "no answer\n";
    return 0;
  }
  std::size_t n = 0;
  for (const auto& result : *results) {
    std::cout << ++n << ": ";
    std::visit(
        [](const auto& r) {
          if constexpr (std::is_same_v<std::decay_t<decltype(r)>, memory::Refusal>) {
            std::cout << "refused: " << r.reason << "\n";
          } else {
            std::cout << proposal_json(r).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                      << "\n";
          }
        },
        result);
  }
  return 0;
}

int memory_check(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string_view kind = argv[3];
  std::string answer;
  if (!read(argv[4], answer)) return 1;
  std::vector<std::string> known;
  std::string authors = "you";
  std::size_t pairs = 1;
  for (int i = 5; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return usage();
    if (flag == "--known") known.emplace_back(argv[i + 1]);
    else if (flag == "--excerpts") authors = argv[i + 1];
    else if (flag == "--pairs") pairs = static_cast<std::size_t>(std::strtoul(argv[i + 1], nullptr, 10));
    else return usage();
  }
  if (kind == "extraction") {
    memory::ExtractionContext context;
    context.known = known;
    std::stringstream names(authors);
    for (std::string name; std::getline(names, name, ',');) {
      context.excerpts.push_back(memory::Excerpt{"", name == "you", name == "you" ? "" : name});
    }
    return print_results(memory::parse_extraction_answer(answer, context));
  }
  if (kind == "preference") return print_results(memory::parse_preference_answer(answer, {pairs, known}));
  return usage();
}

// Sends one memory request and a Ping, and prints each Memories reply as
// JSON, one a line, until the Pong; an Error is printed and fails.
int memory_request(const proto::ClientMsg& msg) {
  std::optional<client::Connection> connection = open_and_send(msg);
  if (!connection) return 1;
  if (Status sent = connection->send(proto::ClientMsg::Ping{}); !sent) {
    std::cerr << "voro-dev: " << sent.error().text() << "\n";
    return 1;
  }
  for (;;) {
    Result<std::optional<proto::ServerMsg>> got = connection->read();
    if (!got || !*got) {
      std::cerr << "voro-dev: the daemon closed the connection\n";
      return 1;
    }
    if (auto* error = (*got)->get_if<proto::ServerMsg::Error>()) {
      std::cerr << "voro-dev: " << error->message << "\n";
      return 1;
    }
    if ((*got)->is<proto::ServerMsg::Pong>()) return 0;
    if (auto* memories = (*got)->get_if<proto::ServerMsg::Memories>()) {
      Result<std::string> line = proto::to_json_text(*memories);
      std::cout << (line ? *line : line.error().text()) << std::endl;
    }
  }
}

int memory_command(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view what = argv[2];
  if (what == "spot") return memory_spot(argc, argv);
  if (what == "rule") return memory_rule(argc, argv);
  if (what == "corrections") return memory_corrections(argc, argv);
  if (what == "check") return memory_check(argc, argv);
  if (what == "list" && argc <= 4) {
    std::optional<std::filesystem::path> project;
    if (argc == 4) project = argv[3];
    return memory_request(proto::ClientMsg::ListMemories{project});
  }
  if (what == "edit" && argc == 5) {
    Result<memory::Edit> edit = proto::from_json_text<memory::Edit>(argv[4]);
    if (!edit) {
      std::cerr << "voro-dev: " << edit.error().text() << "\n";
      return 1;
    }
    return memory_request(proto::ClientMsg::EditMemory{argv[3], std::move(*edit)});
  }
  if (what == "act" && argc == 5) {
    const std::string_view act = argv[4];
    const std::optional<intel::SignalAct> chosen = act == "do"        ? std::optional(intel::SignalAct::Do)
                                                   : act == "later"   ? std::optional(intel::SignalAct::Later)
                                                   : act == "dismiss" ? std::optional(intel::SignalAct::Dismiss)
                                                                      : std::nullopt;
    if (!chosen) return usage();
    return memory_request(proto::ClientMsg::ActOnSignal{argv[3], *chosen});
  }
  if (what == "promote" && (argc == 5 || argc == 6)) {
    std::optional<central::ItemId> to;
    if (argc == 6) to = central::ItemId{argv[5]};
    using S = proto::ServerMsg;
    return central_request(proto::ClientMsg::MemoryCards{argv[3], argv[4], to},
                           [](const S& m) { return m.is<S::CentralPlanned>() || m.is<S::CentralFailed>(); },
                           std::nullopt);
  }
  return usage();
}

// Asks the detail of one predicted conflict and prints each file as JSON.
int conflict_detail(int argc, char** argv) {
  std::optional<proto::SessionId> a = session_arg(argv[2]);
  std::optional<proto::SessionId> b;
  if (argc == 4 && !(b = session_arg(argv[3]))) return 1;
  if (!a) return 1;
  constexpr std::uint64_t kReq = 1;
  std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::GetConflictDetail{kReq, *a, b});
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<proto::ServerMsg>> got = connection->read();
    if (!got || !*got) {
      std::cerr << "voro-dev: the daemon closed the connection without the detail\n";
      return 1;
    }
    if (auto* error = (*got)->get_if<proto::ServerMsg::Error>()) {
      std::cerr << "voro-dev: " << error->message << "\n";
      return 1;
    }
    auto* detail = (*got)->get_if<proto::ServerMsg::ConflictDetail>();
    if (!detail || detail->req != kReq) continue;
    if (!detail->result.ok()) {
      std::cerr << "voro-dev: " << detail->result.error() << "\n";
      return 1;
    }
    for (const intel::ConflictFile& file : detail->result.value()) {
      Result<std::string> line = proto::to_json_text(file);
      std::cout << (line ? *line : line.error().text()) << "\n";
    }
    return 0;
  }
}

// Sends `msg` as the user; with `silent` (a request answered only when it
// fails) a Ping follows, whose Pong then says that no error came.
std::optional<client::Connection> send_as_user(const proto::ClientMsg& msg, bool silent) {
  std::optional<client::Connection> connection = open_and_send(msg);
  if (!connection || !silent) return connection;
  if (Status sent = connection->send(proto::ClientMsg::Ping{}); !sent) {
    std::cerr << "voro-dev: " << sent.error().text() << "\n";
    return std::nullopt;
  }
  return connection;
}

// The daemon's next message; none, said on standard error, when it is an
// error or the daemon closed the connection.
std::optional<proto::ServerMsg> next_reply(client::Connection& connection) {
  Result<std::optional<proto::ServerMsg>> got = connection.read();
  if (!got || !*got) {
    std::cerr << "voro-dev: the daemon closed the connection\n";
    return std::nullopt;
  }
  if (auto* error = (*got)->get_if<proto::ServerMsg::Error>()) {
    std::cerr << "voro-dev: " << error->message << "\n";
    return std::nullopt;
  }
  return std::move(**got);
}

// Sends one timeline or duplicate-work request as the user and prints its
// answer; a request answered only on failure is followed by a Ping, whose
// Pong says that no error came.
int user_request(const proto::ClientMsg& msg) {
  const bool silent = msg.is<proto::ClientMsg::ActOnDuplicate>() || msg.is<proto::ClientMsg::ControlPipeline>();
  std::optional<client::Connection> connection = send_as_user(msg, silent);
  if (!connection) return 1;
  for (;;) {
    std::optional<proto::ServerMsg> reply = next_reply(*connection);
    if (!reply) return 1;
    const proto::ServerMsg& m = *reply;
    if (auto* made = m.get_if<proto::ServerMsg::Created>()) {
      std::cout << "Created " << made->id.text() << std::endl;
      return 0;
    }
    if (auto* kept = m.get_if<proto::ServerMsg::Restored>()) {
      std::cout << "Restored " << kept->id.text() << " " << kept->files << std::endl;
      return 0;
    }
    if (auto* synced = m.get_if<proto::ServerMsg::Synced>()) {
      std::cout << "Synced " << synced->base << " " << synced->commits;
      for (const std::string& file : synced->conflicts) std::cout << " " << file;
      std::cout << std::endl;
      return 0;
    }
    if (silent && m.is<proto::ServerMsg::Pong>()) return 0;
  }
}

// plugin panel REQ ID PANEL [--agent S] [--project P] and plugin command REQ
// ID CMD [--agent S] [--project P]: the answer with that request number as
// its name and JSON. plugin enable ID on|off [FOLDER...]: "Enabled" once
// the daemon took it, or its error.
int plugin_command(int argc, char** argv) {
  using C = proto::ClientMsg;
  using S = proto::ServerMsg;
  const std::string_view what = argc >= 3 ? argv[2] : "";
  if (what == "enable" && argc >= 5) {
    const std::string_view on = argv[4];
    if (on != "on" && on != "off") return usage();
    std::vector<std::filesystem::path> folders(argv + 5, argv + argc);
    std::optional<client::Connection> connection = open_and_send(C::EnablePlugin{argv[3], on == "on", folders});
    if (!connection || !connection->send(C::Ping{})) return 1;
    for (;;) {
      Result<std::optional<S>> got = connection->read();
      if (!got || !*got) return 1;
      if (auto* e = (*got)->get_if<S::Error>()) {
        std::cout << "Error " << e->message << std::endl;
        return 1;
      }
      if ((*got)->is<S::Pong>()) {
        std::cout << "Enabled" << std::endl;
        return 0;
      }
    }
  }
  if ((what != "panel" && what != "command") || argc < 6) return usage();
  char* end = nullptr;
  const std::uint64_t req = std::strtoull(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0') return usage();
  std::optional<proto::SessionId> agent;
  std::optional<std::filesystem::path> project;
  for (int i = 6; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--agent") {
      agent = named_session(argv[i + 1]);
      if (!agent) return 1;
    } else if (flag == "--project") {
      project = argv[i + 1];
    } else {
      return usage();
    }
  }
  if ((argc - 6) % 2 != 0) return usage();
  const C msg = what == "panel" ? C{C::RenderPluginPanel{req, argv[4], argv[5], agent, project}}
                                : C{C::RunPluginCommand{req, argv[4], argv[5], agent, project}};
  std::optional<client::Connection> connection = open_and_send(msg);
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    Result<std::string> line = Error("");
    if (auto* p = (*got)->get_if<S::PluginPanel>(); p && p->req == req) {
      line = proto::to_json_text(*p);
      if (line) std::cout << "PluginPanel " << *line << std::endl;
    } else if (auto* o = (*got)->get_if<S::PluginOutcome>(); o && o->req == req) {
      line = proto::to_json_text(*o);
      if (line) std::cout << "PluginOutcome " << *line << std::endl;
    } else if (auto* e = (*got)->get_if<S::Error>()) {
      std::cout << "Error " << e->message << std::endl;
      return 1;
    } else {
      continue;
    }
    return line ? 0 : 1;
  }
}

// pipeline RUN choose SESSION | retry | skip | stop | yes
int pipeline_command(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string what = argv[3];
  pipeline::Control control = pipeline::Control::Stop{};
  if (what == "choose" && argc == 5) {
    std::optional<proto::SessionId> id = session_arg(argv[4]);
    if (!id) return 1;
    control = pipeline::Control::Choose{*id};
  } else if (what == "retry" && argc == 4) {
    control = pipeline::Control::Retry{};
  } else if (what == "skip" && argc == 4) {
    control = pipeline::Control::Skip{};
  } else if (what == "yes" && argc == 4) {
    control = pipeline::Control::Yes{};
  } else if (what != "stop" || argc != 4) {
    return usage();
  }
  return user_request(proto::ClientMsg::ControlPipeline{argv[2], control});
}

int fork_command(int argc, char** argv) {
  if (argc < 4) return usage();
  std::optional<proto::SessionId> id = session_arg(argv[2]);
  std::optional<proto::AgentKind> kind = named<proto::AgentKind>(argv[3]);
  if (!id || !kind) return usage();
  proto::ClientMsg::ForkSession fork{*id, std::nullopt, {}, std::nullopt};
  fork.agent.kind = *kind;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--point") {
      fork.point = argv[i + 1];
    } else if (flag == "--prompt") {
      fork.prompt = argv[i + 1];
    } else {
      return usage();
    }
  }
  if (argc % 2 != 0) return usage();
  return user_request(fork);
}

int duplicate_command(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string_view act = argv[3];
  std::optional<intel::SignalAct> chosen;
  if (act == "do") chosen = intel::SignalAct::Do;
  if (act == "later") chosen = intel::SignalAct::Later;
  if (act == "dismiss") chosen = intel::SignalAct::Dismiss;
  if (!chosen) return usage();
  return user_request(proto::ClientMsg::ActOnDuplicate{argv[2], *chosen});
}

// Asks as the caller it is: the user from a terminal, an agent inside a
// session (its marker in the environment).
int create_operation(const char* record) {
  Result<operation::Operation> op = proto::from_json_text<operation::Operation>(record);
  if (!op) {
    std::cerr << "voro-dev: " << op.error().text() << "\n";
    return 1;
  }
  Result<client::Connection> connection = client::Connection::open(proto::ClientKind::Cli);
  if (!connection) {
    std::cerr << "voro-dev: " << connection.error().text() << "\n";
    return 1;
  }
  Result<std::string> id = connection->request<std::string>(
      proto::ClientMsg::CreateOperation{std::move(*op)}, [](proto::ServerMsg& reply) -> std::optional<std::string> {
        if (auto* r = reply.get_if<proto::ServerMsg::OperationCreated>()) return r->id;
        return std::nullopt;
      });
  if (!id) {
    std::cerr << "voro-dev: " << id.error().text() << "\n";
    return 1;
  }
  std::cout << *id << "\n";
  return 0;
}

// bench [--refresh] [--install helper|runtime]: asks for the phone bench and
// prints it; an install is answered by nothing, so a Ping follows it and its
// Pong ends the command.
int bench_command(int argc, char** argv) {
  proto::ClientMsg::Bench ask;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--refresh") {
      ask.refresh = true;
    } else if (arg == "--install" && i + 1 < argc && std::string_view(argv[i + 1]) == "helper") {
      ask.install = device::BenchInstall::Helper;
      ++i;
    } else if (arg == "--install" && i + 1 < argc && std::string_view(argv[i + 1]) == "runtime") {
      ask.install = device::BenchInstall::Runtime;
      ++i;
    } else {
      return usage();
    }
  }
  const bool silent = ask.install.has_value();
  std::optional<client::Connection> connection = send_as_user(ask, silent);
  if (!connection) return 1;
  for (;;) {
    std::optional<proto::ServerMsg> reply = next_reply(*connection);
    if (!reply) return 1;
    const proto::ServerMsg& m = *reply;
    if (auto* bench = m.get_if<proto::ServerMsg::Bench>()) {
      std::cout << "Bench " << proto::debug_text(bench->bench) << std::endl;
      if (!silent) return 0;
    }
    if (silent && m.is<proto::ServerMsg::Pong>()) return 0;
  }
}

// The action a device button command names; none when it reads as none.
std::optional<device::DeviceAction> device_action(int argc, char** argv) {
  using A = device::DeviceAction;
  const std::string_view what = argc > 3 ? argv[3] : "";
  const std::string_view arg = argc > 4 ? argv[4] : "";
  auto on_off = [&](bool& value) {
    value = arg == "on";
    return argc == 5 && (arg == "on" || arg == "off");
  };
  if (what == "turn-on" && (argc == 5 || argc == 6) && (arg == "ios" || arg == "android")) {
    A::TurnOn on{arg == "ios" ? device::Platform::Ios : device::Platform::Android, std::nullopt};
    if (argc == 6) on.model = argv[5];
    return A{on};
  }
  if (argc == 4 && what == "turn-off") return A{A::TurnOff{}};
  if (argc == 4 && what == "relaunch") return A{A::Relaunch{}};
  if (argc == 4 && what == "erase") return A{A::EraseAppData{}};
  if (argc == 4 && what == "show") return A{A::ShowOnMac{}};
  if (argc == 4 && what == "screenshot") return A{A::Screenshot{}};
  A::Appearance look;
  if (what == "dark" && on_off(look.dark)) return A{look};
  A::TextSize size;
  if (what == "large-text" && on_off(size.large)) return A{size};
  if (what == "logs" && (argc == 5 || (argc == 6 && std::string_view(argv[5]) == "--errors")) &&
      (arg == "build" || arg == "app")) {
    return A{A::Logs{arg == "build", argc == 6}};
  }
  return std::nullopt;
}

// Follows the agent's device screen and prints each state and frame (its
// number, size and the first hex digits of its digest); each frame is
// acknowledged once printed (not with --no-ack).
int follow_device(int argc, char** argv) {
  using S = proto::ServerMsg;
  if (argc > 8 || (argc == 8 && std::string_view(argv[7]) != "--no-ack")) return usage();
  std::optional<proto::SessionId> id = named_session(argv[4]);
  if (!id) return 1;
  unsigned width = 0, height = 0;
  if (std::sscanf(argv[5], "%u", &width) != 1 || std::sscanf(argv[6], "%u", &height) != 1 || width > 65535 ||
      height > 65535)
    return usage();
  const proto::LiveTarget target = proto::LiveTarget::Device{*id};
  return follow_live(
      target, width, height, argc == 7,
      [&](const S& m) {
        if (auto* state = m.get_if<S::DeviceState>(); state && state->agent == *id) {
          Result<std::string> text = proto::to_json_text(state->state, json::Layout::Compact);
          std::cout << "DeviceState " << (text ? *text : "?") << std::endl;
        }
      },
      [](const S::LiveFrame& frame) {
        return digest::sha256_hex(std::string(frame.jpeg.begin(), frame.jpeg.end())).substr(0, 12);
      });
}

int device_command(int argc, char** argv) {
  using S = proto::ServerMsg;
  if (argc == 3 && std::string_view(argv[2]) == "watch") {
    std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::Ping{}, proto::ClientKind::App);
    if (!connection) return 1;
    for (;;) {
      Result<std::optional<S>> got = connection->read();
      if (!got || !*got) return got ? 0 : 1;
      if ((*got)->is<S::Pong>()) std::cout << "Watching" << std::endl;
      if (auto* state = (*got)->get_if<S::DeviceState>()) {
        Result<std::string> text = proto::to_json_text(state->state, json::Layout::Compact);
        std::cout << "DeviceState " << state->agent.text() << " " << (text ? *text : "?") << std::endl;
      }
    }
  }
  if (argc < 4) return usage();
  std::optional<proto::SessionId> id = named_session(argv[2]);
  if (!id) return 1;
  std::optional<device::DeviceAction> action = device_action(argc, argv);
  if (!action) return usage();
  constexpr std::uint64_t kReq = 7;
  std::optional<client::Connection> connection = send_as_user(proto::ClientMsg::DeviceCall{kReq, *id, *action}, false);
  if (!connection) return 1;
  for (;;) {
    std::optional<S> reply = next_reply(*connection);
    if (!reply) return 1;
    auto* result = reply->get_if<S::DeviceResult>();
    if (!result || result->req != kReq) continue;
    if (!result->result.ok()) {
      std::cout << "Error(" << proto::debug_text(result->result.error()) << ")" << std::endl;
      return 1;
    }
    if (auto* shot = result->result.value().get_if<proto::BrowserOutput::Shot>()) {
      std::cout << "Shot(" << proto::debug_text(shot->text) << ", " << shot->path << ", " << shot->width << "x"
                << shot->height << ", " << shot->jpeg.size() << " bytes)" << std::endl;
      return 0;
    }
    std::cout << proto::debug_text(result->result.value()) << std::endl;
    return 0;
  }
}

// live follow browser|duel SESSION W H [--no-ack]: follows an agent's page or
// one duel screen at most W x H as the user's app does, printing its states
// ("LiveState " and its JSON) and each frame; each frame is acknowledged
// once printed (not with --no-ack).
int follow_page_or_duel(int argc, char** argv) {
  using S = proto::ServerMsg;
  if (argc > 8 || (argc == 8 && std::string_view(argv[7]) != "--no-ack")) return usage();
  std::optional<proto::SessionId> id = named_session(argv[4]);
  if (!id) return 1;
  unsigned width = 0, height = 0;
  if (std::sscanf(argv[5], "%u", &width) != 1 || std::sscanf(argv[6], "%u", &height) != 1 || width > 65535 ||
      height > 65535)
    return usage();
  const proto::LiveTarget target = std::string_view(argv[3]) == "duel" ? proto::LiveTarget(proto::LiveTarget::Duel{*id})
                                                                       : proto::LiveTarget(proto::LiveTarget::Browser{*id});
  return follow_live(
      target, width, height, argc == 7,
      [&](const S& m) {
        if (auto* live = m.get_if<S::LiveState>(); live && live->target == target) {
          Result<std::string> state = proto::to_json_text(live->state, json::Layout::Compact);
          std::cout << "LiveState " << (state ? *state : "?") << std::endl;
        }
      },
      jpeg_line);
}

// live input duel SESSION INPUT: one LiveInput (its JSON form) on a duel screen.
int duel_input(char** argv) {
  std::optional<proto::SessionId> id = named_session(argv[4]);
  if (!id) return 1;
  Result<proto::LiveInput> input = proto::from_json_text<proto::LiveInput>(argv[5]);
  if (!input) {
    std::cerr << "voro-dev: " << input.error().text() << "\n";
    return 1;
  }
  return send_live_input(proto::LiveTarget::Duel{*id}, {std::move(*input)});
}

// ---- Pointing at an agent's page (point, send-point) ----

// point SESSION AREA: one PointAt as the user's app, AREA the JSON form of
// the area ({"Point":{"x":10,"y":20}}); prints one line per chip, "Chip "
// and its JSON (the picture as its byte count), or "error: " and the text.
int point_command(int argc, char** argv) {
  using S = proto::ServerMsg;
  if (argc != 4) return usage();
  std::optional<proto::SessionId> id = named_session(argv[2]);
  if (!id) return 1;
  Result<point::Area> area = proto::from_json_text<point::Area>(argv[3]);
  if (!area) {
    std::cerr << "voro-dev: " << area.error().text() << "\n";
    return 1;
  }
  std::optional<client::Connection> connection =
      open_and_send(proto::ClientMsg::PointAt{7, *id, std::move(*area)}, proto::ClientKind::App);
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    auto* pointed = (*got)->get_if<S::Pointed>();
    if (!pointed || pointed->req != 7) continue;
    if (!pointed->result.ok()) {
      std::cout << "error: " << pointed->result.error() << std::endl;
      return 0;
    }
    for (const point::Chip& chip : pointed->result.value()) {
      nlohmann::json line{{"id", chip.id}, {"label", chip.label}, {"width", chip.width}, {"height", chip.height},
                          {"jpeg", chip.jpeg.size()}};
      line["component"] = chip.component ? nlohmann::json(*chip.component) : nlohmann::json();
      line["place"] = chip.place ? nlohmann::json(*chip.place) : nlohmann::json();
      line["jfif"] = chip.jpeg.size() > 2 && chip.jpeg[0] == 0xFF && chip.jpeg[1] == 0xD8;
      std::cout << "Chip " << line.dump() << std::endl;
    }
    return 0;
  }
}

// send-point SESSION IDS TEXT [--to S]: one SendPoint as the user's app, IDS
// the chip ids joined with ","; prints "Sent AGENT FILE" ("-" without a
// file) or "error: " and the text.
int send_point_command(int argc, char** argv) {
  using S = proto::ServerMsg;
  if (argc != 5 && !(argc == 7 && std::string_view(argv[5]) == "--to")) return usage();
  std::optional<proto::SessionId> id = named_session(argv[2]);
  if (!id) return 1;
  std::vector<std::uint64_t> ids;
  for (std::string_view rest = argv[3]; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    ids.push_back(std::strtoull(std::string(rest.substr(0, comma)).c_str(), nullptr, 10));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  std::optional<proto::SessionId> to;
  if (argc == 7) {
    to = named_session(argv[6]);
    if (!to) return 1;
  }
  std::optional<client::Connection> connection =
      open_and_send(proto::ClientMsg::SendPoint{8, *id, std::move(ids), argv[4], to}, proto::ClientKind::App);
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    auto* sent = (*got)->get_if<S::PointSent>();
    if (!sent || sent->req != 8) continue;
    if (!sent->result.ok()) {
      std::cout << "error: " << sent->result.error() << std::endl;
      return 0;
    }
    const point::Route& route = sent->result.value();
    std::cout << "Sent " << route.agent.text() << " " << route.file.value_or("-") << std::endl;
    return 0;
  }
}

// `cloud-link`: the handoff link that opens the cloud web app signed in.
int cloud_link() {
  test_support::become_terminal_user();
  Result<client::Connection> connection = client::Connection::open(proto::ClientKind::Cli);
  if (!connection) {
    std::cerr << "voro-dev: " << connection.error().text() << "\n";
    return 1;
  }
  Result<proto::Outcome<std::string>> link = connection->request<proto::Outcome<std::string>>(
      proto::ClientMsg::GetCloudHandoff{}, [](proto::ServerMsg& reply) -> std::optional<proto::Outcome<std::string>> {
        if (auto* r = reply.get_if<proto::ServerMsg::CloudLink>()) return std::move(r->result);
        return std::nullopt;
      });
  if (!link) {
    std::cerr << "voro-dev: " << link.error().text() << "\n";
    return 1;
  }
  if (!link->ok()) {
    std::cerr << "voro-dev: " << link->error() << "\n";
    return 1;
  }
  std::cout << link->value() << "\n";
  return 0;
}

// `account-machines`: the account's machine directory as this daemon holds
// it, then the join view that follows it, one JSON line each.
// `rename-machine [--machine NAME] NAME`: the fleet the rename answers, one
// JSON line, or the daemon's error.
int account_machines(const proto::ClientMsg& msg, bool rename) {
  test_support::become_terminal_user();
  Result<client::Connection> connection = client::Connection::open(proto::ClientKind::Cli);
  if (!connection) {
    std::cerr << "voro-dev: " << connection.error().text() << "\n";
    return 1;
  }
  Status done = connection->request_until(msg, [&](proto::ServerMsg& reply) {
    const bool wanted = rename ? reply.is<proto::ServerMsg::Machines>()
                               : reply.is<proto::ServerMsg::AccountMachines>() || reply.is<proto::ServerMsg::FleetJoin>();
    if (!wanted) return false;
    Result<std::string> line = proto::to_json_text(reply);
    std::cout << (line ? *line : line.error().text()) << std::endl;
    return rename || reply.is<proto::ServerMsg::FleetJoin>();
  });
  if (!done) {
    std::cerr << "voro-dev: " << done.error().text() << "\n";
    return 1;
  }
  return 0;
}

// `approvals`: the table of other devices' requests to join the account, one
// JSON line. `claim ID`, `answer ID yes|no`, `join [--cancel]`: the request
// answers nothing; the first broadcast it leads to (ClientApprovals, or
// FleetJoin or Error) is printed as one JSON line.
int client_approvals(const proto::ClientMsg& msg, bool joining) {
  test_support::become_terminal_user();
  Result<client::Connection> connection = client::Connection::open(proto::ClientKind::Cli);
  if (!connection) {
    std::cerr << "voro-dev: " << connection.error().text() << "\n";
    return 1;
  }
  Status done = connection->request_until(msg, [&](proto::ServerMsg& reply) {
    const bool wanted = joining ? reply.is<proto::ServerMsg::FleetJoin>() || reply.is<proto::ServerMsg::Error>()
                                : reply.is<proto::ServerMsg::ClientApprovals>();
    if (!wanted) return false;
    Result<std::string> line = proto::to_json_text(reply);
    std::cout << (line ? *line : line.error().text()) << std::endl;
    return true;
  });
  if (!done) {
    std::cerr << "voro-dev: " << done.error().text() << "\n";
    return 1;
  }
  return 0;
}

// `fake-cloud --port P`: the fake Voro Cloud on 127.0.0.1:P (0: any port)
// until SIGINT or SIGTERM; its address is the first line of output.
int fake_cloud(int argc, char** argv) {
  int port = 0;
  if (argc == 4 && std::string_view(argv[2]) == "--port") port = std::atoi(argv[3]);
  else if (argc != 2) return usage();
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  test_support::FakeCloud cloud(port);
  std::cout << cloud.base() << std::endl;
  int got = 0;
  sigwait(&stop, &got);
  return 0;
}

// The request of an http-call or save-request argument: {"method", "url",
// "headers" (an object, or [name, value] pairs), "body" (text)}.
std::optional<http::HttpRequest> http_request_arg(const char* text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("url") || !j["url"].is_string()) {
    std::cerr << "voro-dev: expected {\"url\": …} as the request\n";
    return std::nullopt;
  }
  http::HttpRequest request;
  request.url = j["url"].get<std::string>();
  request.method = j.value("method", std::string("GET"));
  if (auto h = j.find("headers"); h != j.end()) {
    if (h->is_object()) {
      for (const auto& [name, value] : h->items()) {
        if (value.is_string()) request.headers.emplace_back(name, value.get<std::string>());
      }
    } else if (h->is_array()) {
      for (const auto& pair : *h) {
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
          request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
      }
    }
  }
  if (auto b = j.find("body"); b != j.end() && b->is_string()) request.body = b->get<std::string>();
  return request;
}

// http-call SESSION JSON: one HttpCall as the user; the call record printed
// as one JSON line, or the refusal on standard error (exit 1).
int http_call_command(const char* session, const char* json_text) {
  using S = proto::ServerMsg;
  std::optional<http::HttpRequest> request = http_request_arg(json_text);
  if (!request) return 2;
  std::optional<proto::SessionId> id = named_session(session);
  if (!id) return 1;
  std::optional<client::Connection> connection = open_and_send(proto::ClientMsg::HttpCall{7, *id, *request});
  if (!connection) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    if (auto* e = (*got)->get_if<S::Error>()) {
      std::cerr << "voro-dev: " << e->message << "\n";
      return 1;
    }
    auto* result = (*got)->get_if<S::HttpResult>();
    if (!result || result->req != 7) continue;
    if (!result->result.ok()) {
      std::cerr << "voro-dev: " << result->result.error() << "\n";
      return 1;
    }
    Result<std::string> line = proto::to_json_text(result->result.value());
    if (!line) return 1;
    std::cout << *line << "\n";
    return 0;
  }
}

// save-request PROJECT NAME JSON: one SaveHttpRequest as the user. A save
// has no answer; a Ping after it tells that it was handled.
int save_request_command(const char* project, const char* name, const char* json_text) {
  using S = proto::ServerMsg;
  std::optional<http::HttpRequest> request = http_request_arg(json_text);
  if (!request) return 2;
  std::optional<client::Connection> connection =
      open_and_send(proto::ClientMsg::SaveHttpRequest{project, name, *request});
  if (!connection) return 1;
  if (Status sent = connection->send(proto::ClientMsg::Ping{}); !sent) return 1;
  for (;;) {
    Result<std::optional<S>> got = connection->read();
    if (!got || !*got) return 1;
    if (auto* e = (*got)->get_if<S::Error>()) {
      std::cerr << "voro-dev: " << e->message << "\n";
      return 1;
    }
    if ((*got)->is<S::Pong>()) return 0;
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  // `phone` hosts the daemon here, whose sessions' terminal holders run
  // as this program: they go straight to their work.
  if (argc == 2 && command == "pty-hold") return pty_hold::main(0, nullptr);
  if (command == "phone") return phone_dev::phone_command(argc, argv);
  if (command == "fake-cloud") return fake_cloud(argc, argv);
  if (command == "cloud-link" && argc == 2) return cloud_link();
  if (command == "account-machines" && argc == 2) {
    return account_machines(proto::ClientMsg::ListAccountMachines{}, false);
  }
  if (command == "rename-machine" && (argc == 3 || (argc == 5 && std::string_view(argv[2]) == "--machine"))) {
    std::optional<std::string> machine;
    if (argc == 5) machine = argv[3];
    return account_machines(proto::ClientMsg::RenameAccountMachine{machine, argv[argc - 1]}, true);
  }
  // `machine-by-key NAME KEY`: adds a machine known only by its network
  // key (FleetOp139); the fleet it answers, as one JSON line.
  if (command == "machine-by-key" && argc == 4) {
    return account_machines(proto::ClientMsg::FleetOp139{argv[2], argv[3]}, true);
  }
  if (command == "approvals" && argc == 2) return client_approvals(proto::ClientMsg::ListClientApprovals{}, false);
  if (command == "claim" && argc == 3) return client_approvals(proto::ClientMsg::ClaimClientApproval{argv[2]}, false);
  if (command == "answer" && argc == 4 && (std::string_view(argv[3]) == "yes" || std::string_view(argv[3]) == "no")) {
    return client_approvals(proto::ClientMsg::AnswerClientApproval{argv[2], std::string_view(argv[3]) == "yes"}, false);
  }
  if (command == "join" && (argc == 2 || (argc == 3 && std::string_view(argv[2]) == "--cancel"))) {
    return client_approvals(proto::ClientMsg::JoinAccountFleet{argc == 3}, true);
  }
  std::string a, b, c;
  if (command == "secrets" && argc == 3) {
    if (!read(argv[2], a)) return 1;
    for (const auto& s : secret::find_secrets(a)) {
      std::cout << s.start << " " << s.end << " " << a.substr(s.start, s.end - s.start) << "\n";
    }
    return 0;
  }
  if (command == "spans" && argc == 3) {
    if (!read(argv[2], a)) return 1;
    const std::pair<const char*, std::vector<secret::Span>> finders[] = {
        {"secrets", secret::find_secrets(a)}, {"prose", secret::find_prose_secrets(a)}, {"word", secret::find_word_secrets(a)}};
    for (const auto& [name, spans] : finders) {
      for (const auto& s : spans) {
        std::cout << name << " " << s.start << " " << s.end << " " << a.substr(s.start, s.end - s.start) << "\n";
      }
    }
    return 0;
  }
  if (command == "mask" && argc == 4) {
    central::Format format;
    if (!format_of(argv[2], format) || !read(argv[3], a)) return 1;
    const auto [masked, hits] = secret::mask(a, format);
    std::cout << masked;
    for (const auto& hit : hits) {
      std::cerr << "slot " << place(hit.ptr) << " " << (hit.class_ == central::SecretClass::Key ? "Key" : "Value")
                << " " << hit.hint << "\n";
    }
    return 0;
  }
  if (command == "putback" && argc == 5) {
    central::Format format;
    if (!format_of(argv[2], format) || !read(argv[3], a) || !read(argv[4], b)) return 1;
    auto restored = secret::put_back(b, a, format);
    if (!restored) {
      std::cerr << "voro-dev: " << restored.error().text() << "\n";
      return 1;
    }
    std::cout << *restored;
    return 0;
  }
  if (command == "diff" && argc == 4) {
    if (!read(argv[2], a) || !read(argv[3], b)) return 1;
    const text::TextDiff diff = text::unified_diff(a, b, 400);
    std::cout << diff.text;
    std::cerr << "+" << diff.added << " -" << diff.removed << "\n";
    return 0;
  }
  if (command == "limit-hit" && argc == 3) {
    // The time a screen's usage-limit message names: milliseconds and the local clock.
    const std::uint64_t now = times::now_ms();
    const std::optional<std::uint64_t> at = limits::hit_reset_at(argv[2], now);
    if (!at) {
      std::puts("none");
      return 1;
    }
    std::printf("%llu %s\n", static_cast<unsigned long long>(*at), times::clock(*at).c_str());
    return 0;
  }
  if (command == "check") return check(argc, argv);
  if (command == "rules" && argc == 3) return rules(argv[2]);
  if (command == "mcp-add" && argc == 3) {
    Result<proto::McpServer> record = proto::from_json_text<proto::McpServer>(argv[2]);
    if (!record) {
      std::cerr << "voro-dev: " << record.error().text() << "\n";
      return 1;
    }
    return server_request(proto::ClientMsg::AddMcpServer{std::move(*record)});
  }
  if (command == "mcp-remove" && argc == 3) return server_request(proto::ClientMsg::RemoveMcpServer{argv[2]});
  if (command == "mcp-servers" && argc == 2) return server_request(proto::ClientMsg::ListMcpServers{});
  if (command == "chat" && argc == 3) {
    std::optional<proto::SessionId> id = session_arg(argv[2]);
    return id ? watch_chat(proto::ClientMsg::GetChat{*id, true}) : 1;
  }
  if (command == "subagent" && argc == 4) {
    std::optional<proto::SessionId> id = session_arg(argv[2]);
    return id ? watch_chat(proto::ClientMsg::FollowSubagent{*id, argv[3], true}) : 1;
  }
  if (command == "central") return central_command(argc, argv);
  if (command == "clis" && (argc == 2 || (argc == 3 && std::string_view(argv[2]) == "--refresh"))) {
    return clis_command(argc == 3);
  }
  if (command == "cli-action" && argc == 3) return cli_action_command(argv[2]);
  if (command == "browser") return browser_command(argc, argv);
  if (command == "store") return store_command(argc, argv);
  if (command == "plugin") return plugin_command(argc, argv);
  if (command == "live-input") return live_input_command(argc, argv);
  // browser-states SESSION: the app's request for the states of the agent's page.
  if (command == "browser-states" && argc == 3) {
    std::optional<proto::SessionId> id = named_session(argv[2]);
    if (!id) return 1;
    return send_live_input(proto::LiveTarget::Browser{*id}, {proto::LiveInput{proto::LiveInput::CaptureStates{}}});
  }
  if (command == "watch-window") return watch_window(argc, argv);
  if (command == "browser-call" && (argc == 4 || argc == 5)) return browser_call_command(argc, argv);
  if (command == "service" && argc >= 3) return service_command(argc, argv);
  if (command == "services" && argc >= 3 && std::string_view(argv[2]) == "follow") return services_follow(argc, argv);
  if (command == "debug") return debug_command(argc, argv);
  if (command == "window") return window_command(argc, argv);
  if (command == "http-call" && argc == 4) return http_call_command(argv[2], argv[3]);
  if (command == "save-request" && argc == 5) return save_request_command(argv[2], argv[3], argv[4]);
  if (command == "debug-watch" && argc == 2) return debug_watch();
  if (command == "memory") return memory_command(argc, argv);
  if (command == "conflict-detail" && (argc == 3 || argc == 4)) return conflict_detail(argc, argv);
  if (command == "fork") return fork_command(argc, argv);
  if (command == "keep" && argc == 3) {
    std::optional<proto::SessionId> id = session_arg(argv[2]);
    return id ? user_request(proto::ClientMsg::KeepLine{*id}) : 1;
  }
  if (command == "duplicate") return duplicate_command(argc, argv);
  if (command == "operation-create" && argc == 3) return create_operation(argv[2]);
  if (command == "pipeline") return pipeline_command(argc, argv);
  if (command == "bench") return bench_command(argc, argv);
  if (command == "device") return device_command(argc, argv);
  if (command == "live" && argc >= 7 && std::string_view(argv[2]) == "follow" && std::string_view(argv[3]) == "device")
    return follow_device(argc, argv);
  if (command == "point") return point_command(argc, argv);
  if (command == "live" && argc >= 7 && std::string_view(argv[2]) == "follow" &&
      (std::string_view(argv[3]) == "browser" || std::string_view(argv[3]) == "duel"))
    return follow_page_or_duel(argc, argv);
  if (command == "live" && argc == 6 && std::string_view(argv[2]) == "input" && std::string_view(argv[3]) == "duel")
    return duel_input(argv);
  if (command == "send-point") return send_point_command(argc, argv);
  if (command == "usage-days" && argc == 3) return usage_days(argv[2]);
  if (command == "sync" && argc == 3) {
    std::optional<proto::SessionId> id = session_arg(argv[2]);
    return id ? user_request(proto::ClientMsg::SyncSession{*id}) : 1;
  }
  return usage();
}
