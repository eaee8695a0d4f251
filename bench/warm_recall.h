// bench/warm_recall.h: one recall as the tool server answers it, in process
// against a built search index: the best hits (at most five, none below half
// the best score), their lines within 1,200 bytes, known secrets masked and
// the bullets marked. What the memory benchmarks time as a warm recall.
#pragma once

#include <string>
#include <vector>

namespace memory {
struct Memory;
struct SearchIndex;
}  // namespace memory

namespace warm_recall {

std::string recall(const memory::SearchIndex& index, const std::vector<memory::Memory>& items,
                   const std::string& query);

}  // namespace warm_recall
