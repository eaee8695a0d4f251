// The arms of this feature; each answers its requests and leaves the others.
#include "cli/daemon/conflicts/forecast.h"
#include "cli/daemon/culprit/culprit.h"
#include "cli/daemon/double/double.h"
#include "cli/daemon/memory/card_acts.h"
#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/spin/spin.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"

namespace vorod {

namespace {

// Each handler that knows the key acts on it and the request ends without a
// reply; the handlers of the other noticed things join here in their order.
Status act_on_signal(const RequestContext& r, const proto::ClientMsg::ActOnSignal& m) {
  if (spin::let_go(*r.state, m.key, m.act)) return {};
  if (conflicts::act_on_signal(*r.state, m.key, m.act)) return {};
  if (noticed::act(r.state, m.key, m.act)) return {};
  if (memory::act_on_card(*r.state, m.key, m.act)) return {};
  if (culprit::act(*r.state, m.key, m.act)) return {};
  if (duplicates::act_on_signal(*r.state, m.key, m.act)) return {};
  return Error(i18n::tr("Unknown signal: %{key}", {{"key", m.key}}));
}

}  // namespace

std::optional<Status> dispatch_spin(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::ActOnSignal>()) return act_on_signal(r, *m);
  return std::nullopt;
}

}  // namespace vorod
