// cli/daemon/double/summaries.h: what each working agent was asked to do, as
// the duplicate-work detector compares it: one candidate summary per live
// agent session, its candidate text, the weighted term map of that text and
// the small measures taken on two of them. Pure computation over copies of
// session data; nothing here keeps state.
//
// The vocabulary (stop words, synonyms, generic words) is fixed and bilingual:
// agents are asked in English and Portuguese alike, and "corrija o bug" must
// meet "fix the bug".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/ids.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::duplicates {

struct CandidateSummary {
  std::string name;
  std::filesystem::path project;
  std::filesystem::path cwd;
  std::vector<std::string> prompts;  // at most 2, oldest first
  std::vector<std::string> plan;     // titles of the steps not done, in plan order
  std::vector<std::string> queue;    // messages waiting to be typed
  std::optional<std::string> group;  // the group's id
  std::optional<std::string> last;   // preview of the last message, 300 characters
  proto::SessionId id;
  std::uint64_t created_at = 0;
  std::uint32_t turns = 0;
  std::optional<proto::SessionId> parent;
  std::optional<proto::SessionId> review_of;
};

using TermMap = std::map<std::string, float>;

// A prompt older than this counts only while the plan has open steps.
inline constexpr std::uint64_t kPromptAgeMs = 10'800'000;

// The summaries of the live agent sessions (neither Exited nor Lost, not a
// plain shell) that were asked something, in the daemon's session order;
// empty when fewer than two such sessions exist. `now` in Unix ms.
std::vector<CandidateSummary> candidate_summaries(DaemonState& state, std::uint64_t now);

// Prompts, plan items, queue items and the last message, joined by "\n".
std::string candidate_text(const CandidateSummary& summary);

// `piece` without the characters at either end that are neither a letter, a
// digit, "_", "." nor "/".
std::string trim_token(std::string_view piece);

// Reads tokens off a text: pieces between white space, trimmed, and reduced to
// a file stem when they hold a word ("src/app/login.ts" gives "login").
class TokenReader {
 public:
  explicit TokenReader(std::string_view text);
  // The next token, possibly empty; none at the end.
  std::optional<std::string> next_token();

 private:
  std::vector<std::string_view> pieces_;
  std::size_t at_ = 0;
};

// The memory words of the text's tokens joined by single spaces: what the
// term map is built from.
std::vector<std::string> token_words(std::string_view text);

// Term map of words: stop words and numbers dropped, synonyms replaced by
// their term, generic terms weighing 0.3 and the others 1.0.
TermMap term_weights(const std::vector<std::string>& words);

// The memory terms (at most 8) of the summary's candidate text.
std::set<std::string> term_set(const CandidateSummary& summary);

// The sum of the squared weights of A's terms that B holds too.
float shared_weight(const TermMap& a, const TermMap& b);

// "name: newest request" naming an agent in a notice.
std::string label(const CandidateSummary& summary);

}  // namespace vorod::duplicates
