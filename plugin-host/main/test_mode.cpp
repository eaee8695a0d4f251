// plugin-host/main/test_mode.cpp
#include "plugin-host/main/test_mode.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/central/json_strict.h"
#include "core/plugin/manifest.h"
#include "core/plugin/records.h"
#include "core/proto/record.h"
#include "core/saved_json.h"
#include "plugin-host/main/local.h"
#include "plugin-host/main/view_text.h"
#include "plugin-host/serve/serve.h"

namespace host_main {
namespace {

namespace fs = std::filesystem;

// Makes one call into an extension from the command line and prints what came back. `run_test`
// scans the arguments, and `Run::go` reads the folder, builds the local services and the store,
// makes the extension and fills the context before choosing a single step. Each step checks its
// input, calls the extension and prints to `out`. Failures travel back as a `Status`, and only
// `run_test` turns one into an error line and an exit status.
std::optional<std::string> value_of(const std::vector<std::string>& args, std::string_view option) {
  auto first = std::find(args.begin(), args.end(), option);
  if (first == args.end() || first + 1 == args.end()) return std::nullopt;
  return *(first + 1);
}

// The whole file as UTF-8 text; the system's reason when it cannot be read.
Result<std::string> read_text(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(std::strerror(errno));
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before `close`, which may overwrite `errno`.
      const int err = errno;
      ::close(fd);
      return Error(std::strerror(err));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text, since a character of several bytes may be split between two chunks.
  if (!saved_json::is_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

// A record of FILE; "FILE: error" when it cannot be read or is not one.
template <class T>
Result<T> read_json(const std::string& file) {
  Result<std::string> text = read_text(file);
  if (!text) return Error(file + ": " + text.error().text());
  Result<T> record = plugin::read_record_text<T>(*text);
  if (!record) return Error(file + ": " + record.error().text());
  return record;
}

// Flushing each time keeps the order when both streams go to the same terminal: the answer comes
// first, then the note that says "as above".
void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

template <class T>
std::string compact_json(const T& record) {
  // A record that cannot be converted gives an empty string. Invalid UTF-8 is replaced, where the
  // default handler would throw, and the indent of -1 keeps the JSON on one line.
  nlohmann::ordered_json json;
  if (!proto::to_json(record, json)) return "";
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Reads the folder: the manifest, then plugin.wasm.
Result<std::pair<plugin::Manifest, std::string>> open_dir(const fs::path& dir) {
  Result<plugin::Manifest> manifest = plugin::Manifest::read(dir);
  if (!manifest) return std::move(manifest).error();
  int fd = ::open((dir / "plugin.wasm").c_str(), O_RDONLY | O_CLOEXEC);
  std::string wasm;
  // `err` gathers the reason from either the open or a read, taken at once so that the later
  // `close` cannot change it. Both kinds of failure end in the same sentence below.
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) break;
      wasm.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  if (err != 0) return Error("Could not find plugin.wasm in " + dir.string() + ": " + std::strerror(err));
  return std::make_pair(std::move(*manifest), std::move(wasm));
}

// Holds the state of one test. The steps rely on the manifest, extension and context that `go` has
// filled in, so they are reached only through it.
class Run {
 public:
  Run(TestArgs args, std::FILE* out, std::FILE* err) : args_(std::move(args)), out_(out), err_(err) {}

  Status go(const MakeExtension& make) {
    const fs::path dir = args_.dir;
    auto opened = open_dir(dir);
    if (!opened) return std::move(opened).error();
    manifest_ = std::move(opened->first);
    std::error_code ec;
    // The folder must exist before the store is opened inside it; one that is already there is no
    // error. Keeping the store here separates it from the `data.json` an installed extension uses.
    fs::create_directories(dir / "target" / "voro-plugin-test", ec);
    if (ec) return Error(ec.message());
    std::optional<fs::path> fleet;
    if (args_.fleet) fleet = fs::path(*args_.fleet);
    auto local = std::make_shared<Local>(dir, manifest_.name, manifest_.grant(), fleet);
    // No log folder is given, where `open_installed` passes the extension's own `log`.
    auto shared = std::make_shared<sandbox::Shared>(manifest_.name, manifest_.permissions.network, std::nullopt,
                                                    local,
                                                    sandbox::Kv::open(dir / "target" / "voro-plugin-test" / "data.json"));
    // Only the manifest has been moved out of `opened`; the wasm bytes in `second` are still
    // whole.
    Result<std::shared_ptr<serve::Extension>> made = make(opened->second, shared);
    if (!made) return std::move(made).error();
    extension_ = std::move(*made);

    if (args_.agent) {
      Result<plugin::Agent> agent = read_json<plugin::Agent>(*args_.agent);
      if (!agent) return std::move(agent).error();
      context_.agent = std::move(*agent);
    }
    // A project named in the arguments wins over the agent's own; with neither, the context has
    // none.
    if (args_.project) {
      context_.project = args_.project;
    } else if (context_.agent) {
      context_.project = context_.agent->project;
    }
    // The first match decides: given both `--tool` and `--panel`, only the tool runs.
    if (args_.tool) return tool(*args_.tool);
    if (args_.event) return event(*args_.event);
    if (args_.panel) return panel(*args_.panel);
    if (args_.command) return command(*args_.command);
    return Error("Say what to test: --tool, --event, --panel or --command.");
  }

 private:
  Status tool(const std::string& name) {
    // Parsed only as a check; the extension receives the text exactly as typed. This comes before
    // the name check, so bad JSON is reported even for an unknown tool.
    json_strict::Parsed parsed = json_strict::read(args_.tool_json);
    if (parsed.error) return Error("The tool JSON is not valid: " + parsed.error->text());
    const bool known = std::any_of(manifest_.tools.begin(), manifest_.tools.end(),
                                   [&](const plugin::ToolDef& t) { return t.name == name; });
    if (!known) return Error("The manifest has no tool " + name + ".");
    sandbox::ToolAnswer answer = extension_->call_tool(name, args_.tool_json);
    // A `failure` carries its own sentence and is passed on whole. A `tool_error` is the tool's
    // own answer, so it is cut and annotated as the agent would see it.
    if (answer.kind == sandbox::ToolAnswer::Kind::failure) return Error(answer.text);
    AgentGets gets = as_the_agent_gets(answer.text);
    if (answer.kind == sandbox::ToolAnswer::Kind::tool_error) {
      return Error("The tool answered with an error: " + gets.text + (gets.note ? "\n" + *gets.note : ""));
    }
    // The answer and the note use separate streams, so redirected output holds the answer alone.
    print(out_, gets.text + "\n");
    if (gets.note) print(err_, *gets.note + "\n");
    return {};
  }

  Status event(const std::string& file) {
    Result<plugin::EventData> event = read_json<plugin::EventData>(file);
    if (!event) return std::move(event).error();
    // The call returns nothing but success or failure, hence the plain `ok`. The manifest is not
    // consulted here, unlike in the other steps.
    if (Status done = extension_->on_event(*event); !done) return done;
    print(out_, "ok\n");
    return {};
  }

  Status panel(const std::string& id) {
    const bool known = std::any_of(manifest_.panels.begin(), manifest_.panels.end(),
                                   [&](const plugin::PanelDef& p) { return p.id == id; });
    if (!known) return Error("The manifest has no panel " + id + ".");
    Result<plugin::View> view = extension_->render_panel(id, context_);
    if (!view) return std::move(view).error();
    // One line of JSON, then the same view as readable text.
    print(out_, compact_json(*view) + "\n" + text(*view));
    return {};
  }

  Status command(const std::string& id) {
    const bool known = std::any_of(manifest_.commands.begin(), manifest_.commands.end(),
                                   [&](const plugin::Command& c) { return c.id == id; });
    if (!known) return Error("The manifest has no command " + id + ".");
    Result<plugin::Outcome> outcome = extension_->run_command(id, context_);
    if (!outcome) return std::move(outcome).error();
    std::string shown = compact_json(*outcome) + "\n";
    // Only a `Show` outcome carries a view to spell out; the others end with the JSON line.
    if (const auto* show = outcome->get_if<plugin::Outcome::Show>()) shown += text(show->view);
    print(out_, shown);
    return {};
  }

  TestArgs args_;
  std::FILE* out_;
  std::FILE* err_;
  plugin::Manifest manifest_;
  std::shared_ptr<serve::Extension> extension_;
  plugin::Context context_;
};

}  // namespace

// The folder is the first argument. An option's value is whatever follows its first occurrence,
// and an option that comes last counts as absent. Unknown arguments are ignored.
TestArgs scan_test_args(const std::vector<std::string>& args) {
  TestArgs out;
  if (!args.empty()) out.dir = args[0];
  out.tool = value_of(args, "--tool");
  if (out.tool) {
    auto first = std::find(args.begin(), args.end(), "--tool");
    // The JSON sits two places after the option: in `dir --tool add {}` the option is at 1 and the
    // JSON at 3.
    const std::size_t json_at = static_cast<std::size_t>(first - args.begin()) + 2;
    if (json_at < args.size()) {
      const std::string& text = args[json_at];
      // Text starting with `--` is the next option and not JSON, so `tool_json` then keeps its
      // initial value.
      if (!(text.size() >= 2 && text.rfind("--", 0) == 0)) out.tool_json = text;
    }
  }
  out.event = value_of(args, "--event");
  out.panel = value_of(args, "--panel");
  out.command = value_of(args, "--command");
  out.agent = value_of(args, "--agent");
  out.project = value_of(args, "--project");
  out.fleet = value_of(args, "--fleet");
  return out;
}

// The text is cut by the same function the serve side provides, and a note is added only when the
// answer is over the limit; exactly at the limit there is none.
AgentGets as_the_agent_gets(std::string_view answer) {
  AgentGets gets{serve::cut(answer), std::nullopt};
  if (answer.size() > serve::kAnswerBytes) {
    // The size is rounded up, so 2049 bytes count as 3 KB.
    gets.note = "The answer was " + std::to_string((answer.size() + 1023) / 1024) + " KB; the agent gets only the first " +
                std::to_string(serve::kAnswerBytes / 1024) + " KB, as above.";
  }
  return gets;
}

// Returns 0 when the step succeeded and 1 for any failure, whose sentence goes to `err`.
int run_test(const std::vector<std::string>& args, const MakeExtension& make, std::FILE* out, std::FILE* err) {
  Run run(scan_test_args(args), out, err);
  Status done = run.go(make);
  if (done) return 0;
  print(err, done.error().text() + "\n");
  return 1;
}

}  // namespace host_main
