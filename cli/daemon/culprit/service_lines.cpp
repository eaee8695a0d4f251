// Errors in dev-service output: each error line with the lines after it
// makes a block; the source files its lines name become the error's frames.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "cli/daemon/culprit/culprit.h"
#include "cli/daemon/services/service.h"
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
  // The word test first: it is the quickest, and turns most lines away.
  return !t.empty() && spin::has_error_word(t) && !spin::error_excerpt(t) && !spin::says_no_errors(t);
}

bool source_extension(std::string_view ext) {
  for (std::string_view known : {"ts", "js", "py", "rb", "go", "rs", "kt", "cs", "ex", "tsx", "jsx", "mjs", "cjs",
                                 "mts", "cts", "vue", "php", "exs", "java", "dart", "astro", "swift", "svelte"}) {
    if (ext == known) return true;
  }
  return false;
}

// Which ASCII characters cut a line into tokens: Unicode's white space and
// the twelve marks that surround paths in messages.
struct AsciiCuts {
  bool cut[128] = {};
  AsciiCuts() {
    for (UChar32 c = 0; c < 128; ++c) cut[c] = u_isUWhiteSpace(c);
    for (char c : std::string_view("\"'(),<>[]`{}")) cut[static_cast<unsigned char>(c)] = true;
  }
};

std::vector<std::string_view> tokens(std::string_view line) {
  static const AsciiCuts ascii;
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int32_t>(line.size());
  std::int32_t start = 0;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    bool cut = false;
    if (bytes[i] < 0x80) {
      cut = ascii.cut[bytes[i]];
      ++i;
    } else {
      UChar32 c = 0;
      U8_NEXT(bytes, i, length, c);
      cut = c >= 0 && u_isUWhiteSpace(c);
    }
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

std::filesystem::path real_or_given(const std::filesystem::path& p, bool* resolved = nullptr) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(p, ec);
  if (resolved) *resolved = !ec;
  return ec ? p : real;
}

// Whether the canonical text `inner` is `outer` or lies below it.
bool within_text(std::string_view inner, std::string_view outer) {
  if (!inner.starts_with(outer)) return false;
  return inner.size() == outer.size() || outer.ends_with('/') || inner[outer.size()] == '/';
}

// Resolves the files that a cycle's lines name. Below a folder that is
// already canonical, a relative path made of plain names, whose folders are
// real folders and whose last name a regular file, is its own canonical form:
// one lstat of each file and folder not seen before in the cycle, where
// realpath would look at every part of the whole path again. What it saw is
// kept for one cycle only: files come and go between cycles.
class Resolver {
 public:
  // The canonical text of `base` / `rel` when that is plain as above and
  // names a regular file; none when it is not plain or not such a file
  // (regular_file then gives the system's answer).
  std::optional<std::string> plain_file(const std::filesystem::path& base, std::string_view rel) {
    if (!plain(rel)) return std::nullopt;
    std::string at = base.native();
    for (std::size_t i = 0; i < rel.size();) {
      const std::size_t slash = std::min(rel.find('/', i), rel.size());
      const std::string_view name = rel.substr(i, slash - i);
      i = slash + 1;
      if (name.empty()) continue;
      if (at.empty() || at.back() != '/') at += '/';
      at += name;
      const bool last = i >= rel.size();
      auto known = seen_.find(at);
      if (known == seen_.end()) {
        struct stat st;
        const bool ok = ::lstat(at.c_str(), &st) == 0;
        known = seen_.emplace(at, !ok ? Kind::Other : S_ISREG(st.st_mode) ? Kind::File
                                                    : S_ISDIR(st.st_mode) ? Kind::Folder
                                                                          : Kind::Other).first;
      }
      if (last) return known->second == Kind::File ? std::optional<std::string>(at) : std::nullopt;
      if (known->second != Kind::Folder) return std::nullopt;
    }
    return std::nullopt;
  }

  // The canonical form of `c` when it names a regular file (links followed).
  static std::optional<std::filesystem::path> regular_file(const std::filesystem::path& c) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(c, ec)) return std::nullopt;
    std::filesystem::path real = std::filesystem::canonical(c, ec);
    if (ec) return std::nullopt;
    return real;
  }

 private:
  static bool plain(std::string_view rel) {
    if (rel.empty() || rel.front() == '/' || rel.back() == '/') return false;
    for (std::size_t i = 0; i <= rel.size();) {
      const std::size_t slash = std::min(rel.find('/', i), rel.size());
      const std::string_view name = rel.substr(i, slash - i);
      if (name == "." || name == "..") return false;
      i = slash + 1;
    }
    return true;
  }

  enum class Kind : std::uint8_t { File, Folder, Other };  // Other: missing, a link, ...
  std::unordered_map<std::string, Kind> seen_;  // path -> what lstat found there
};

}  // namespace

std::vector<Reference> references(std::string_view line) {
  std::vector<Reference> out;
  // Every reference names a file with an extension.
  if (line.find('.') == std::string_view::npos) return out;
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

namespace {

void add_events(const ServiceBatch& batch, std::uint64_t now, Resolver& resolve, std::vector<CulpritEvent>& out) {
  bool folder_real = false;
  const std::filesystem::path folder = real_or_given(batch.folder, &folder_real);
  const std::filesystem::path root = paths::project_root(folder);
  // Each line is weighed once: the line that ends a block starts the next.
  std::vector<signed char> error_at(batch.lines.size(), -1);
  auto error_line = [&](std::size_t i) {
    if (error_at[i] < 0) error_at[i] = is_error_line(batch.lines[i]) ? 1 : 0;
    return error_at[i] == 1;
  };
  for (std::size_t i = 0; i < batch.lines.size();) {
    if (!error_line(i)) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < batch.lines.size() && end - i <= kBlockFollowers && !error_line(end)) ++end;
    std::vector<ErrorFrame> frames;
    for (std::size_t j = i; j < end; ++j) {
      for (const Reference& r : references(batch.lines[j])) {
        const bool absolute = r.path.starts_with('/');
        for (int candidate = 0; candidate < (absolute ? 1 : 2); ++candidate) {
          std::optional<ErrorFrame> f;
          if (!absolute && folder_real) {
            // Below a canonical folder a plain path's text is its canonical
            // form; inside and relative are then plain text tests.
            if (std::optional<std::string> at = resolve.plain_file(candidate == 0 ? folder : root, r.path)) {
              const std::string_view base = within_text(*at, folder.native()) ? folder.native() : root.native();
              if (!within_text(*at, base)) continue;
              std::string file = at->substr(base.size() + (base.ends_with('/') ? 0 : 1));
              f = ErrorFrame{std::move(*at), std::move(file), std::nullopt, r.line};
            }
          }
          if (!f) {
            const std::optional<std::filesystem::path> found =
                absolute ? resolve.regular_file(r.path)
                         : resolve.regular_file((candidate == 0 ? folder : root) / r.path);
            if (!found) continue;
            const std::filesystem::path& real = *found;
            std::optional<std::filesystem::path> base;
            if (inside(real, folder)) {
              base = folder;
            } else if (inside(real, root)) {
              base = root;
            }
            if (!base) continue;
            f = ErrorFrame{real.string(), real.lexically_relative(*base).generic_string(), std::nullopt, r.line};
          }
          const bool known = std::any_of(frames.begin(), frames.end(), [&](const ErrorFrame& g) {
            return g.line == f->line && paths::same_path(g.path, f->path);
          });
          if (!known) frames.push_back(std::move(*f));
          break;
        }
      }
    }
    if (!frames.empty()) out.push_back({batch.lines[i], std::move(frames), ServiceOrigin{batch.name, batch.command}, now});
    i = end;
  }
}

}  // namespace

std::vector<ServiceBatch> new_service_lines(std::map<proto::SessionId, std::uint64_t>& seen,
                                            const std::vector<services::ServiceHandle>& running) {
  std::erase_if(seen, [&](const auto& entry) {
    return std::none_of(running.begin(), running.end(),
                        [&](const services::ServiceHandle& s) { return s->id == entry.first; });
  });
  std::vector<ServiceBatch> out;
  for (const services::ServiceHandle& service : running) {
    std::lock_guard<std::mutex> lock(service->mu);
    const std::uint64_t total = service->log.total;
    auto [at, first] = seen.try_emplace(service->id, total);
    if (first) continue;
    const std::uint64_t before = at->second;
    at->second = total;
    const std::deque<proto::LogLine>& held = service->log.lines;
    const std::size_t fresh = static_cast<std::size_t>(std::min<std::uint64_t>(total > before ? total - before : 0, held.size()));
    if (fresh == 0) continue;
    ServiceBatch batch{service->cwd, service->name, service->command, {}};
    batch.lines.reserve(fresh);
    for (std::size_t i = held.size() - fresh; i < held.size(); ++i) batch.lines.push_back(held[i].text);
    out.push_back(std::move(batch));
  }
  return out;
}

std::vector<CulpritEvent> service_events(const ServiceBatch& batch, std::uint64_t now) {
  Resolver resolve;
  std::vector<CulpritEvent> out;
  add_events(batch, now, resolve, out);
  return out;
}

std::vector<CulpritEvent> service_events(const std::vector<ServiceBatch>& batches, std::uint64_t now) {
  Resolver resolve;
  std::vector<CulpritEvent> out;
  for (const ServiceBatch& batch : batches) add_events(batch, now, resolve, out);
  return out;
}

}  // namespace vorod::culprit
