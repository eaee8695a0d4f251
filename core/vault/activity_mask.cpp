/*
 * Masks secrets in an activity entry by visiting whichever kind it holds and rewriting that kind's
 * free text fields in place. The entry is taken by value and handed back, so the work is done on
 * the function's own copy.
 */
#include "core/vault/activity_mask.h"

#include <optional>
#include <string>

#include "core/vault/index.h"

namespace vault {
namespace {

using proto::ActivityKind;

struct Masker {
  const SecretIndex& index;

  void operator()(std::string& text) const {
    // No result means nothing was found, and the text then stays as it is without a copy.
    std::optional<std::string> masked = mask(index, text);
    if (masked) text = std::move(*masked);
  }
  void operator()(std::optional<std::string>& text) const {
    if (text) (*this)(*text);
  }

  // A kind without an overload here falls to the empty template at the end and passes unmasked
  // with no compile error, so a new kind with free text needs its own line.
  void fields(ActivityKind::Started& k) const { (*this)(k.command); }
  void fields(ActivityKind::Prompt& k) const { (*this)(k.text); }
  void fields(ActivityKind::Tool& k) const { (*this)(k.detail); }
  void fields(ActivityKind::NeedsInput& k) const { (*this)(k.detail); }
  void fields(ActivityKind::TurnDone& k) const { (*this)(k.message); }
  void fields(ActivityKind::Error& k) const { (*this)(k.message); }
  void fields(ActivityKind::Note& k) const { (*this)(k.text); }
  void fields(ActivityKind::Check& k) const { (*this)(k.output); }
  void fields(ActivityKind::ToolRun& k) const { (*this)(k.output); }
  void fields(ActivityKind::Asked& k) const {
    (*this)(k.question);
    (*this)(k.answer);
  }
  void fields(ActivityKind::Learned& k) const { (*this)(k.text); }
  void fields(ActivityKind::Reviewed& k) const {
    for (auto& issue : k.issues) {
      (*this)(issue.quote);
      (*this)(issue.fix);
    }
  }
  // Every other kind holds names, ids and numbers only.
  template <class Other>
  void fields(Other&) const {}
};

}  // namespace

ActivityKind mask_activity(ActivityKind kind, const SecretIndex& index) {
  if (index.empty()) return kind;
  const Masker masker{index};
  kind.visit([&](auto& variant) { masker.fields(variant); });
  return kind;
}

ActivityKind mask_activity(ActivityKind kind) {
  // Holding the pointer keeps this index alive until masking is done, even if a reload replaces
  // the global one meanwhile.
  std::shared_ptr<const SecretIndex> index = current_index();
  return mask_activity(std::move(kind), *index);
}

}  // namespace vault
