// cli/daemon/cloud/phones.h: the phones paired with this machine as the
// cloud account sees them: registering one in the account's directory, and
// forgetting a client here (its peer entry and what hangs on it) when the
// account no longer knows it or reports it revoked.
//
// No state of its own beyond the forget hook; any thread. The directory call
// is passed in, so the outcomes are tested against a stand-in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/cloud/account/request.h"
#include "core/result.h"

namespace vorod {

// Forgets the paired client `endpoint`: removes its peer entry and, when
// there was one, runs the forget hook with the endpoint and logs "client
// <name> removed". Whether a peer was removed, or the peers file's error.
Result<bool> forget_client(const std::string& endpoint);
// What else goes with a forgotten client; the phone's push subscriptions
// unless replaced. None puts that default back.
void set_forget_client_hook(std::function<void(const std::string& endpoint)> hook);

}  // namespace vorod

namespace cloud {

using DirectoryCall =
    std::function<CloudResult<std::string>(std::string_view method, std::string_view path,
                                           const nlohmann::ordered_json* body)>;

// Registers one paired phone: POST /v1/machines with its entry, platform
// "phone". "Not found." (the account removed it) forgets it here once;
// every other failure is only logged and the phone stays paired.
void sync_phones(const DirectoryCall& call, const std::string& endpoint, const std::string& name);

}  // namespace cloud
