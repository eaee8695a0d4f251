#include "cli/daemon/companion/session.h"

#include <nlohmann/json.hpp>

#include "core/proto/client_msg.h"

namespace companion {

std::vector<proto::ClientMsg> dispatch(PhoneSession& session, const nlohmann::ordered_json& message) {
  if (answer_own(session, message)) return {};
  return {};
}

}  // namespace companion
