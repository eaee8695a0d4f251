// core/vault/activity_mask.h: an activity entry with the stored secret
// values in its free texts masked. Only the fields that carry what an agent
// or a person wrote are masked; names, ids, tool names and numbers stay, so
// that a ToolRun still says which tool ran.
#pragma once

#include "core/proto/activity.h"

namespace vault {

struct SecretIndex;

// `kind` with its text fields masked by the global index.
proto::ActivityKind mask_activity(proto::ActivityKind kind);
// The same with a given index.
proto::ActivityKind mask_activity(proto::ActivityKind kind, const SecretIndex& index);

}  // namespace vault
