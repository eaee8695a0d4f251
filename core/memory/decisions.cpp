/*
 * Turns an answered multiple-choice question into one line of text, unless the options only steer
 * the conversation, and spots questions that ask why. Both tests compare normalized text, so case
 * and accents do not matter.
 */
#include "core/memory/decisions.h"

#include <algorithm>
#include <array>

#include "core/memory/text.h"
#include "core/proto/text.h"

namespace memory {
namespace {

constexpr std::size_t kDecisionLimit = 200;

constexpr std::array<std::string_view, 19> kControlWords = {
    "ok",      "no",       "sim",       "nao",       "yes",     "pode",     "stop",
    "parar",   "seguir",   "cancel",    "reject",    "aprovar", "approve",  "proceed",
    "cancelar", "rejeitar", "continue", "continuar", "pode seguir"};

bool is_control_word(std::string_view label) {
  std::string_view rest = proto::trim(label);
  while (!rest.empty() && (rest.back() == '.' || rest.back() == '!')) rest.remove_suffix(1);
  const std::string word = normalize(rest);
  return std::find(kControlWords.begin(), kControlWords.end(), word) != kControlWords.end();
}

}  // namespace

std::optional<std::string> decision_from_answer(std::string_view question, const std::vector<std::string>& labels,
                                                std::size_t chosen) {
  if (chosen >= labels.size() || labels.size() < 2) return std::nullopt;
  const std::string_view label = proto::trim(labels[chosen]);
  if (label.empty()) return std::nullopt;
  // One real option is enough: with "Use Postgres" and "no" on offer, choosing "no" still yields a
  // decision, because the list is not made of control words alone.
  if (std::all_of(labels.begin(), labels.end(), is_control_word)) return std::nullopt;
  return proto::truncate(std::string(proto::trim(question)) + " \u2192 " + std::string(label), kDecisionLimit);
}

}  // namespace memory

namespace memory {

bool why_question(std::string_view question) {
  // The added space lets a bare "why" match "why ", while "whynot" still does not.
  const std::string text = normalize(question) + " ";
  return text.starts_with("why ") || text.starts_with("porque ") || text.starts_with("por que ");
}

}  // namespace memory
