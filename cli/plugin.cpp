#include "cli/plugin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include "core/i18n.h"
#include "core/openrouter/agents.h"
#include "core/plugin/wit.h"
#include "core/slug.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

constexpr std::size_t kIdentifierMax = 20;

// NAME goes into the manifest as typed, but a quote or a line break in it
// must not end its string (or start a key): every string is escaped.
std::string toml_string(std::string_view text) { return openrouter::toml_escape(text); }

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
  for (char& c : one_line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::string text(kLibRs);
  text.replace(text.find("{name}"), 6, one_line);
  return text;
}

constexpr std::string_view kAgent =
    R"({ "id": "agent-1", "name": "Login OAuth", "cli": "claude", "status": "idle", "project": "/Users/you/project", "branch": "login-oauth" })";

std::string fleet_json() { return "[" + std::string(kAgent) + "]\n"; }

std::string turn_done_json() {
  return R"({ "topic": "turn_done", "at": 1760000000000, "project": "/Users/you/project", "agents": [)" +
         std::string(kAgent) + R"(], "detail": null })" + "\n";
}

Status write_new_file(const fs::path& path, std::string_view content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Error(path.parent_path().string() + ": " + ec.message());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno_error(path.string(), errno);
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return errno_error(path.string(), err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return errno_error(path.string(), errno);
  return {};
}

}  // namespace

std::string plugin_identifier(std::string_view name) {
  // The slug never starts with "-" and is never empty; the cut may leave a
  // "-" at the end.
  std::string id = text::slug(name).substr(0, kIdentifierMax);
  while (id.size() > 1 && id.back() == '-') id.pop_back();
  return id;
}

Status plugin_new(std::string_view name) {
  const std::string id = plugin_identifier(name);
  std::string crate = id;
  std::replace(crate.begin(), crate.end(), '-', '_');
  const fs::path folder(id);
  std::error_code ec;
  // symlink_status: a link, even one that leads nowhere, is something there.
  if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found) {
    return Error(tr("a folder named %{name} already exists here", {{"name", id}}));
  }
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
