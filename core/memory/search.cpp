/*
 * Ranks items by the words they share with a query, and renders one item as a line. build_index()
 * turns items into numbered words with postings; search() walks the postings of the query's words,
 * adds the path bonus and sorts. Documents stand at the positions of the items they came from, so
 * a Hit's position is valid only for the item list the index was built from. line() does not use
 * the index.
 */
#include "core/memory/search.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/memory/text.h"
#include "core/permission/scope.h"
#include "core/times.h"

namespace memory {
namespace {

// Enough on its own: an item about a given path is found with 1.5 even when it shares no word with
// the query.
constexpr float kPathBonus = 1.5F;

std::string_view without_dot_slash(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  return path;
}

bool about_paths(const std::vector<std::string>& files, const std::vector<std::string>& paths) {
  for (const std::string& file : files) {
    const std::string_view entry = without_dot_slash(file);
    for (const std::string& given : paths) {
      const std::string_view path = without_dot_slash(given);
      if (permission::pattern_matches(entry, path)) return true;
      // The entry may also be the tail of a longer path, but only from a whole component: "a.cpp"
      // fits "/src/a.cpp" and not "/src/data.cpp". The size test comes first so that the index of
      // the byte before the tail cannot wrap.
      if (path.size() > entry.size() && path.ends_with(entry) && path[path.size() - entry.size() - 1] == '/') {
        return true;
      }
    }
  }
  return false;
}

// These words appear in the lines agents read, and the listing marks in spot.cpp recognize such
// lines by them, so the two have to change together.
std::string_view kind_label(Kind kind) {
  switch (kind) {
    case Kind::Fact: return "fact";
    case Kind::Decision: return "decision";
    case Kind::Preference: return "preference";
  }
  return "fact";
}

}  // namespace

std::string search_text(const Memory& item) {
  std::string text = item.text;
  if (item.why) text.append(" ").append(*item.why);
  for (const std::string& file : item.files) text.append(" ").append(file);
  return text;
}

SearchIndex build_index(const std::vector<Memory>& items) {
  SearchIndex index;
  index.documents.reserve(items.size());
  float total = 0.0F;
  std::vector<std::string> found;
  std::vector<std::uint32_t> numbers;
  for (const Memory& item : items) {
    // The words of search_text(item), part by part: the spaces between the
    // parts only separate words.
    found.clear();
    words_into(item.text, found);
    if (item.why) words_into(*item.why, found);
    for (const std::string& file : item.files) words_into(file, found);
    numbers.clear();
    for (std::string& w : found) {
      // A new word takes the next free number and its empty posting list is added right after,
      // which keeps numbers and `postings` in step.
      auto [it, fresh] = index.terms.try_emplace(std::move(w), static_cast<std::uint32_t>(index.postings.size()));
      if (fresh) index.postings.emplace_back();
      numbers.push_back(it->second);
    }
    // Sorting brings equal numbers together, so a run's length is the word's count: 2, 0, 2
    // becomes 0, 2, 2 and gives count 1 for word 0 and 2 for word 2.
    std::sort(numbers.begin(), numbers.end());
    const auto doc_at = static_cast<std::uint32_t>(index.documents.size());
    for (std::size_t i = 0; i < numbers.size();) {
      std::size_t j = i;
      while (j < numbers.size() && numbers[j] == numbers[i]) ++j;
      index.postings[numbers[i]].emplace_back(doc_at, static_cast<std::uint32_t>(j - i));
      i = j;
    }
    SearchIndex::Document doc;
    doc.length = static_cast<float>(found.size());
    doc.kind = item.kind;
    doc.files = item.files;
    total += doc.length;
    index.documents.push_back(std::move(doc));
  }
  // Kept at 1 or more because search() divides by it, and items without words would make it 0.
  if (!index.documents.empty()) index.average = std::max(1.0F, total / static_cast<float>(index.documents.size()));
  return index;
}

std::vector<Hit> search(const SearchIndex& index, std::string_view query, std::optional<Kind> kind,
                        const std::vector<std::string>& paths) {
  const std::vector<std::string> query_terms = word_set(query);
  const float n = static_cast<float>(index.documents.size()) + 16.0F;
  // Scores gathered along each query word's postings, so that a search costs
  // what the query's words occur in, not the size of the store.
  std::vector<float> scores(index.documents.size(), 0.0F);
  for (const std::string& t : query_terms) {
    auto number = index.terms.find(t);
    if (number == index.terms.end()) continue;
    const auto& postings = index.postings[number->second];
    const float d = static_cast<float>(postings.size());
    // The 1 inside the logarithm keeps common words above zero: with 100 items all holding the
    // word, n is 116 and the result is ln(1 + 16.5 / 100.5), about 0.15.
    const float idf = std::log(1.0F + (n - d + 0.5F) / (d + 0.5F));
    for (const auto& [doc_at, count] : postings) {
      const SearchIndex::Document& doc = index.documents[doc_at];
      const float f = static_cast<float>(count);
      // In a document of average length one occurrence multiplies the weight by 2.2 / 2.2 = 1 and
      // two by 4.4 / 3.2 = 1.375, so repeats add less and less.
      scores[doc_at] += idf * f * 2.2F / (f + 1.2F * (0.25F + 0.75F * doc.length / index.average));
    }
  }
  // Best first, equal scores in store order: sorted as one number each, the
  // score's bits (a positive float's bits order as the float does) turned
  // around above the position.
  std::vector<std::uint64_t> keys;
  for (std::size_t i = 0; i < index.documents.size(); ++i) {
    const SearchIndex::Document& doc = index.documents[i];
    if (kind && doc.kind != *kind) continue;
    float score = scores[i];
    if (!paths.empty() && about_paths(doc.files, paths)) score += kPathBonus;
    if (score > 0.0F) {
      const std::uint64_t turned = 0xFFFFFFFFULL - std::bit_cast<std::uint32_t>(score);
      keys.push_back(turned << 32 | static_cast<std::uint32_t>(i));
    }
  }
  std::sort(keys.begin(), keys.end());
  std::vector<Hit> hits;
  hits.reserve(keys.size());
  for (const std::uint64_t key : keys) {
    const std::size_t position = key & 0xFFFFFFFFULL;
    hits.push_back({position, std::bit_cast<float>(static_cast<std::uint32_t>(0xFFFFFFFFULL - (key >> 32)))});
  }
  return hits;
}

std::string line(const Memory& item, std::uint64_t now, bool with_reason) {
  const bool command = item.origin.via == Via::Command;
  std::string out = "\u2022 " + squash_spaces(item.text);
  if (with_reason && item.why) {
    std::string why = squash_spaces(*item.why);
    // A command's reason is shown without an added "because"; other reasons get one, after a
    // leading connective is removed so that it is not doubled.
    if (!why.empty() && command) {
      out.append(" \u2014 ").append(why);
    } else if (!why.empty()) {
      std::string_view rest = why;
      if (rest.size() >= 8 && rest.starts_with("because ")) {
        rest.remove_prefix(8);
      } else if (rest.starts_with("porque ")) {
        rest.remove_prefix(7);
      }
      out.append(" \u2014 because ").append(rest);
    }
  }
  const Author::Agent* agent = item.origin.by.get_if<Author::Agent>();
  std::string author = agent ? agent->name : std::string("you");
  if (command) author += " (command)";
  out.append(" \u00b7 ").append(kind_label(item.kind)).append(" \u00b7 ").append(author);
  if (agent && !item.confirmed) out += ", unconfirmed";
  out.append(", ").append(times::day_month(item.origin.at, now));
  return out;
}

}  // namespace memory
