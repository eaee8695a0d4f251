/*
 * Sorts a form field into a protection class from two of its HTML attributes. The autocomplete
 * text is lowered and split into tokens, and the tests then run in order, so the first class that
 * fits wins.
 */
#include "core/browser_guard/fields.h"

#include <string>
#include <vector>

#include "core/central/unicode.h"

namespace guard {
namespace {

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  const std::string low = central::uc::ascii_lower(text);
  std::size_t at = 0;
  while (at < low.size()) {
    const std::size_t start = low.find_first_not_of(" \t\n\r\f", at);
    if (start == std::string::npos) break;
    // The last token has no white space after it; the npos found there is clamped to the text's
    // end, which also ends the loop.
    const std::size_t end = std::min(low.size(), low.find_first_of(" \t\n\r\f", start));
    out.push_back(low.substr(start, end - start));
    at = end;
  }
  return out;
}

}  // namespace

std::uint8_t field_protection(std::string_view type, std::string_view autocomplete) {
  const std::vector<std::string> words = tokens(autocomplete);
  auto has = [&](auto&& test) {
    for (const std::string& w : words) {
      if (test(w)) return true;
    }
    return false;
  };
  // Password comes first: "cc-csc new-password" is a password field, not a card.
  if (central::uc::ascii_lower(type) == "password" || has([](const std::string& w) { return w == "new-password" || w == "current-password"; })) {
    return kPassword;
  }
  if (has([](const std::string& w) { return w.size() > 2 && w.starts_with("cc-"); })) return kPaymentCard;
  if (has([](const std::string& w) { return w == "one-time-code"; })) return kOneTimeCode;
  return kNotProtected;
}

}  // namespace guard
