/*
 * Scaffolds, installs and removes plug-ins from the terminal. Installing goes from plugin_add to
 * plugin_review, where the daemon inspects the folder, then to plugin_install, which shows that
 * review, asks, collects the settings and sends the review's id and digest back over the same
 * connection. Removing asks first and then waits for the daemon's progress on that one item.
 * Scaffolding needs no daemon: plugin_new fills text templates and writes them as new files.
 * Questions and answers share std::cout and std::cin, so prompts are flushed before each read.
 */
#include "cli/plugin.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include "cli/exchange.h"
#include "core/i18n.h"
#include "core/market/consent.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/openrouter/agents.h"
#include "core/plugin/wit.h"
#include "core/slug.h"
#include "core/utf8.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// Counted in bytes and applied before trailing hyphens are dropped, so an identifier can come out
// shorter.
constexpr std::size_t kIdentifierMax = 20;

// NAME goes into the manifest as typed, but a quote or a line break in it
// must not end its string (or start a key): every string is escaped.
std::string toml_string(std::string_view text) { return openrouter::toml_escape(text); }

// `crate` is expected with underscores already in place of hyphens, as plugin_new prepares it. The
// cdylib type is what makes cargo produce a loadable WebAssembly file instead of a Rust library.
std::string cargo_toml(std::string_view crate) {
  return "[package]\n"
         "name = " + toml_string(crate) + "\n"
         "version = \"0.1.0\"\n"
         "edition = \"2024\"\n"
         "publish = false\n"
         "\n"
         "[lib]\n"
         "crate-type = [\"cdylib\"]\n"
         "\n"
         "[dependencies]\n"
         "wit-bindgen = \"0.62.0\"\n"
         "\n"
         "[profile.release]\n"
         "opt-level = \"s\"\n"
         "strip = true\n"
         "lto = true\n"
         "\n"
         "# Its own workspace, even inside another one.\n"
         "[workspace]\n";
}

// The names here must agree with the Rust sample in kLibRs: it answers the tool "turns" and the
// command "reset", and counts on the event "turn_done". The panel id "summary" is also in the test
// command plugin_new prints. The network and secrets lines are TOML comments, so the sample starts
// out asking for neither.
std::string manifest_toml(std::string_view id, std::string_view name) {
  return "id = " + toml_string(id) + "\n"
         "name = " + toml_string(name) + "\n"
         "version = \"0.1.0\"\n"
         "publisher = \"com.example.put-your-publisher-id-here\"\n"
         "description = \"What it does, in one sentence.\"\n"
         "api = \"0.1\"\n"
         "events = [\"turn_done\"]\n"
         "\n"
         "[permissions]\n"
         "# network = [\"api.example.com\"]\n"
         "# secrets = [{ name = \"TOKEN\", label = \"Example token\", hosts = [\"api.example.com\"] }]\n"
         "fleet = false\n"
         "notify = false\n"
         "\n"
         "[[tools]]\n"
         "name = \"turns\"\n"
         "description = \"How many turns the agents finished since the plugin was installed\"\n"
         "read_only = true\n"
         "\n"
         "[[commands]]\n"
         "id = \"reset\"\n"
         "title = \"Reset the count\"\n"
         "keywords = [\"reset\"]\n"
         "\n"
         "[[panels]]\n"
         "id = \"summary\"\n"
         "title = " + toml_string(name) + "\n"
         "place = \"inspector\"\n"
         "refresh_on = [\"turn_done\"]\n";
}

// "{name}" in the first line is filled in by lib_rs; the other braces are Rust's own and must stay
// as they are. The count is stored as text, and a missing or unreadable one reads as 0. With "3"
// stored, a turn_done event listing two agents stores "5".
constexpr std::string_view kLibRs = R"rust(//! {name}: a Voro plug-in.

wit_bindgen::generate!({
    path: "wit",
    world: "plugin",
});

use voro::plugin::host;
use voro::plugin::types::{Card, Context, Event, Outcome, Tone, View};

/// Where the count of finished turns is kept, as decimal text.
const KEY: &str = "turns";

struct Plugin;

fn count() -> u64 {
    host::kv_get(KEY)
        .and_then(|bytes| String::from_utf8(bytes).ok())
        .and_then(|text| text.parse().ok())
        .unwrap_or(0)
}

fn label(n: u64) -> String {
    if n == 1 {
        "1 turn".to_string()
    } else {
        format!("{} turns", n)
    }
}

impl Guest for Plugin {
    fn call_tool(name: String, _input: String) -> Result<String, String> {
        match name.as_str() {
            "turns" => Ok(format!("{} finished.", label(count()))),
            _ => Err(format!("Unknown tool: {}", name)),
        }
    }

    fn on_event(e: Event) {
        if e.topic == "turn_done" {
            let total = count() + e.agents.len() as u64;
            let _ = host::kv_set(KEY, Some(total.to_string().as_bytes()));
        }
    }

    fn run_command(id: String, _ctx: Context) -> Outcome {
        match id.as_str() {
            "reset" => {
                let _ = host::kv_set(KEY, None);
                Outcome::Toast("Count reset.".to_string())
            }
            _ => Outcome::Done,
        }
    }

    fn render_panel(_id: String, ctx: Context) -> View {
        match ctx.agent {
            None => View::Empty,
            Some(agent) => View::Card(Card {
                title: label(count()),
                subtitle: Some(format!("Seen in {}", agent.name)),
                fields: Vec::new(),
                tone: Tone::Neutral,
                url: None,
            }),
        }
    }
}

export!(Plugin);
)rust";

std::string lib_rs(std::string_view name) {
  // A line break in NAME would end the comment and put the rest into code.
  std::string one_line(name);
  // Each character is replaced on its own, so a "\r\n" becomes two spaces.
  for (char& c : one_line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::string text(kLibRs);
  // Replaces the first marker only, 6 being its length, and a name that itself contains "{name}"
  // is not expanded again. The marker must stay in kLibRs: without it find returns npos and
  // replace throws.
  text.replace(text.find("{name}"), 6, one_line);
  return text;
}

// One sample agent shared by the three fixtures, so the event, the fleet and the single agent
// describe the same one.
constexpr std::string_view kAgent =
    R"({ "id": "agent-1", "name": "Login OAuth", "cli": "claude", "status": "idle", "project": "/Users/you/project", "branch": "login-oauth" })";

std::string fleet_json() { return "[" + std::string(kAgent) + "]\n"; }

// The event lists a single agent, so the sample's on_event adds 1 to its count when given this
// fixture.
std::string turn_done_json() {
  return R"({ "topic": "turn_done", "at": 1760000000000, "project": "/Users/you/project", "agents": [)" +
         std::string(kAgent) + R"(], "detail": null })" + "\n";
}

// Creates the missing parent folders, then the file, and refuses to replace anything already
// there. A failed write leaves the part written so far on disk.
Status write_new_file(const fs::path& path, std::string_view content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Error(path.parent_path().string() + ": " + ec.message());
  // O_EXCL makes creation fail if the name exists, a link included, so the check and the creation
  // are one step.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno_error(path.string(), errno);
  for (std::size_t done = 0; done < content.size();) {
    // write may take fewer bytes than offered: if 60 of 100 go through, the next round offers the
    // remaining 40 from offset 60.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // Interrupted by a signal before anything was written: the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return errno_error(path.string(), err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return errno_error(path.string(), errno);
  return {};
}

// Stream errors stick, so this also catches a failure in output printed earlier, not just in the
// flush.
Status flushed() {
  std::cout.flush();
  if (!std::cout) return Error(tr("could not write to the terminal"));
  return {};
}

// One line of standard input; none at its end.
Result<std::optional<std::string>> read_line() {
  std::string line;
  // A last line without a line break still counts as a line; only the read after it finds the end.
  if (std::getline(std::cin, line)) return std::optional<std::string>(std::move(line));
  if (std::cin.bad()) return Error(tr("could not read the answer"));
  // Clears the end-of-file state, so a later question can try to read again instead of failing at
  // once.
  std::cin.clear();
  return std::optional<std::string>();
}

// One line read after `prompt` with the terminal's echo off (when standard
// input is one), the settings put back whatever the read gave. The echo goes
// off before the prompt shows, so nothing typed as soon as it appears is
// echoed.
Result<std::optional<std::string>> read_hidden(const std::string& prompt) {
  termios saved{};
  // Fails when standard input is a pipe or a file; the settings are then left alone and the line
  // is read as it comes.
  const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    // Only the echo goes; line editing, such as backspace, keeps working.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    (void)::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::cout << prompt;
  Status shown = flushed();
  // If the prompt could not be shown nothing is read, but control still passes through the restore
  // below.
  Result<std::optional<std::string>> line = shown ? read_line() : Result<std::optional<std::string>>(std::move(shown).error());
  if (terminal) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  // The Enter that ended the answer was not echoed, so the cursor has to be moved to a new line
  // here.
  std::cout << "\n";
  return line;
}

// Label "Token" with hint "from your account" gives "Token (from your account)" when required and
// "Token (from your account; optional)" when not. Only the forms containing the word "optional" go
// through translation.
std::string prompt_of(const market::Input& input) {
  if (input.hint && input.required) return input.label + " (" + *input.hint + ")";
  if (input.hint) return tr("%{label} (%{hint}; optional)", {{"label", input.label}, {"hint", *input.hint}});
  if (input.required) return input.label;
  return tr("%{label} (optional)", {{"label", input.label}});
}

// Only picks the wording of a refusal in plugin_review; it grants or blocks nothing itself.
bool in_agent_session() {
  const char* id = std::getenv("VORO_SESSION_ID");
  return id != nullptr && utf8::valid(id);
}

}  // namespace

// Failure has two layers: the Result says whether an answer came at all, the Outcome inside
// whether the daemon accepted the folder. Only a refusal is reworded for agents; a connection
// error is passed on unchanged.
Result<plugin::Review> plugin_review(client::Connection& connection, const fs::path& folder, bool dev,
                                     std::string_view verb) {
  Result<proto::Outcome<plugin::Review>> answer = connection.request<proto::Outcome<plugin::Review>>(
      proto::ClientMsg::ReviewPlugin{folder, dev},
      [](proto::ServerMsg& reply) -> std::optional<proto::Outcome<plugin::Review>> {
        if (auto* r = reply.get_if<proto::ServerMsg::PluginReview>()) return std::move(r->review);
        return std::nullopt;
      });
  if (!answer) return std::move(answer).error();
  if (answer->ok()) return answer->value();
  if (in_agent_session()) {
    return Error(tr("only you can install plugins, not an agent. Run it in a terminal: voro plugin %{verb} %{folder}",
                    {{"verb", std::string(verb)}, {"folder", folder.string()}}));
  }
  return Error(answer->error());
}

Result<bool> confirm(std::string_view question) {
  // Consent has to come from a terminal, so a "y" piped in does not count: the call fails before
  // reading it.
  if (::isatty(STDIN_FILENO) != 1) return Error(tr("answer in a terminal: %{question}", {{"question", std::string(question)}}));
  std::cout << question << " [y/N] ";
  VORO_TRY_STATUS(flushed());
  Result<std::optional<std::string>> line = read_line();
  if (!line) return std::move(line).error();
  if (!*line) return false;
  std::string answer(proto::trim(**line));
  // tolower is undefined for negative values, and a char above 127 may be negative, hence the
  // cast. " YES " passes as "yes"; "yep" does not.
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

// Returns false only when the user declines, before any install request is sent. With `ask` false
// the review and the question are skipped, but the inputs are still read.
Result<bool> plugin_install(client::Connection& connection, const plugin::Review& review, bool ask) {
  // `from` is set when the review is of an update; it only changes the wording below.
  const bool update = review.from.has_value();
  if (ask) {
    std::cout << (update ? tr("Update %{name} to %{version}?", {{"name", review.name}, {"version", review.version}})
                         : tr("Install %{name} %{version}?", {{"name", review.name}, {"version", review.version}}))
              << "\n";
    // Shortened for display; the install request carries the whole digest.
    std::cout << review.publisher << " · " << review.digest.substr(0, 19) << "\n";
    if (!review.permissions.empty()) {
      std::cout << (update ? tr("Now %{name} will be able to:", {{"name", review.name}})
                           : tr("What %{name} will be able to:", {{"name", review.name}}))
                << "\n";
      for (const market::Permission& p : review.permissions) std::cout << "  • " << p.describe() << "\n";
    }
    if (std::optional<std::string> note = market::sandbox_note(review.permissions)) std::cout << "  " << *note << "\n";
    VORO_TRY_STATUS(flushed());
    Result<bool> yes = confirm(update ? tr("Update?") : tr("Install?"));
    if (!yes) return std::move(yes).error();
    if (!*yes) {
      std::cout << tr("Nothing installed.") << "\n" << std::flush;
      return false;
    }
  }
  std::vector<std::pair<std::string, auth::Secret>> settings;
  for (const market::Input& input : review.inputs) {
    Result<std::optional<std::string>> line = read_hidden(prompt_of(input) + ": ");
    if (!line) return std::move(line).error();
    // A view into `line`, valid for this round of the loop only, so the Secret gets its own copy.
    // A blank answer is left out of the settings instead of being sent as an empty value.
    const std::string_view answer = *line ? proto::trim(**line) : std::string_view();
    if (!answer.empty()) settings.emplace_back(input.key, auth::Secret{std::string(answer)});
  }
  // The id and digest come from the review just shown, so the request names the content the user
  // agreed to and not merely a folder.
  VORO_TRY_STATUS(confirmed(connection, proto::ClientMsg::InstallPlugin{review.id, review.digest, std::move(settings)}));
  return true;
}

Status plugin_add(const fs::path& program, const fs::path& dir) {
  std::error_code ec;
  // A relative path means something only in this process's working directory, so the daemon gets
  // an absolute one. If the links cannot be resolved, the unresolved path is sent.
  fs::path folder = fs::absolute(dir, ec);
  if (ec) folder = dir;
  if (fs::path real = fs::canonical(folder, ec); !ec) folder = real;
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<plugin::Review> review = plugin_review(*connection, folder, false, "add");
  if (!review) return std::move(review).error();
  Result<bool> installed = plugin_install(*connection, *review, true);
  if (!installed) return std::move(installed).error();
  // Declining is not an error: the command then ends with success, plugin_install having already
  // said that nothing was installed.
  if (*installed) {
    std::cout << tr("%{name} %{version} installed.", {{"name", review->name}, {"version", review->version}}) << "\n"
              << std::flush;
  }
  return {};
}

Status plugin_remove(const fs::path& program, std::string_view id, bool yes) {
  // Asked before connecting, so a "no" never reaches the daemon.
  if (!yes) {
    Result<bool> sure = confirm(tr("Remove «%{id}»? Its data goes with it.", {{"id", std::string(id)}}));
    if (!sure) return std::move(sure).error();
    if (!*sure) {
      std::cout << tr("Nothing removed.") << "\n" << std::flush;
      return {};
    }
  }
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  // The Store's name for a plug-in: id "my-notes" becomes "plugin/my-notes".
  const std::string item = "plugin/" + std::string(id);
  VORO_TRY_STATUS(connection->send(proto::ClientMsg::RemoveStoreItem{item}));
  // The removal was sent on its own above; this request sends a Ping and reads on the same
  // connection until progress for this very item arrives. Progress of other items is passed over
  // by the id check.
  Result<market::Progress> done = connection->request<market::Progress>(
      proto::ClientMsg::Ping{}, [&](proto::ServerMsg& reply) -> std::optional<market::Progress> {
        if (auto* p = reply.get_if<proto::ServerMsg::MarketProgress>(); p && p->id == item) return p->state;
        return std::nullopt;
      });
  if (!done) return std::move(done).error();
  if (auto* failed = done->get_if<market::Progress::Failed>()) return Error(failed->reason);
  std::cout << tr("«%{id}» removed.", {{"id", std::string(id)}}) << "\n" << std::flush;
  return {};
}

// Cuts first and strips afterwards: the slug "my-very-long-plugin-name" is cut to
// "my-very-long-plugin-" and ends as "my-very-long-plugin". The size check keeps the last
// character, so the result cannot become empty.
std::string plugin_identifier(std::string_view name) {
  // The slug never starts with "-" and is never empty; the cut may leave a
  // "-" at the end.
  std::string id = text::slug(name).substr(0, kIdentifierMax);
  while (id.size() > 1 && id.back() == '-') id.pop_back();
  return id;
}

Status plugin_new(std::string_view name) {
  const std::string id = plugin_identifier(name);
  // The folder and manifest keep the hyphens; only the crate name takes underscores, so "my-notes"
  // builds as my_notes.
  std::string crate = id;
  std::replace(crate.begin(), crate.end(), '-', '_');
  const fs::path folder(id);
  std::error_code ec;
  // symlink_status: a link, even one that leads nowhere, is something there.
  if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found) {
    return Error(tr("a folder named %{name} already exists here", {{"name", id}}));
  }
  // Paths are relative to the new folder, and some are tied to other texts: kLibRs reads its
  // interface from "wit", and the commands printed below name two of the fixtures. The cargo
  // config sets the default target, so a plain cargo build already produces WebAssembly.
  const std::pair<const char*, std::string> files[] = {
      {"Cargo.toml", cargo_toml(crate)},
      {".cargo/config.toml", "[build]\ntarget = \"wasm32-wasip2\"\n"},
      {".gitignore", "/target\n"},
      {"wit/plugin.wit", std::string(plugin::plugin_wit())},
      {"voro-plugin.toml", manifest_toml(id, name)},
      {"src/lib.rs", lib_rs(name)},
      {"fixtures/turn_done.json", turn_done_json()},
      {"fixtures/fleet.json", fleet_json()},
      {"fixtures/agent.json", std::string(kAgent) + "\n"},
  };
  // Stops at the first failure. The folder then exists, so running the command again is refused
  // until it is removed.
  for (const auto& [path, content] : files) VORO_TRY_STATUS(write_new_file(folder / path, content));
  std::cout << tr("Done: %{folder}/", {{"folder", id}}) << "\n"
            << "  voro plugin test " << id << " --event " << id << "/fixtures/turn_done.json\n"
            << "  voro plugin test " << id << " --panel summary --agent " << id << "/fixtures/agent.json\n"
            << "  voro plugin dev " << id << "\n"
            << tr("Builds with Rust's wasm32-wasip2 target (rustup target add wasm32-wasip2).") << "\n"
            << std::flush;
  return {};
}

}  // namespace cli
