// core/flow/mask.h: what a flow file may carry into the repository. The
// vault's stored values and what the secret finder flags are masked in its
// texts; an example value either of them flags is dropped and its
// parameter made secret.
#pragma once

#include <string>
#include <string_view>

#include "core/flow/file.h"

namespace vault {
struct SecretIndex;
}

namespace flows {

// `text` with the vault's values and the finder's spans masked; unchanged
// when neither finds anything.
std::string mask_text(const vault::SecretIndex& index, std::string_view text);

void mask_for_repository(flow::Flow& flow, const vault::SecretIndex& index);

}  // namespace flows
