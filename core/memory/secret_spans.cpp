/*
 * Runs three finders over the same whole text and joins what they return; none is told what
 * another has found.
 */
#include "core/memory/secret_spans.h"

#include "core/central/secret_prose.h"

namespace memory {

std::vector<secret::Span> secret_spans(std::string_view text) {
  std::vector<secret::Span> spans = secret::find_secrets(text);
  for (std::vector<secret::Span> more : {secret::find_prose_secrets(text), secret::find_word_secrets(text)}) {
    spans.insert(spans.end(), more.begin(), more.end());
  }
  return spans;
}

}  // namespace memory
