/*
 * Turns a program to debug into a plan: the adapter command to start and the JSON arguments of its
 * launch request. decide_language settles the language, and choose_debug_adapter then looks for
 * that language's tool through the project's environment map, returning an Error with readable
 * text when something is missing. Native code takes the longest path: an override variable first,
 * then xcrun on macOS or a scan of the PATH for versioned LLDB names elsewhere. source_language
 * and loads_source sort source files by language, which decides whose breakpoints a start
 * receives. No result is kept between calls, so each plan searches afresh.
 */
#include "cli/daemon/debug/adapter.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "cli/daemon/debug/debugpy.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace debug {
namespace {

using OJson = nlohmann::ordered_json;

constexpr auto kProbeLimit = std::chrono::seconds(15);
// Order is preference: find_lldb_dap tries these in turn and also uses the index to rank versioned
// names.
constexpr const char* kLldbNames[] = {"lldb-dap", "lldb-vscode"};

// Without a PATH entry this gives an empty string, not the daemon's own PATH.
std::string search_path(const EnvMap& env) {
  auto it = env.find("PATH");
  return it == env.end() ? std::string() : it->second;
}

std::optional<std::filesystem::path> find(const EnvMap& env, std::string_view name) {
  return paths::find_executable(name, search_path(env));
}

// Follows links, so a virtual environment's linked python counts. The error_code overload makes a
// missing or unreadable path plain false instead of an exception.
bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// Values are cleaned because nlohmann::json throws when it dumps a string that is not valid UTF-8.
OJson env_object(const EnvMap& env) {
  OJson out = OJson::object();
  for (const auto& [name, value] : env) out[name] = utf8::sanitize(value);
  return out;
}

// Values keep their raw bytes here, unlike in env_object: they go to a child process, not into
// JSON.
runner::Env env_pairs(const EnvMap& env) { return runner::Env(env.begin(), env.end()); }

// A virtual environment inside cwd wins over the PATH, since the project's packages are installed
// there; python3 comes before python.
std::optional<std::filesystem::path> project_python(const std::filesystem::path& cwd, const EnvMap& env) {
  for (const char* venv : {".venv/bin/python", "venv/bin/python", "env/bin/python"}) {
    const std::filesystem::path candidate = cwd / venv;
    if (regular_file(candidate)) return candidate;
  }
  if (auto p = find(env, "python3")) return p;
  return find(env, "python");
}

// Whether the interpreter imports debugpy in the project's environment; one
// that takes longer than the probe's limit counts as not having it.
bool has_debugpy(const std::filesystem::path& python, const std::filesystem::path& cwd, const EnvMap& env) {
  Result<runner::Finished> ran = runner::run({.program = python.string(),
                                              .args = {"-c", "import debugpy"},
                                              .cwd = cwd,
                                              .env = env_pairs(env),
                                              .timeout = kProbeLimit});
  // A failed import makes Python exit with a nonzero code, and an interpreter that could not be
  // run at all gives the same answer.
  return ran && !ran->timed_out && ran->code == 0;
}

Result<std::filesystem::path> own_program() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error(ec.message());
  return self;
}

// The number after "<stem>-" when the rest of `name` is only digits.
std::optional<unsigned> version_suffix(std::string_view name, std::string_view stem) {
  // The length test comes first: it keeps name[stem.size()] in range and demands at least one
  // character after the dash, so "lldb-dap-" is refused.
  if (name.size() <= stem.size() + 1 || !name.starts_with(stem) || name[stem.size()] != '-') return std::nullopt;
  unsigned n = 0;
  for (char c : name.substr(stem.size() + 1)) {
    // The size of n is tested before each multiplication, so it cannot overflow: the largest
    // number returned is 1000009. In "lldb-dap-18", n goes 0, 1, 18.
    if (c < '0' || c > '9' || n > 100000) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// The override is returned as given, without checking that the file exists; a wrong path shows up
// when the adapter is started.
Result<std::filesystem::path> lldb_adapter(const EnvMap& env) {
  if (const char* chosen = std::getenv("VORO_LLDB_DAP"); chosen != nullptr) return std::filesystem::path(chosen);
  // Also when only the user's login profile sets it, for a daemon that no
  // shell of theirs started.
  if (auto chosen = env.find("VORO_LLDB_DAP"); chosen != env.end() && !chosen->second.empty()) {
    return std::filesystem::path(chosen->second);
  }
#ifdef __APPLE__
  EnvMap merged;  // the daemon's own environment with the project's added
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view pair(*e);
    const std::size_t eq = pair.find('=');
    // Split at the first '=', since a value may hold more: "A=b=c" gives A the value "b=c".
    if (eq != std::string_view::npos) merged[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
  }
  // Added last, so the project's value replaces the daemon's for the same name.
  for (const auto& [name, value] : env) merged[name] = value;
  Result<runner::Finished> found =
      runner::run({.program = "/usr/bin/xcrun", .args = {"--find", "lldb-dap"}, .env = env_pairs(merged)});
  if (found && found->code == 0) {
    std::string text = utf8::sanitize(found->out);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
    // The output ends in a newline, which would make the path name no file, hence the trimming
    // before this check.
    if (!text.empty() && regular_file(text)) return std::filesystem::path(text);
  }
  return Error(
      "to debug native code Voro uses lldb-dap from Xcode or the Command Line Tools, and this Mac has none "
      "(xcode-select --install installs it)");
#else
  if (auto p = find_lldb_dap(search_path(env))) return *p;
  return Error(
      "to debug native code Voro uses LLDB's debug adapter, and the project's PATH has none: it looked for lldb-dap, "
      "lldb-vscode, lldb-dap-NN and lldb-vscode-NN (NN a version, the newest first); Voro installs nothing on its own");
#endif
}

#ifdef __APPLE__
// Searches the tool's lowercased output for "enabled", which "disabled" does not contain. If the
// tool cannot be run the text stays empty and the refusal is returned.
Status developer_mode() {
  Result<runner::Finished> status = runner::run({.program = "/usr/sbin/DevToolsSecurity", .args = {"-status"}});
  std::string text = status ? utf8::sanitize(status->out) : "";
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text.find("enabled") != std::string::npos) return {};
  return Error(
      "debugging native code needs macOS Developer Mode on; without it the Mac would ask for the user's password "
      "every session. Tell the user to run `sudo DevToolsSecurity -enable` in their own terminal, if they want");
}
#endif

}  // namespace

std::optional<std::filesystem::path> find_lldb_dap(const std::string& search_path) {
  for (const char* name : kLldbNames) {
    if (auto p = paths::find_executable(name, search_path)) return p;
  }
  // Distributions install LLDB per version (Debian's lldb-14 brings only
  // lldb-vscode-14): the newest on the PATH wins, lldb-dap before
  // lldb-vscode of the same version, the earlier folder on a tie.
  std::optional<std::filesystem::path> best;
  // Compared by version first, then by name. It starts below every real rank, so even version 0
  // with lldb-vscode, {0, 0}, beats it.
  std::pair<unsigned, int> best_rank{0, -1};
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = search_path.find(':', at);
    // For "/a:/b" the first pass takes "/a" and moves to index 3; the second finds no colon, takes
    // the rest and ends the loop. An empty entry is skipped.
    const std::string folder = search_path.substr(at, end == std::string::npos ? end : end - at);
    std::error_code ec;
    // An unreadable folder sets ec, which ends the scan of that folder alone; the next one is
    // still tried.
    for (std::filesystem::directory_iterator it(folder, ec), stop; !folder.empty() && !ec && it != stop;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      for (int kind = 0; kind < 2; ++kind) {
        std::optional<unsigned> version = version_suffix(name, kLldbNames[kind]);
        if (!version) continue;
        // lldb-dap gets 1 and lldb-vscode 0, so lldb-vscode-19 at {19, 0} beats lldb-dap-18 at
        // {18, 1}, while at equal versions lldb-dap wins.
        const std::pair<unsigned, int> rank{*version, 1 - kind};
        // Strictly greater, so an equal rank in a later folder does not replace the earlier one.
        // The cheap comparison goes first and spares the file lookup for names that cannot win.
        if (rank > best_rank && paths::find_executable(it->path().string(), "")) {
          best = it->path();
          best_rank = rank;
        }
      }
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return best;
}

std::optional<DebugLanguage> source_language(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  // Covers a name with no extension and one ending in a bare dot. A name such as ".py" has no
  // extension either, by std::filesystem's rules.
  if (ext.size() < 2) return std::nullopt;
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ext.erase(0, 1);
  static const std::pair<std::string_view, DebugLanguage> kSources[] = {
      {"js", DebugLanguage::Node},       {"mjs", DebugLanguage::Node},      {"cjs", DebugLanguage::Node},
      {"jsx", DebugLanguage::Node},      {"ts", DebugLanguage::Node},       {"mts", DebugLanguage::Node},
      {"cts", DebugLanguage::Node},      {"tsx", DebugLanguage::Node},      {"py", DebugLanguage::Python},
      {"pyw", DebugLanguage::Python},    {"go", DebugLanguage::Go},         {"c", DebugLanguage::Native},
      {"h", DebugLanguage::Native},      {"cc", DebugLanguage::Native},     {"cpp", DebugLanguage::Native},
      {"cxx", DebugLanguage::Native},    {"c++", DebugLanguage::Native},    {"hh", DebugLanguage::Native},
      {"hpp", DebugLanguage::Native},    {"hxx", DebugLanguage::Native},    {"h++", DebugLanguage::Native},
      {"m", DebugLanguage::Native},      {"mm", DebugLanguage::Native},     {"rs", DebugLanguage::Native},
      {"swift", DebugLanguage::Native}};
  for (const auto& [name, language] : kSources) {
    if (name == ext) return language;
  }
  return std::nullopt;
}

bool loads_source(DebugLanguage language, const std::filesystem::path& file) {
  const std::optional<DebugLanguage> of = source_language(file);
  // A file of unknown language is accepted for every start, so its breakpoints are not held back.
  return !of || *of == language;
}

bool is_go_file(const std::filesystem::path& name) {
  const std::string text = name.filename().string();
  const std::size_t dot = text.rfind('.');
  // Case matters here, unlike in source_language: "main.go" counts, "main.GO" does not.
  return dot != std::string::npos && dot != 0 && text.substr(dot + 1) == "go";
}

DebugLanguage decide_language(const std::optional<DebugLanguage>& named, const std::filesystem::path& program) {
  if (named) return *named;
  if (std::optional<DebugLanguage> by_name = language_from_path(utf8::sanitize(program.string()))) return *by_name;
  std::error_code ec;
  if (std::filesystem::is_directory(program, ec)) {
    std::filesystem::directory_iterator it(program, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // One Go file directly in the folder is enough; subfolders are not searched.
      if (is_go_file(it->path())) return DebugLanguage::Go;
    }
  }
  // A folder without Go files also ends here, and choose_debug_adapter then refuses it because it
  // is not a regular file.
  return DebugLanguage::Native;
}

// The launch keys common to all languages are set first, then each case adds its own. Whatever is
// missing returns early, so a caller gets a complete plan or an Error.
Result<AdapterPlan> choose_debug_adapter(DebugLanguage language, const std::filesystem::path& program,
                                         const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                         const EnvMap& env) {
  AdapterPlan plan;
  plan.launch["program"] = utf8::sanitize(program.string());
  plan.launch["args"] = args;
  plan.launch["cwd"] = utf8::sanitize(cwd.string());
  plan.launch["stopOnEntry"] = false;
  switch (language) {
    case DebugLanguage::Node: {
      std::optional<std::filesystem::path> node = find(env, "node");
      if (!node) return Error("Node is not on the project's PATH");
      Result<std::filesystem::path> self = own_program();
      if (!self) return std::move(self).error();
      // The Node adapter is this same executable, started with dap-node; the project's node is
      // passed separately as the runtime for the program.
      plan.command = {.program = self->string(), .args = {"dap-node"}};
      plan.launch["runtimeExecutable"] = node->string();
      plan.launch["env"] = env_object(env);
      plan.label = "Node";
      plan.adapter_id = "node";
      return plan;
    }
    case DebugLanguage::Python: {
      std::optional<std::filesystem::path> python = project_python(cwd, env);
      if (!python) return Error("could not find the project's Python");
      // Probed now, so a missing debugpy becomes a clear refusal instead of an adapter that dies
      // on starting.
      if (!has_debugpy(*python, cwd, env)) {
        const std::string p = python->string();
        return Error("the project's Python (" + p +
                     ") does not have debugpy; Voro installs nothing on its own. If the user wants it, `" + p +
                     " -m pip install debugpy` fixes it");
      }
      plan.command = {.program = python->string(), .args = debugpy_adapter_arguments()};
      plan.launch["type"] = "python";
      plan.launch["python"] = OJson::array({python->string()});
      plan.launch["console"] = "internalConsole";
      plan.launch["justMyCode"] = true;
      plan.launch["env"] = env_object(env);
      plan.label = "Python · debugpy";
      plan.adapter_id = "debugpy";
      return plan;
    }
    case DebugLanguage::Go: {
      std::optional<std::filesystem::path> dlv = find(env, "dlv");
      if (!dlv) {
        return Error(
            "to debug Go Voro uses Delve (dlv), and it is not on the project's PATH; Voro installs nothing on its own");
      }
      // Port 0 lets the system pick a free port on the loopback address, so the real port is known
      // only once dlv runs. listens_on_tcp marks that this adapter is reached over a socket.
      plan.command = {.program = dlv->string(), .args = {"dap", "--listen=127.0.0.1:0"}};
      plan.launch["mode"] = "debug";
      plan.launch["env"] = env_object(env);
      plan.label = "Go · Delve";
      plan.adapter_id = "go";
      plan.listens_on_tcp = true;
      return plan;
    }
    case DebugLanguage::Native: {
      // Checked before any tool is looked for, so passing a source folder or an unbuilt target is
      // reported as that, not as a missing adapter.
      if (!regular_file(program)) {
        return Error(program.string() + " is not an executable; build it first (with debug symbols) and pass the binary");
      }
      Result<std::filesystem::path> lldb = lldb_adapter(env);
      if (!lldb) return std::move(lldb).error();
#ifdef __APPLE__
      if (Status on = developer_mode(); !on) return std::move(on).error();
#endif
      plan.command = {.program = lldb->string()};
      // This adapter gets its environment as a list of "NAME=value" strings, where the other cases
      // send an object.
      OJson pairs = OJson::array();
      for (const auto& [name, value] : env) pairs.push_back(name + "=" + utf8::sanitize(value));
      plan.launch["env"] = std::move(pairs);
      plan.label = "LLDB";
      plan.adapter_id = "lldb-dap";
      return plan;
    }
  }
  // Reached only by a value outside the four cases, each of which returns.
  return Error("unknown language");
}

}  // namespace debug
