#include "core/machines/remote_text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "core/procs.h"
#include "core/proto/text.h"
#include "core/versioned.h"

namespace machines {
namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\f' || line[i] == '\v')) ++i;
    const std::size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\f' || line[i] == '\v')) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string id_base(std::string_view name) {
  const std::size_t at = name.rfind('@');
  if (at != std::string_view::npos) name.remove_prefix(at + 1);
  std::string out;
  out.reserve(name.size());
  // Every byte of a non-ASCII character becomes one dash, as any other
  // character does; the dashes are kept and trimmed at the ends only.
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    std::size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '-';
    }
    i += std::min(len, name.size() - i);
  }
  const std::size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "maquina";
  const std::size_t last = out.find_last_not_of('-');
  out = out.substr(first, last - first + 1);
  if (out.size() > 24) out.resize(24);
  return out;
}

bool taken_id(const std::vector<Machine>& taken, std::string_view id) {
  return std::any_of(taken.begin(), taken.end(), [&](const Machine& m) { return m.id == id; });
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string unique_id(std::string_view name, const std::vector<Machine>& taken) {
  const std::string base = id_base(name);
  if (!taken_id(taken, base)) return base;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (!taken_id(taken, candidate)) return candidate;
  }
}

std::optional<std::string> ssh_error_line(std::string_view bytes) {
  const std::string text = text::lossy_utf8(bytes);
  std::optional<std::string> last;
  for (std::string_view line : lines_of(text)) {
    line = proto::trim(line);
    if (line.empty() || line.starts_with("Warning: Permanently added")) continue;
    last = std::string(line);
  }
  return last;
}

bool is_ssh_destination(std::string_view target) {
  if (target.empty() || target.front() == '-') return false;
  const std::vector<std::string_view> runs = proto::split_on_space(target);
  return runs.size() == 1 && runs.front().size() == target.size();
}

std::string_view host_of(std::string_view destination) {
  const std::size_t at = destination.rfind('@');
  return at == std::string_view::npos ? destination : destination.substr(at + 1);
}

std::vector<std::string> ssh_hosts(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  std::vector<std::string> hosts;
  std::vector<fs::path> stack{home / ".ssh" / "config"};
  int taken = 0;
  while (!stack.empty()) {
    if (taken == 16) break;
    const fs::path file = stack.back();
    stack.pop_back();
    ++taken;
    Result<std::optional<std::string>> text = versioned::read_file(file);
    if (!text || !*text) continue;
    for (std::string_view line : lines_of(**text)) {
      const std::vector<std::string_view> words = words_of(line);
      if (words.empty()) continue;
      std::string first(words.front());
      std::transform(first.begin(), first.end(), first.begin(),
                     [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
      if (first == "include") {
        for (std::size_t i = 1; i < words.size(); ++i) {
          const std::string_view word = words[i];
          const fs::path path = word.starts_with("~/") ? home / word.substr(2) : home / ".ssh" / word;
          if (word.find('*') == std::string_view::npos) {
            stack.push_back(path);
            continue;
          }
          std::error_code ec;
          for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_regular_file(type_ec)) stack.push_back(it->path());
          }
        }
      } else if (first == "host") {
        for (std::size_t i = 1; i < words.size(); ++i) {
          const std::string_view word = words[i];
          if (word.find_first_of("*?!") != std::string_view::npos) continue;
          if (std::find(hosts.begin(), hosts.end(), word) == hosts.end()) hosts.emplace_back(word);
        }
      }
    }
  }
  return hosts;
}

std::optional<std::string> zone_of_link(std::string_view target) {
  const std::size_t at = target.find("zoneinfo/");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view zone = target.substr(at + 9);
  if (zone.empty()) return std::nullopt;
  for (char c : zone) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '_' || c == '+' || c == '-';
    if (!ok) return std::nullopt;
  }
  return std::string(zone);
}

std::optional<std::string> local_time_zone() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/etc/localtime", buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  return zone_of_link(std::string_view(buffer, static_cast<std::size_t>(n)));
}

bool same_link(const Link& a, const Link& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = a.get_if<Link::Online>()) return x->sessions == b.get_if<Link::Online>()->sessions;
  if (const auto* x = a.get_if<Link::Mismatch>()) return x->remote == b.get_if<Link::Mismatch>()->remote;
  if (const auto* x = a.get_if<Link::Installing>()) return x->step == b.get_if<Link::Installing>()->step;
  if (const auto* x = a.get_if<Link::Offline>()) {
    const auto* y = b.get_if<Link::Offline>();
    return x->since == y->since && x->reason == y->reason;
  }
  return true;
}

}  // namespace machines
