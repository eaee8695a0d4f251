// Errors in dev-service output: each error line with the lines after it
// makes a block; the source files its lines name become the error's frames.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>

#include "cli/daemon/culprit/culprit.h"
#include "core/paths.h"
#include "core/spin/lines.h"

namespace vorod::culprit {
namespace {

constexpr std::size_t kBlockFollowers = 12;

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_error_line(std::string_view line) {
  const std::string_view t = trim(line);
  return !t.empty() && !spin::error_excerpt(t) && spin::has_error_word(t) && !spin::says_no_errors(t);
}

bool source_extension(std::string_view ext) {
  for (std::string_view known : {"ts", "js", "py", "rb", "go", "rs", "kt", "cs", "ex", "tsx", "jsx", "mjs", "cjs",
                                 "mts", "cts", "vue", "php", "exs", "java", "dart", "astro", "swift", "svelte"}) {
    if (ext == known) return true;
  }
  return false;
}

std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int32_t>(line.size());
  std::int32_t start = 0;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    const bool cut = (c >= 0 && u_isUWhiteSpace(c)) || (c >= 0 && c < 0x80 && std::string_view("\"'(),<>[]`{}").find(
                                                                                   static_cast<char>(c)) != std::string_view::npos);
    if (!cut) continue;
    if (at > start) out.push_back(line.substr(start, at - start));
    start = i;
  }
  if (length > start) out.push_back(line.substr(start));
  return out;
}

std::optional<std::uint32_t> line_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto ai = inner.begin();
  for (auto bi = outer.begin(); bi != outer.end(); ++bi) {
    if (bi->empty()) continue;
    if (ai == inner.end() || *ai != *bi) return false;
    ++ai;
  }
  return true;
}

std::filesystem::path real_or_given(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(p, ec);
  return ec ? p : real;
}

}  // namespace

std::vector<Reference> references(std::string_view line) {
  std::vector<Reference> out;
  for (std::string_view token : tokens(line)) {
    while (!token.empty() && (token.back() == '.' || token.back() == ';')) token.remove_suffix(1);
    if (token.size() > 6) {
      if (token.starts_with("file://")) token.remove_prefix(7);
      if (token.size() > 19 && token.starts_with("webpack-internal:///")) token.remove_prefix(20);
      if (token.size() > 9 && token.starts_with("webpack://")) token.remove_prefix(10);
    }
    const std::size_t colon = token.find(':');
    std::string_view path = token.substr(0, colon);
    std::uint32_t number = 0;
    if (colon != std::string_view::npos) {
      std::string_view rest = token.substr(colon + 1);
      number = line_number(rest.substr(0, rest.find(':'))).value_or(0);
    }
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || !source_extension(path.substr(dot + 1))) continue;
    if (path.find("node_modules") != std::string_view::npos || path.starts_with("internal/")) continue;
    while (path.starts_with("./")) path.remove_prefix(2);
    Reference r{std::string(path), number};
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(std::move(r));
  }
  return out;
}

std::vector<CulpritEvent> service_events(const ServiceBatch& batch, std::uint64_t now) {
  const std::filesystem::path folder = real_or_given(batch.folder);
  const std::filesystem::path root = paths::project_root(folder);
  std::vector<CulpritEvent> out;
  for (std::size_t i = 0; i < batch.lines.size();) {
    if (!is_error_line(batch.lines[i])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < batch.lines.size() && end - i <= kBlockFollowers && !is_error_line(batch.lines[end])) ++end;
    std::vector<ErrorFrame> frames;
    for (std::size_t j = i; j < end; ++j) {
      for (const Reference& r : references(batch.lines[j])) {
        std::vector<std::filesystem::path> candidates;
        if (r.path.starts_with('/')) {
          candidates.push_back(r.path);
        } else {
          candidates.push_back(folder / r.path);
          candidates.push_back(root / r.path);
        }
        for (const std::filesystem::path& c : candidates) {
          std::error_code ec;
          if (!std::filesystem::is_regular_file(c, ec)) continue;
          const std::filesystem::path real = std::filesystem::canonical(c, ec);
          if (ec) continue;
          std::optional<std::filesystem::path> base;
          if (inside(real, folder)) {
            base = folder;
          } else if (inside(real, root)) {
            base = root;
          }
          if (!base) continue;
          ErrorFrame f{real.string(), real.lexically_relative(*base).generic_string(), std::nullopt, r.line};
          const bool known = std::any_of(frames.begin(), frames.end(), [&](const ErrorFrame& g) {
            return g.line == f.line && paths::same_path(g.path, f.path);
          });
          if (!known) frames.push_back(std::move(f));
          break;
        }
      }
    }
    if (!frames.empty()) out.push_back({batch.lines[i], std::move(frames), ServiceOrigin{batch.name, batch.command}, now});
    i = end;
  }
  return out;
}

}  // namespace vorod::culprit
