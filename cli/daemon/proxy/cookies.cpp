/*
 * Collects the cookies of a request that may be passed on, by splitting each matching header at
 * its semicolons and leaving out one given cookie.
 */
#include "cli/daemon/proxy/cookies.h"

#include <algorithm>

namespace proxy {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> other_cookies(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view header, std::string_view excluded) {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers) {
    if (!same_name(name, header)) continue;
    std::string_view rest = value;
    for (;;) {
      const std::size_t cut = rest.find(';');
      // Without a further semicolon `cut` is npos, and the piece is the whole remainder.
      const std::string_view piece = trim(rest.substr(0, cut));
      // Name and value must both match, case included: "a=1; p=x; b=2" without "p=x" gives "a=1"
      // and "b=2", while "p=y" would stay.
      if (!piece.empty() && piece != excluded) out.emplace_back(piece);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  return out;
}

}  // namespace proxy
