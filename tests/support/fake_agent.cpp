#include "tests/support/fake_agent.h"

#include <fstream>
#include <regex>

namespace test_support {
namespace {

// The counter is a background subshell, so ticks go on while the main loop blocks in `read`. Each
// number is written to ticks.tmp and then renamed, so a reader of `ticks` never meets a
// half-written file. Both ways out, "quit" and end of input, kill the counter, which would
// otherwise outlive the script.
constexpr const char* kScript = R"(#!/bin/sh
printf '\033]0;Fake agent\007'
echo "fake agent ready"
(
  n=0
  while :; do
    n=$((n + 1))
    echo "tick $n"
    echo "$n" > ticks.tmp && mv ticks.tmp ticks
    sleep 1
  done
) &
counter=$!
while IFS= read -r line; do
  case "$line" in
    "quit "*) kill "$counter"; exit "${line#quit }" ;;
  esac
  echo "echo: $line"
done
kill "$counter"
)";

}  // namespace

std::filesystem::path write_fake_agent(const std::filesystem::path& folder) {
  std::filesystem::path script = folder / "fake-agent.sh";
  std::ofstream(script, std::ios::binary) << kScript;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

proto::CreateRequest fake_agent_request(const std::filesystem::path& script, const std::filesystem::path& folder) {
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Custom;
  // `exec` puts the script in place of the shell that launches it, and the single quotes keep a
  // path with spaces in one word.
  request.agent.command = "exec sh '" + script.string() + "'";
  request.cwd = folder;
  request.cols = 100;
  request.rows = 30;
  return request;
}

proto::CreateRequest shell_request(const std::string& name, const std::filesystem::path& folder) {
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Shell;
  request.name = name;
  request.cwd = folder;
  request.cols = 100;
  request.rows = 30;
  return request;
}

int last_tick(const std::string& text) {
  static const std::regex tick(R"(tick (\d+))");
  int last = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), tick); it != std::sregex_iterator(); ++it) {
    // Takes the maximum, not the last match, so output that is replayed out of order cannot lower
    // the result.
    last = std::max(last, std::stoi((*it)[1].str()));
  }
  return last;
}

}  // namespace test_support
