// The shape scan (private-key blocks, vendor tokens, chat tokens, JSON Web
// Tokens, secret-named assignments) and the classifier of document values.
#include <algorithm>
#include <array>

#include "core/central/secret.h"
#include "core/central/unicode.h"

namespace secret {
namespace {

using namespace central::uc;

struct Prefix {
  std::string_view text;
  std::size_t min_tail;
};

// Vendors' published token prefixes, in the order they are tried: the
// short "sk-" comes after the longer keys that begin with it.
constexpr std::array<Prefix, 30> kPrefixes{{
    {"sk-ant-", 20},  // Anthropic API keys
    {"sk-proj-", 20},  // OpenAI project keys
    {"sk-or-", 20},  // OpenRouter
    {"sk-", 20},  // OpenAI user keys
    {"github_pat_", 20},  // GitHub fine-grained personal access tokens
    {"ghp_", 20},  // GitHub classic personal access tokens
    {"gho_", 20},  // GitHub OAuth access tokens
    {"ghu_", 20},  // GitHub App user-to-server tokens
    {"ghs_", 20},  // GitHub App installation tokens
    {"ghr_", 20},  // GitHub refresh tokens
    {"glpat-", 20},  // GitLab personal access tokens
    {"glrt-", 20},  // GitLab runner authentication tokens
    {"gldt-", 20},  // GitLab deploy tokens
    {"shpat_", 32},  // Shopify Admin API access tokens
    {"shpss_", 32},  // Shopify shared secrets
    {"shpca_", 32},  // Shopify custom-app access tokens
    {"shppa_", 32},  // Shopify private-app access tokens
    {"npm_", 20},  // npm access tokens
    {"pypi-", 20},  // PyPI API tokens
    {"hf_", 20},  // Hugging Face access tokens
    {"xapp-", 20},  // Slack app-level tokens
    {"dop_v1_", 40},  // DigitalOcean personal access tokens
    {"doo_v1_", 40},  // DigitalOcean OAuth access tokens
    {"ya29.", 20},  // Google OAuth 2.0 access tokens
    {"SG.", 20},  // SendGrid API keys
    {"GOCSPX-", 20},  // Google OAuth client secrets
    {"sntrys_", 20},  // Sentry organization auth tokens
    {"AKIA", 16},  // AWS long-term access key ids
    {"ASIA", 16},  // AWS temporary (STS) access key ids
    {"AIza", 30},  // Google API keys
}};
constexpr std::size_t kExtraMinTail = 10;

constexpr std::array<std::string_view, 4> kEnvNameContainers{"envvars", "env_vars", "env_http_headers",
                                                             "bearer_token_env_var"};
constexpr std::array<std::string_view, 6> kSecretParents{"env",     "auth",        "headers",
                                                         "environment", "httpheaders", "http_headers"};

bool starts_at(std::string_view text, std::size_t at, std::string_view p) { return bytes_at(text, at, p); }

// The length of the extra prefix at `at`: Stripe's webhook signing secrets,
// or 2 to 6 lower-case letters and Stripe's live- or test-mode marker.
std::size_t extra_prefix(std::string_view text, std::size_t at) {
  if (!ascii_lower(text[at])) return 0;
  if (starts_at(text, at, "whsec_")) return 6;
  std::size_t n = 0;
  while (n < 7 && at + n < text.size() && ascii_lower(text[at + n])) ++n;
  if (n < 2 || n > 6) return 0;
  if (starts_at(text, at + n, "_live_") || starts_at(text, at + n, "_test_")) return n + 6;
  return 0;
}

std::size_t word_run(std::string_view text, std::size_t at, bool dots) {
  std::size_t end = at;
  while (end < text.size() && (word_byte(text[end]) || (dots && text[end] == '.'))) ++end;
  return end;
}

bool has_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return ascii_digit(c); });
}

// The end of the prefix token at `at`, or 0. The first prefix that matches
// decides: a short tail is not measured again by a later, shorter prefix.
std::size_t prefix_token(std::string_view text, std::size_t at) {
  std::size_t prefix = 0;
  std::size_t min_tail = kExtraMinTail;
  bool dots = false;
  for (const auto& row : kPrefixes) {
    if (text[at] == row.text[0] && starts_at(text, at, row.text)) {
      prefix = row.text.size();
      min_tail = row.min_tail;
      dots = row.text.back() == '.';
      break;
    }
  }
  if (prefix == 0) prefix = extra_prefix(text, at);
  if (prefix == 0) return 0;
  const std::size_t end = word_run(text, at + prefix, dots);
  const std::string_view tail = text.substr(at + prefix, end - at - prefix);
  if (tail.size() < min_tail || !has_digit(tail)) return 0;
  return end;
}

std::size_t slack_token(std::string_view text, std::size_t at) {
  if (!starts_at(text, at, "xox") || at + 4 >= text.size() || text[at + 4] != '-') return 0;
  const std::size_t end = word_run(text, at, false);
  return end - at >= 15 ? end : 0;
}

std::size_t json_web_token(std::string_view text, std::size_t at) {
  if (!starts_at(text, at, "eyJ")) return 0;
  const std::size_t end = word_run(text, at, true);
  const std::string_view run = text.substr(at, end - at);
  const std::size_t d1 = run.find('.');
  if (d1 == std::string_view::npos) return 0;
  const std::size_t d2 = run.find('.', d1 + 1);
  if (d2 == std::string_view::npos || run.find('.', d2 + 1) != std::string_view::npos) return 0;
  return d1 >= 10 && d2 - d1 - 1 >= 10 ? end : 0;
}

void private_keys(std::string_view text, std::vector<SecretHit>& hits) {
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t begin = text.find("-----BEGIN ", p);
    if (begin == std::string_view::npos) return;
    std::size_t line_end = text.find('\n', begin);
    if (line_end == std::string_view::npos) line_end = text.size();
    if (text.substr(begin, line_end - begin).find("PRIVATE KEY") == std::string_view::npos) {
      p = line_end;
      continue;
    }
    std::size_t end = text.size();
    const std::size_t end_marker = text.find("-----END ", begin);
    if (end_marker != std::string_view::npos) {
      const std::size_t close = text.find("-----", end_marker + 9);
      if (close != std::string_view::npos) end = close + 5;
    }
    push_hit(text, begin, end, hits);
    p = end;
  }
}

void token_words(std::string_view text, std::vector<SecretHit>& hits) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!word_start(text, i)) {
      ++i;
      continue;
    }
    std::size_t end = prefix_token(text, i);
    if (end == 0) end = slack_token(text, i);
    if (end == 0) end = json_web_token(text, i);
    if (end != 0) {
      push_hit(text, i, end, hits);
      i = end;
    } else {
      // Nothing inside the rest of this word is a word start.
      i = word_run(text, i, false);
      if (i < text.size() && !word_byte(text[i])) ++i;
    }
  }
}

std::size_t trim_start(std::string_view text, std::size_t a, std::size_t b) {
  while (a < b) {
    const std::size_t n = space_at(text.substr(0, b), a);
    if (n == 0) break;
    a += n;
  }
  return a;
}

void assignments(std::string_view text, std::vector<SecretHit>& hits) {
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t next = text.find('\n', line);
    if (next == std::string_view::npos) next = text.size();
    std::size_t end = next;
    while (end > line && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    std::size_t a = trim_start(text, line, end);
    while (starts_at(text.substr(0, end), a, "export ")) a += 7;
    const std::size_t sep = find_any(text.substr(a, end - a), "=:");
    if (sep != std::string_view::npos && sep != 0) {
      std::string_view key = trim(text.substr(a, sep));
      while (!key.empty() && (key.front() == '"' || key.front() == '\'')) key.remove_prefix(1);
      while (!key.empty() && (key.back() == '"' || key.back() == '\'')) key.remove_suffix(1);
      const bool word = !key.empty() && std::all_of(key.begin(), key.end(), word_byte);
      if (word && is_secret_name(key)) {
        std::size_t vs = trim_start(text, a + sep + 1, end);
        std::size_t ve = vs + trim(text.substr(vs, end - vs)).size();
        while (ve > vs && (text[ve - 1] == ';' || text[ve - 1] == ',')) --ve;
        while (vs < ve && (text[vs] == '"' || text[vs] == '\'')) ++vs;
        while (ve > vs && (text[ve - 1] == '"' || text[ve - 1] == '\'')) --ve;
        const std::string_view value = text.substr(vs, ve - vs);
        bool space = false;
        for (std::size_t k = 0; k < value.size() && !space; ++k) space = space_at(value, k) != 0;
        if (value.size() >= 6 && !is_reference(value) && !is_env_lookup(value) && !is_host_or_file_name(value) &&
            !is_plain_value(value) && !space) {
          push_hit(text, vs, ve, hits);
        }
      }
    }
    line = next + 1;
  }
}

// An array position: an optional "+" and decimal digits that fit 64 bits.
bool is_position(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 20) return false;
  for (const char c : s) {
    if (!ascii_digit(c)) return false;
  }
  return s.size() < 20 || s <= "18446744073709551615";
}

template <std::size_t N>
bool lower_one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  const std::string l = ascii_lower(s);
  return std::find(list.begin(), list.end(), std::string_view(l)) != list.end();
}

SecretHit make_hit(std::string_view text, central::Ptr ptr, std::string_view value, std::size_t start,
                   std::size_t end, central::SecretClass cls) {
  SecretHit hit;
  hit.ptr = std::move(ptr);
  hit.raw = std::string(text.substr(start, end - start));
  hit.hint = hint(value);
  hit.start = start;
  hit.end = end;
  hit.class_ = cls;
  return hit;
}

}  // namespace

central::SecretSlot SecretHit::slot() const { return {ptr, class_, hint}; }

std::string hint(std::string_view secret) {
  if (chars(secret) < 16) return "";
  std::size_t at = secret.size();
  for (int n = 0; n < 4;) {
    --at;
    if ((static_cast<unsigned char>(secret[at]) & 0xC0) != 0x80) ++n;
  }
  return "\u2026" + std::string(secret.substr(at));
}

void push_hit(std::string_view text, std::size_t start, std::size_t end, std::vector<SecretHit>& hits) {
  for (const auto& h : hits) {
    if (h.start < end && start < h.end) return;
  }
  const std::string_view raw = text.substr(start, end - start);
  hits.push_back(make_hit(text, central::Ptr::Section{}, raw, start, end, central::SecretClass::Value));
}

std::vector<SecretHit> find_shapes(std::string_view text) {
  std::vector<SecretHit> hits;
  private_keys(text, hits);
  token_words(text, hits);
  assignments(text, hits);
  std::stable_sort(hits.begin(), hits.end(), [](const SecretHit& a, const SecretHit& b) { return a.start < b.start; });
  return hits;
}

std::optional<central::SecretClass> classify(const std::vector<std::string>& path, std::string_view value) {
  using central::SecretClass;
  if (value.empty() || value == kMask) return std::nullopt;
  if (!find_shapes(value).empty()) return SecretClass::Value;
  for (const auto& part : path) {
    if (lower_one_of(part, kEnvNameContainers)) return std::nullopt;
  }
  if (is_reference(value)) return std::nullopt;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (is_position(*it)) continue;
    if (is_secret_name(*it)) return SecretClass::Key;
    break;
  }
  if (path.size() >= 2) {
    for (std::size_t i = path.size() - 1; i-- > 0;) {
      if (is_position(path[i])) continue;
      if (lower_one_of(path[i], kSecretParents) && !is_plain_value(value)) return SecretClass::Key;
      break;
    }
  }
  if (is_high_entropy(value)) return SecretClass::Value;
  return std::nullopt;
}

std::optional<SecretHit> json_hit(std::string_view text, const std::vector<std::string>& path, std::string_view value,
                                  std::size_t start, std::size_t end) {
  const auto cls = classify(path, value);
  if (!cls) return std::nullopt;
  return make_hit(text, central::Ptr::Json{path}, value, start, end, *cls);
}

std::optional<SecretHit> toml_hit(std::string_view text, const std::vector<std::string>& path, std::string_view value,
                                  std::size_t start, std::size_t end) {
  const auto cls = classify(path, value);
  if (!cls) return std::nullopt;
  return make_hit(text, central::Ptr::Toml{path}, value, start, end, *cls);
}

std::optional<std::string> segment_text(const Level& level) {
  if (level.array) return std::to_string(level.position);
  return level.key;
}

}  // namespace secret
