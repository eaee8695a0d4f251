#include "cli/daemon/shipyard/versions.h"

#include <cctype>
#include <system_error>
#include <thread>

#include "core/paths.h"
#include "core/utf8.h"

namespace shipyard {

std::optional<Output> run_output(const runner::Env& env, const std::filesystem::path& program,
                                 const std::vector<std::string>& args) {
  runner::Command command;
  command.program = program.string();
  command.args = args;
  command.cwd = paths::home_dir();
  command.env = env;
  command.timeout = std::chrono::seconds(8);
  command.poll_every = std::chrono::milliseconds(40);
  command.new_session = true;
  Result<runner::Finished> ran = runner::run(command);
  if (!ran || ran->timed_out) return std::nullopt;
  return Output{ran->code == 0, utf8::sanitize(ran->out)};
}

std::optional<std::string> version_in(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t end = i;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    std::string_view word = text.substr(i, end - i);
    while (!word.empty() && word.front() == 'v') word.remove_prefix(1);
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word.front())) &&
        word.find('.') != std::string_view::npos) {
      return std::string(word);
    }
    i = end;
  }
  return std::nullopt;
}

std::optional<std::string> installed_version(const runner::Env& env, const std::filesystem::path& program) {
  std::optional<Output> out = run_output(env, program, {"--version"});
  if (!out) return std::nullopt;
  return version_in(out->text);
}

std::vector<std::optional<std::string>> installed_versions(const runner::Env& env,
                                                           const std::vector<std::filesystem::path>& programs) {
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
  for (std::thread& t : probes) t.join();
  return versions;
}

}  // namespace shipyard
