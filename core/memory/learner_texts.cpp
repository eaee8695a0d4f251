/*
 * Builds the plain text that goes to a language model and the short rows that quote an edit as
 * evidence. Two functions return fixed instructions with the answer language spliced in; the
 * others lay out data, and nothing is kept between calls. The pieces depend on each other: the
 * instructions ask for pair numbers and for ids starting with "m_", and the pair listing prints
 * those numbers and each known item's id.
 */
#include "core/memory/learner_texts.h"

#include "core/proto/text.h"

namespace memory {
namespace {

std::string place_of(std::string_view file, const std::optional<std::uint32_t>& line) {
  std::string out(file);
  if (line) out += ":" + std::to_string(*line);
  return out;
}

// Keeps a multi-line snippet on one row while still showing where its lines broke. Each line feed
// grows from one byte to five, so the reserved size is only a starting point.
std::string with_break_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += " \u23ce ";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The JSON keys named here are the shape the model is told to answer in, so renaming one changes
// what the reader of the answer receives.
std::string extraction_system(std::string_view language) {
  return "Extract durable memory of a software project from the numbered excerpts. Return only JSON: "
         "[{\"c\":n,\"k\":\"fact|decision|preference\",\"t\":\"\u2026\",\"why\":\"\u2026\",\"files\":[],\"avoid\":[],"
         "\"replaces\":\"m_\u2026\"}]. Keep only what is worth for future work: a command that only works one way, the "
         "cause of a bug, a design choice with its reason, and the user's way of working (only from excerpts by You). "
         "Ignore the trivial and what is already in Already known; use replaces when the excerpt changes something "
         "there. t: one sentence in " +
         std::string(language) +
         ", up to 160 characters. Never copy a password, token or key: say where it lives (\"the staging password is "
         "in the Vault\"). avoid: up to 4 literal code snippets that would go against the decision (e.g. \"new "
         "WebSocket\"). Nothing to keep: [].";
}

std::string condensation_system(std::string_view language) {
  return "You read corrections a user made right after a coding agent and draw from them the user's way of coding. "
         "Each numbered pair shows what the agent wrote (agent) and what the user left (you), or a comment of theirs "
         "on a line. Return only JSON: [{\"pref\":\"\u2026\",\"avoid\":[],\"files\":[\"*.ts\"],\"pairs\":[0,3],"
         "\"existing\":\"m_\u2026\"}]. pref: a short rule in " +
         std::string(language) +
         ", up to 120 characters, that holds for future work (e.g. \"Early return instead of nested if\"). Use "
         "existing when the pairs confirm a rule from Already known. avoid: up to 4 literal code snippets that go "
         "against the rule. Ignore bug fixes, renames and what only holds in that case. Nothing clear: [].";
}

std::string pairs_text(const std::vector<Pair>& pairs, const std::vector<Known>& known) {
  std::string out = "Pairs:\n";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Pair& p = pairs[i];
    // Numbers start at 0, matching the "pairs":[0,3] example in the condensation instructions, so
    // a cited number is an index into `pairs`.
    const std::string n = std::to_string(i);
    const std::string place = place_of(p.file, p.line);
    // `said` marks a remark about the code, so the code goes in backticks as context; otherwise
    // the two texts are shown as before and after.
    if (p.said) {
      out +=
          "[" + n + "] " + place + " (`" + with_break_marks(p.agent) + "`) comment: " + with_break_marks(p.user) + "\n";
    } else {
      out += "[" + n + "] " + place + " agent: " + with_break_marks(p.agent) + " | you: " + with_break_marks(p.user) +
             "\n";
    }
  }
  if (!known.empty()) {
    out += "Already known:\n";
    for (const Known& k : known) out += k.id + ": " + k.text + "\n";
  }
  return out;
}

std::string flatten(std::string_view text) {
  std::string out;
  // "  a\n\n b " becomes "a b": the blank middle line adds neither text nor a space. Without a
  // line feed left, `cut` is npos, the whole rest is taken and `text` is emptied, which ends the
  // loop.
  while (!text.empty()) {
    const std::size_t cut = text.find('\n');
    std::string_view line = proto::trim(text.substr(0, cut));
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (line.empty()) continue;
    if (!out.empty()) out += ' ';
    out += line;
  }
  return out;
}

std::vector<std::string> edit_rows(const std::vector<EditEntry>& entries) {
  std::vector<std::string> rows;
  rows.reserve(entries.size());
  for (const EditEntry& e : entries) {
    // The limit covers the whole row, so a long path or first text leaves less room for the
    // second.
    rows.push_back(
        proto::truncate(place_of(e.file, e.line) + ": " + flatten(e.first) + " \u2192 " + flatten(e.second), 160));
  }
  return rows;
}

}  // namespace memory
