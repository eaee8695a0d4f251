/*
 * Asks CLIs for their versions by running each with `--version` through run_probe_with, whose
 * default limit of 8 s cuts off a hanging one; installed_versions overlaps these probes in
 * threads.
 */
#include "cli/daemon/shipyard/versions.h"

#include <system_error>
#include <thread>

#include "cli/daemon/shipyard/shipyard.h"

namespace shipyard {

std::optional<Output> run_output(const runner::Env& env, const std::filesystem::path& program,
                                 const std::vector<std::string>& args) {
  return run_probe_with(env, program, args);
}

std::optional<std::string> installed_version(const runner::Env& env, const std::filesystem::path& program) {
  std::optional<Output> out = run_output(env, program, {"--version"});
  if (!out) return std::nullopt;
  return version_in(out->text);
}

std::vector<std::optional<std::string>> installed_versions(const runner::Env& env,
                                                           const std::vector<std::filesystem::path>& programs) {
  // Sized before any thread starts and never resized, so each probe can write its own element
  // without a lock.
  std::vector<std::optional<std::string>> versions(programs.size());
  std::vector<std::thread> probes;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    auto probe = [&, i] { versions[i] = installed_version(env, programs[i]); };
    try {
      probes.emplace_back(probe);
    } catch (const std::system_error&) {
      probe();  // no thread to spare: asked here instead
    }
  }
  // The probes hold references to `versions` and the arguments, so every thread must end before
  // this returns.
  for (std::thread& t : probes) t.join();
  return versions;
}

}  // namespace shipyard
