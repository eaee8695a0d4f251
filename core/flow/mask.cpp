/*
 * Masks secrets in a flow's description, notes and expected texts, and drops parameter examples
 * that contain one.
 */
#include "core/flow/mask.h"

#include "core/central/secret.h"
#include "core/vault/index.h"

namespace flows {

std::string mask_text(const vault::SecretIndex& index, std::string_view text) {
  std::string out = vault::mask(index, text).value_or(std::string(text));
  const std::vector<secret::Span> spans = secret::find_secrets(out);
  // Replacing from the last span to the first keeps the earlier offsets valid when the mask
  // differs in length.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) out.replace(it->start, it->end - it->start, secret::kMask);
  return out;
}

void mask_for_repository(flow::Flow& flow, const vault::SecretIndex& index) {
  flow.description = mask_text(index, flow.description);
  for (flow::Param& p : flow.params) {
    // Any change by the masking marks the example as secret; a masked example would be useless as
    // a value.
    if (p.example && mask_text(index, *p.example) != *p.example) {
      p.example.reset();
      p.secret = true;
    }
  }
  for (flow::Step& s : flow.steps) {
    if (s.note) s.note = mask_text(index, *s.note);
    if (s.expect_text) s.expect_text = mask_text(index, *s.expect_text);
  }
}

}  // namespace flows
