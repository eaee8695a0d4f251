// The secret finders on what agents' transcripts hold: 1 MiB of prose, shell
// lines, JSON and URLs with a few secrets among them, and 100 KB of the same
// without a single line break (a minified file, a long tool output).
// Targets: at least 20 MB/s on the transcript; under 200 ms on the long line.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

#include "bench/workload.h"
#include "core/central/secret.h"
#include "core/central/slots.h"

namespace {

constexpr std::array<std::string_view, 12> kProse{
    "I looked at the failing test and the cause is the retry loop in the client.",
    "The configuration file sets the model and the permissions for every project.",
    "Next I will run the whole suite again and compare the timings with the baseline.",
    "Esta função lê a chave de acesso do ambiente e nunca a grava em disco.",
    "The token is read from the environment, so nothing secret is in the repository.",
    "Let me check the password reset flow: the link expires after fifteen minutes.",
    "Voy a revisar la configuración del servidor y los registros de errores.",
    "The key insight is that the cache key must include the locale and the version.",
    "We should rotate the API key after the incident, then update the deploy docs.",
    "Tests pass locally; the CI failure was a flaky network check in the mirror step.",
    "Refactored parse_header() to return a Result instead of throwing on bad input.",
    "The secret sauce here is batching the writes and flushing once per tick.",
};
constexpr std::array<std::string_view, 10> kShell{
    "$ git commit -m \"Fix the retry loop\" && git push origin main",
    "$ curl -sS -H 'Accept: application/json' https://api.example.com/v1/items?page=2",
    "$ export PATH=\"$HOME/.local/bin:$PATH\"",
    "$ docker run --rm -e API_KEY=${API_KEY} -p 8080:8080 ghcr.io/acme/app:1.4.2",
    "$ ls -la /home/dev/projects/voro/core/central/",
    "$ npm test -- --runInBand --coverage",
    "$ psql postgres://app:${DB_PASSWORD}@db.internal:5432/app -c 'select 1'",
    "$ make -j 3 && ./build/voro ls --json",
    "$ grep -rn \"TODO\" src/ | head -20",
    "$ python3 -m pytest tests/test_auth.py::test_token_refresh -q",
};
constexpr std::array<std::string_view, 6> kJson{
    R"j({"type":"tool_use","name":"Bash","input":{"command":"ls -la","description":"List files"}})j",
    R"j({"role":"assistant","content":[{"type":"text","text":"Done. The build is green."}]})j",
    R"j({"env":{"DEBUG":"1","NODE_ENV":"production"},"permissions":{"allow":["Bash(npm test)"]}})j",
    R"j({"id":"msg_01","usage":{"input_tokens":1234,"output_tokens":567},"stop_reason":"end_turn"})j",
    R"j({"mcpServers":{"fs":{"command":"npx","args":["-y","@modelcontextprotocol/server-filesystem","/w"]}}})j",
    R"j({"url":"https://docs.example.com/guide/install#linux","status":200,"bytes":48213})j",
};
constexpr std::array<std::string_view, 6> kUrls{
    "See https://github.com/acme/app/pull/1842 and https://example.com/a/b?ref=main#top",
    "Docs: https://developer.mozilla.org/en-US/docs/Web/HTTP/Headers/Authorization",
    "Download from https://cdn.example.com/releases/v2.3.1/app-linux-x86_64.tar.gz",
    "Mirror at https://mirror.example.org/pub/Zm9vYmFyYmF6cXV4/latest/index.html",
    "Webhook goes to https://hooks.slack.com/services/T0001/B0002/abcdefghijklmnop",
    "Signed: https://bucket.s3.amazonaws.com/f.txt?X-Amz-Signature=9f8e7d6c5b4a&sig=abcdef12",
};
constexpr std::array<std::string_view, 6> kSecrets{
    "export OPENAI_API_KEY=\"sk-proj-abcdefghij0123456789ABCDEFGHIJ\"",
    "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.sgn",
    "password: hunter2hunter2",
    "git clone https://x-access-token:ghp_abcdefghij0123456789abcdefghij012345@github.com/a/b",
    "mysql -u root -pS3cretPass db",
    "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
};

// Mixed transcript text of about `bytes` bytes; with `breaks` false every
// line break becomes a space.
std::string transcript(std::size_t bytes, bool breaks) {
  workload::Random rng(20241217);
  std::string out;
  while (out.size() < bytes) {
    const int roll = rng.between(1, 100);
    if (roll <= 45) out += rng.pick(kProse);
    else if (roll <= 70) out += rng.pick(kShell);
    else if (roll <= 85) out += rng.pick(kJson);
    else if (roll <= 97) out += rng.pick(kUrls);
    else out += rng.pick(kSecrets);
    out += breaks ? '\n' : ' ';
  }
  out.resize(bytes);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  return out;
}

const std::string& input(bool long_line) {
  static const std::string mixed = transcript(1 << 20, true);
  static const std::string line = transcript(100 * 1000, false);
  return long_line ? line : mixed;
}

template <class Fn>
void measure(benchmark::State& state, bool long_line, Fn&& fn) {
  const std::string& text = input(long_line);
  std::size_t found = 0;
  for (auto _ : state) {
    found = fn(text);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["found"] = static_cast<double>(found);
  state.SetLabel(long_line ? "target: under 200 ms" : "target: at least 20 MB/s");
}

void BM_find_secrets(benchmark::State& state, bool long_line) {
  measure(state, long_line, [](const std::string& t) { return secret::find_secrets(t).size(); });
}
void BM_find_shapes(benchmark::State& state, bool long_line) {
  measure(state, long_line, [](const std::string& t) { return secret::find_shapes(t).size(); });
}
void BM_locate_text(benchmark::State& state, bool long_line) {
  measure(state, long_line,
          [](const std::string& t) { return secret::locate(t, central::Format::Markdown{false}).size(); });
}
// A one-line text is one JSON comment once a URL's "//" opens it: only the transcript.
void BM_locate_json(benchmark::State& state, bool long_line) {
  measure(state, long_line, [](const std::string& t) { return secret::locate(t, central::Format::Jsonc{}).size(); });
}

BENCHMARK_CAPTURE(BM_find_secrets, transcript_1MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_find_secrets, one_line_100KB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_find_shapes, transcript_1MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_find_shapes, one_line_100KB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_locate_text, transcript_1MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_locate_text, one_line_100KB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_locate_json, transcript_1MiB, false)->Unit(benchmark::kMillisecond);

}  // namespace
