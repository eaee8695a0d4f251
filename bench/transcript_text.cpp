// Agents' transcripts as the secret detectors see them: the lines are
// written to look like what an agent prints, the secrets among them as
// rare as in real sessions.
#include "bench/transcript_text.h"

#include <array>
#include <string_view>

#include "bench/workload.h"

namespace transcript_text {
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

}  // namespace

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

const std::string& sample(bool long_line) {
  static const std::string mixed = transcript(1 << 20, true);
  static const std::string line = transcript(100 * 1000, false);
  return long_line ? line : mixed;
}

}  // namespace transcript_text
