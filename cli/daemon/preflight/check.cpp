#include "cli/daemon/preflight/check.h"
#include "cli/daemon/limits/table.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/forecast/log.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session_create.h"
#include "core/central/unicode.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/language.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"

namespace preflight {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
namespace uc = central::uc;


std::vector<char32_t> chars_of(std::string_view text) {
  std::vector<char32_t> out;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) { out.push_back(d.value); });
  return out;
}

bool run_char(char32_t c) { return c == U'_' || uc::is_alnum(c); }

// The folded words of `prompt`: lower case, accents removed, anything but
// letters and digits a space.
std::vector<std::string> folded_words(std::string_view prompt) {
  std::string folded;
  utf8::for_each(prompt, [&](const utf8::Decoded& d, std::size_t) { utf8::append(folded, proto::fold_char(d.value)); });
  std::vector<std::string> out;
  for (std::string_view w : proto::split_on_space(folded)) out.emplace_back(w);
  return out;
}

bool stem(const std::string& word, std::string_view prefix, std::size_t least) {
  return word.size() >= least && word.starts_with(prefix);
}

bool vague_words(std::string_view prompt) {
  std::vector<std::string> words = folded_words(prompt);
  for (const std::string& w : words) {
    if (stem(w, "melhor", 6) || stem(w, "otimiz", 6) || stem(w, "arrum", 5) || stem(w, "ajeit", 5) ||
        stem(w, "consert", 7)) {
      return true;
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!stem(words[i], "deix", 4)) continue;
    for (std::size_t j = i + 1; j < words.size() && j <= i + 3; ++j) {
      if (stem(words[j], "bonit", 5) || stem(words[j], "modern", 6)) return true;
    }
  }
  return false;
}

bool usable(const proto::ProviderLimits& p) { return !p.status.is<proto::LimitStatus::Unavailable>(); }

bool current(const proto::LimitWindow& w, std::uint64_t now) { return !w.scope && (!w.resets_at || *w.resets_at > now); }

float effective(const proto::LimitWindow& w) { return w.blocked && w.used_percent < 100 ? 100.0f : w.used_percent; }

std::optional<proto::AgentKind> switch_to(const std::vector<proto::ProviderLimits>& table, proto::AgentKind kind,
                                          std::uint64_t now) {
  std::vector<proto::AgentKind> candidates;
  for (const proto::ProviderLimits& p : table) {
    if (p.agent == kind || !usable(p)) continue;
    bool any = false;
    bool low = true;
    for (const proto::LimitWindow& w : p.windows) {
      if (!current(w, now)) continue;
      any = true;
      if (effective(w) >= 60) low = false;
    }
    if (any && low) candidates.push_back(p.agent);
  }
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() == 1) return candidates.front();
  auto has = [&](proto::AgentKind k) { return std::find(candidates.begin(), candidates.end(), k) != candidates.end(); };
  if (kind == proto::AgentKind::Claude && has(proto::AgentKind::Codex)) return proto::AgentKind::Codex;
  if (kind != proto::AgentKind::Claude && has(proto::AgentKind::Claude)) return proto::AgentKind::Claude;
  return candidates.front();
}

// The plain note of `kind`: its first usable entry's most used current
// window, at 85 % or more.
std::optional<intel::LimitNote> plain_note(const std::vector<proto::ProviderLimits>& table, proto::AgentKind kind,
                                           std::uint64_t now) {
  auto entry = std::find_if(table.begin(), table.end(),
                            [&](const proto::ProviderLimits& p) { return p.agent == kind && usable(p); });
  if (entry == table.end()) return std::nullopt;
  const proto::LimitWindow* top = nullptr;
  for (const proto::LimitWindow& w : entry->windows) {
    if (!current(w, now)) continue;
    // On a tie the later window wins.
    if (!top || effective(w) >= effective(*top)) top = &w;
  }
  if (!top || effective(*top) < 85) return std::nullopt;
  intel::LimitNote note;
  note.agent = kind;
  note.window = top->label;
  note.used = effective(*top);
  note.resets_at = top->resets_at;
  note.switch_to = switch_to(table, kind, now);
  return note;
}

std::optional<intel::Question> ask_model(std::string_view prompt, const std::string& project) {
  const Clock::time_point start = Clock::now();
  if (!ai::quick_model_available()) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + kBudget - Clock::now());
  if (left < kLeastLeft) return std::nullopt;
  const std::string user = "Write the questions and options in " + std::string(i18n::language_name()) + ".\n\nProject: " + project +
                           "\n\nRequest:\n" + proto::truncate(proto::trim(prompt), 6000);
  Result<std::string> answer = ai::quick_complete(ai::Feature::Preflight, kSystem, user, 300, left);
  if (!answer) {
    vorod::log("pre-flight: no questions (" + answer.error().text() + ")");
    return std::nullopt;
  }
  return parse_answer(*answer);
}

}  // namespace

bool is_code_reference(std::string_view raw) {
  const bool dot_too = !raw.empty() && raw.back() == '.';
  auto strip = [&](char c) { return std::string_view("!(),:;?[]").find(c) != std::string_view::npos || (dot_too && c == '.'); };
  std::string_view w = raw;
  while (!w.empty() && strip(w.front())) w.remove_prefix(1);
  while (!w.empty() && strip(w.back())) w.remove_suffix(1);
  if (w.empty()) return false;
  if (w.starts_with("/") || w.starts_with("./") || w.starts_with("~/")) return true;
  const std::vector<char32_t> c = chars_of(w);
  auto slash = std::find(c.begin(), c.end(), U'/');
  if (slash != c.end() && slash - c.begin() >= 2 && c.end() - slash - 1 >= 2) return true;
  for (std::size_t i = 1; i < c.size(); ++i) {
    if (c[i] != U'.') continue;
    std::size_t run = 0;
    while (i + 1 + run < c.size() && run_char(c[i + 1 + run])) ++run;
    if (run >= 1 && run <= 5) return true;
  }
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    if (c[i] < 128 && c[i + 1] < 128 && uc::ascii_lower(char(c[i])) && uc::ascii_upper(char(c[i + 1]))) return true;
    if (i + 2 < c.size() && uc::is_alnum(c[i]) && c[i + 1] == U'_' && uc::is_alnum(c[i + 2])) return true;
  }
  return false;
}

bool worth_asking(std::string_view prompt) {
  const std::vector<std::string_view> words = proto::split_on_space(prompt);
  const std::size_t w = words.size();
  if (w < 3 || w > 40) return false;
  if (w <= 25) {
    bool plain = prompt.find('`') == std::string_view::npos && prompt.find("http://") == std::string_view::npos &&
                 prompt.find("https://") == std::string_view::npos && prompt.find("www.") == std::string_view::npos &&
                 std::count(prompt.begin(), prompt.end(), '"') < 2 && prompt.find("“") == std::string_view::npos &&
                 prompt.find("«") == std::string_view::npos &&
                 std::none_of(words.begin(), words.end(), [](std::string_view x) { return is_code_reference(x); });
    if (plain) return true;
  }
  return vague_words(prompt);
}

std::optional<intel::Question> parse_answer(std::string_view answer) {
  std::size_t open = answer.find('{');
  std::size_t close = answer.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  Json value = Json::parse(answer.substr(open, close - open + 1), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto blocking = value.find("blocking");
  if (blocking == value.end() || !blocking->is_boolean() || !blocking->get<bool>()) return std::nullopt;
  auto questions = value.find("questions");
  if (questions == value.end() || !questions->is_array()) return std::nullopt;
  for (const Json& q : *questions) {
    if (!q.is_object()) continue;
    auto text = q.find("q");
    if (text == q.end()) text = q.find("text");
    if (text == q.end() || !text->is_string()) continue;
    intel::Question out;
    out.text = std::string(proto::trim(text->get<std::string>()));
    if (out.text.empty()) continue;
    auto options = q.find("options");
    if (options == q.end() || !options->is_array()) continue;
    for (const Json& o : *options) {
      if (!o.is_string()) continue;
      std::string option(proto::trim(o.get<std::string>()));
      if (!option.empty()) out.options.push_back(std::move(option));
    }
    if (out.options.size() < 2 || out.options.size() > 3) continue;
    auto fallback = q.find("default");
    if (fallback != q.end() && fallback->is_number_integer() && fallback->get<std::int64_t>() >= 0 &&
        fallback->get<std::int64_t>() < static_cast<std::int64_t>(out.options.size())) {
      out.default_ = static_cast<std::uint8_t>(fallback->get<std::int64_t>());
    }
    return out;
  }
  return std::nullopt;
}

std::optional<intel::LimitNote> limit_note(const std::vector<proto::ProviderLimits>& table,
                                           const std::vector<proto::CreateRequest>& requests, std::uint64_t now) {
  std::optional<proto::AgentKind> previous;
  for (const proto::CreateRequest& r : requests) {
    if (previous == r.agent.kind) continue;
    previous = r.agent.kind;
    if (std::optional<intel::LimitNote> note = plain_note(table, r.agent.kind, now)) return note;
  }
  return std::nullopt;
}

std::optional<intel::LimitNote> unattended_note(const std::vector<proto::ProviderLimits>& table,
                                                const std::vector<proto::CreateRequest>& requests,
                                                const std::string& project, std::uint64_t now,
                                                const Forecast& forecast) {
  if (requests.empty()) return std::nullopt;
  const proto::AgentKind kind = requests.front().agent.kind;
  auto entry = std::find_if(table.begin(), table.end(),
                            [&](const proto::ProviderLimits& p) { return p.agent == kind && usable(p); });
  if (entry == table.end()) return std::nullopt;
  const auto n = static_cast<float>(std::count_if(requests.begin(), requests.end(),
                                                  [&](const proto::CreateRequest& r) { return r.agent.kind == kind; }));
  std::optional<std::array<std::uint32_t, 3>> minutes = forecast.minutes(project, kind);
  if (!minutes) return plain_note(table, kind, now);
  const float central = static_cast<float>((*minutes)[1]);
  const proto::LimitWindow* top = nullptr;
  float top_projected = 0;
  for (const proto::LimitWindow& w : entry->windows) {
    if (!current(w, now)) continue;
    std::optional<float> rate = forecast.rate(w.id, kind);
    if (!rate) return plain_note(table, kind, now);
    // A window that resets before the work would end is not projected.
    if (w.resets_at && *w.resets_at <= now + static_cast<std::uint64_t>(central) * 60000) continue;
    const float projected = *rate * central * n + w.used_percent;
    if (!top || projected >= top_projected) {
      top = &w;
      top_projected = projected;
    }
  }
  if (!top || top_projected < 95) return std::nullopt;
  intel::LimitNote note;
  note.agent = kind;
  note.window = top->label;
  note.used = effective(*top);
  note.projected = top_projected;
  note.resets_at = top->resets_at;
  note.minutes = std::pair{(*minutes)[0], (*minutes)[2]};
  note.switch_to = switch_to(table, kind, now);
  return note;
}

intel::PreflightReport check(const std::vector<proto::CreateRequest>& requests, bool unattended) {
  intel::PreflightReport report;
  if (requests.empty()) return report;
  const std::filesystem::path project = git::common_root(vorod::expand_tilde(requests.front().cwd));
  const std::string project_name = project.filename().string();
  const std::optional<std::string>& prompt = requests.front().prompt;
  if (unattended && requests.size() == 1 && prompt && worth_asking(*prompt)) {
    if (std::optional<intel::Question> q = ask_model(*prompt, project_name)) report.questions.push_back(*q);
  }
  // Unattended requests look at the first kind only.
  const std::vector<proto::ProviderLimits> table = limits::snapshot();
  if (unattended) {
    const Forecast from_log{
        .minutes = [](const std::string& folder, proto::AgentKind kind) {
          return forecast::first_turn_minutes(folder, kind);
        },
        .rate = [](const std::string& window, proto::AgentKind kind) { return forecast::usage_rate(window, kind); },
    };
    report.limit = unattended_note(table, requests, project.string(), times::now_ms(), from_log);
  } else {
    report.limit = limit_note(table, requests, times::now_ms());
  }
  return report;
}

}  // namespace preflight
