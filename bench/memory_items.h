// bench/memory_items.h: what the memory benchmarks share: a store of made-up
// items over one small vocabulary, and one recall of it as the tool server
// answers in process against a built search index (the best hits, at most
// five and none below half the best score, their lines within 1,200 bytes,
// known secrets masked and the bullets marked), which they time as a warm
// recall.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace memory {
struct Memory;
struct SearchIndex;
}  // namespace memory

namespace memory_items {

// A word of the vocabulary.
std::string word(std::mt19937& random);

// Item `n`: an agent's decision (every third) or fact about module n, with
// its reason and one file, made a minute after item n - 1.
memory::Memory item(std::mt19937& random, int n);

std::string recall(const memory::SearchIndex& index, const std::vector<memory::Memory>& items,
                   const std::string& query);

}  // namespace memory_items
