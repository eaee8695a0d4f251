// core/chat/echo.cpp: folding and the echo check.
#include "core/chat/echo.h"

#include "core/central/unicode.h"
#include "core/utf8.h"

namespace chat {
namespace {

namespace uc = central::uc;

// Enough to tell two replies apart; a long reply costs no more than a short one.
constexpr std::size_t kEchoChars = 80;

}  // namespace

std::string fold(std::string_view text) {
  std::string out;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    if (uc::is_alnum(d.value)) uc::append_lower(out, d.value);
  });
  return out;
}

std::string fold_prefix(std::string_view text, std::size_t n) {
  // Stops once enough is folded: the rest of a long text is never read.
  std::string out;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size() && count < n;) {
    const utf8::Decoded d = utf8::decode(text.substr(at));
    at += d.size;
    if (!uc::is_alnum(d.value)) continue;
    const std::size_t before = out.size();
    uc::append_lower(out, d.value);
    count += utf8::count(std::string_view(out).substr(before));
  }
  return std::string(utf8::prefix(out, n));
}

bool assistant_said(std::string_view text, const std::vector<ChatItem>& items) {
  const std::string needle = fold_prefix(text, kEchoChars);
  if (needle.empty()) return true;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->kind.is<ChatKind::User>() || it->kind.is<ChatKind::Tool>()) return false;
    if (const auto* said = it->kind.get_if<ChatKind::Assistant>())
      if (fold(said->text).find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace chat
