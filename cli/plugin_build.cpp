// cli/plugin_build.cpp
#include "cli/plugin_build.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <utility>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "core/i18n.h"
#include "core/runner.h"
#include "core/versioned.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// Runs `program` with `args` in `cwd` on our own three streams, and waits.
Result<int> run_inheriting(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<fs::path>& cwd) {
  // The child shares the user's terminal: cargo's messages and the host's output appear as they
  // are written, and neither is captured here.
  runner::SpawnOptions streams;
  streams.in = runner::Stdio::Inherit;
  streams.out = runner::Stdio::Inherit;
  streams.err_fd = 2;
  runner::Command command{.program = program, .args = args};
  command.cwd = cwd;
  Result<runner::Child> child = runner::spawn(command, streams);
  if (!child) return std::move(child).error();
  // The int is the raw wait status, not an exit code, so both callers take it apart with WIFEXITED
  // and WEXITSTATUS.
  return child->wait();
}

// The newest target/<any>/release/*.wasm, the first met on equal times.
std::optional<fs::path> newest_artefact(const fs::path& folder) {
  std::optional<fs::path> best;
  // Seconds and nanoseconds compare as a pair, seconds first: {100, 5} beats {99, 900}. The strict
  // > below is what keeps the first one met on a tie.
  std::pair<std::int64_t, long> best_time{};
  std::error_code ec;
  // A missing target folder sets `ec`, the loop does not run, and the answer is none. The inner
  // walk has its own error code, so an entry of target without a release folder, such as a plain
  // file, is passed over without ending the outer walk.
  for (fs::directory_iterator e(folder / "target", ec), end; !ec && e != end; e.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator f(e->path() / "release", inner), fend; !inner && f != fend; f.increment(inner)) {
      const fs::path& path = f->path();
      const std::string name = path.filename().string();
      // ".wasm" alone is five characters, so the shortest name that passes is one like "a.wasm".
      if (name.size() <= 5 || path.extension() != ".wasm") continue;
      // The entry's own time: a link counts by its own, not its target's.
      struct stat own {};
      if (::lstat(path.c_str(), &own) != 0) continue;
      const std::pair<std::int64_t, long> time{own.st_mtim.tv_sec, own.st_mtim.tv_nsec};
      if (!best || time > best_time) {
        best = path;
        best_time = time;
      }
    }
  }
  return best;
}

}  // namespace

Result<fs::path> plugin_dir(const std::optional<fs::path>& dir) {
  fs::path given;
  if (dir) {
    given = *dir;
  } else {
    std::error_code ec;
    given = fs::current_path(ec);
    if (ec) return Error(ec.message());
  }
  std::error_code ec;
  // canonical needs the path to exist and resolves links and "..". The result is absolute, so it
  // means the same folder to a child that runs in another directory.
  fs::path canonical = fs::canonical(given, ec);
  if (ec) return Error(ec.message()).context(tr("the folder %{folder} does not exist", {{"folder", given.string()}}));
  return canonical;
}

Status plugin_build(const fs::path& folder) {
  std::error_code ec;
  // A folder without a Cargo.toml is not an error: nothing is built, and a plugin.wasm already
  // there stays as it is.
  if (!fs::is_regular_file(folder / "Cargo.toml", ec)) return {};
  Result<int> status = run_inheriting("cargo", {"build", "--release", "--quiet"}, folder);
  if (!status) return Error(status.error().root_cause()).context(tr("could not run cargo"));
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first; a cargo ended
  // by a signal counts as a failed build too.
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return Error(tr("the plugin did not compile (see above). Missing the target? rustup target add wasm32-wasip2"));
  }
  // Cargo writes to target/<triple>/release only when a target is chosen. No --target is passed
  // above, so the choice has to come from cargo's configuration or environment.
  std::optional<fs::path> artefact = newest_artefact(folder);
  if (!artefact) return Error(tr("cargo did not produce any .wasm in target/*/release"));
  const fs::path target = folder / "plugin.wasm";
  // The same bytes are not copied, so that plugin.wasm keeps its time.
  if (versioned::read_bytes_or_none(target) == versioned::read_bytes_or_none(*artefact)) return {};
  // Without overwrite_existing the copy would fail as soon as an earlier build had left a
  // plugin.wasm.
  fs::copy_file(*artefact, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return Error(ec.message());
  return {};
}

Status plugin_test(const fs::path& program, const cmd::plugin::Test& args) {
  Result<fs::path> folder = plugin_dir(args.dir);
  if (!folder) return std::move(folder).error();
  if (Status built = plugin_build(*folder); !built) return built;
  const fs::path host = program.parent_path() / "voro-plugin-host";
  std::error_code ec;
  if (!fs::is_regular_file(host, ec)) {
    return Error(tr("voro-plugin-host, which runs the plugins, is not next to %{program}", {{"program", program.string()}}));
  }
  std::vector<std::string> host_args = {"test", folder->string()};
  // Each bool adds 0 or 1, so the sum counts the kinds of test asked for. None gives 0 and --tool
  // with --panel gives 2; both are refused, which lets the chain below take the first match.
  const int actions = !args.tool.empty() + args.event.has_value() + args.panel.has_value() + args.command.has_value();
  if (actions != 1) return Error(tr("say what to test: --tool, --event, --panel or --command"));
  if (!args.tool.empty()) {
    host_args.push_back("--tool");
    // --tool can carry several values; each goes to the host as an argument of its own, in the
    // order given.
    host_args.insert(host_args.end(), args.tool.begin(), args.tool.end());
  } else if (args.event) {
    host_args.insert(host_args.end(), {"--event", args.event->string()});
  } else if (args.panel) {
    host_args.insert(host_args.end(), {"--panel", *args.panel});
  } else {
    host_args.insert(host_args.end(), {"--command", *args.command});
  }
  if (args.agent) host_args.insert(host_args.end(), {"--agent", args.agent->string()});
  if (args.fleet) host_args.insert(host_args.end(), {"--fleet", args.fleet->string()});
  Result<int> status = run_inheriting(host.string(), host_args, std::nullopt);
  if (!status) return Error(status.error().root_cause()).context(tr("could not run voro-plugin-host"));
  // std::exit does not unwind, so the destructors of the locals here do not run. The host has
  // already been waited for at this point.
  std::exit(WIFEXITED(*status) ? WEXITSTATUS(*status) : 1);
}

}  // namespace cli
