// Asking the quick model whether two agents solve the same problem.
#include "cli/daemon/ai/quick.h"
#include "cli/daemon/double/double.h"
#include "cli/daemon/runtime/log.h"
#include "core/memory/text.h"
#include "core/proto/text.h"

namespace vorod::duplicates {
namespace {

// The demand for a single word matters to read_verdict, which looks at the first word of the reply
// and nothing after it.
constexpr std::string_view kSystem =
    "You compare what two coding agents are doing in the same project. Reply YES if both are solving the same "
    "problem (the same bug or the same feature), even in different words, languages or files. Reply NO if they are "
    "different jobs, even in the same part of the code. Reply only YES or NO, with no other text.";
constexpr std::uint32_t kAnswerTokens = 10;
constexpr std::size_t kTextLimit = 1500;

}  // namespace

std::string question_text(const DuplicateQuestion& q) {
  return "Agent 1:\n" + proto::truncate(q.text_a, kTextLimit) + "\n\nAgent 2:\n" + proto::truncate(q.text_b, kTextLimit);
}

// Normalizing first lets the comparison use plain lower-case forms, such as "nao" without its
// accent. Whole words are compared, so a reply starting with "yesterday" is Unclear, as is one
// with no words.
Verdict read_verdict(std::string_view answer) {
  const std::string folded = memory::normalize(answer);
  const std::vector<std::string_view> words = proto::split_on_space(folded);
  if (words.empty()) return Verdict::Unclear;
  if (words[0] == "yes" || words[0] == "sim") return Verdict::Yes;
  if (words[0] == "no" || words[0] == "nao") return Verdict::No;
  return Verdict::Unclear;
}

// Success and failure both reach post_answer. The detector keeps its question in flight until an
// answer arrives, so a path that posted none would hold back every later question. The predicate
// given to the model call accepts just those replies that read as Yes or No.
void confirm(const DuplicateQuestion& question) {
  Result<std::string> answer =
      ai::ask_quick_model(ai::Feature::Preflight, kSystem, question_text(question), kAnswerTokens,
                          [](std::string_view text) { return read_verdict(text) != Verdict::Unclear; });
  Verdict verdict = Verdict::Unclear;
  if (answer) {
    verdict = read_verdict(*answer);
  } else {
    log("duplicate work: no confirmation (" + answer.error().text() + ")");
  }
  post_answer(question, verdict);
}

}  // namespace vorod::duplicates
