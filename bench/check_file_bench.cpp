// The checks on a large Claude Code settings file: 100 KB of environment
// variables, permission rules, hook groups and MCP servers, as a planned edit
// checks it before anything is written, with a few mistakes that send the
// checks looking for their keys' places. Target: within 5 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/workload.h"
#include "core/central/validate.h"

namespace {

std::string settings(std::size_t bytes) {
  workload::Random rng(20261218);
  std::string env = "  \"env\": {\n";
  std::string allow;
  std::string hooks;
  std::string servers;
  for (int i = 0; env.size() + allow.size() + hooks.size() + servers.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    switch (rng.between(1, 4)) {
      case 1: env += "    \"PROJECT_SETTING_" + n + "\": \"value-" + n + "-of-the-team\",\n"; break;
      case 2: allow += "      \"Bash(npm run script-" + n + ":*)\",\n      \"Read(./src/module_" + n + "/**)\",\n"; break;
      case 3:
        hooks += "      {\"matcher\": \"Edit|Write\", \"hooks\": [{\"type\": \"command\", \"command\": \"./scripts/check-" + n +
                 ".sh\", \"timeout\": 30}]},\n";
        break;
      default:
        servers += "    \"server-" + n + "\": {\"command\": \"npx\", \"args\": [\"-y\", \"@acme/server-" + n +
                   "\"], \"env\": {\"LOG_LEVEL\": \"info\"}},\n";
    }
  }
  // The mistakes: a misspelt key, a rule with a space, a server that cannot start.
  allow += "      \"run tests\"\n";
  hooks += "      {\"matcher\": \"Bash\", \"hooks\": []}\n";
  servers += "    \"broken\": {\"args\": []}\n";
  env += "    \"LAST\": \"1\"\n  },\n";
  return "{\n  \"$schema\": \"https://json.schemastore.org/claude-code-settings.json\",\n  \"modle\": \"opus\",\n" + env +
         "  \"permissions\": {\n    \"allow\": [\n" + allow + "    ]\n  },\n  \"hooks\": {\n    \"PostToolUse\": [\n" + hooks +
         "    ]\n  },\n  \"mcpServers\": {\n" + servers + "  }\n}\n";
}

void BM_check_file_settings(benchmark::State& state) {
  static const std::string text = settings(100 * 1000);
  validate::CheckTarget target;
  target.format = central::Format::Json{};
  target.tool = central::Tool::Claude;
  target.kind = central::Kind::ConfigFile;
  target.file_name = "settings.json";
  std::size_t found = 0;
  for (auto _ : state) {
    found = validate::check_file(text, target).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["findings"] = static_cast<double>(found);
  state.SetLabel("target: within 5 ms");
}

BENCHMARK(BM_check_file_settings)->Unit(benchmark::kMillisecond);

}  // namespace
