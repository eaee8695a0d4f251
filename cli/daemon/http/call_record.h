// cli/daemon/http/call_record.h: the record of one run of the HTTP tool,
// which becomes the call's card, the reply to a client and the source of
// the agent's summary. Every text that goes into it is masked: the vault's
// stored values and the request's own secrets become six bullets, so no
// secret value reaches a card, a client or an agent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/http/curl.h"
#include "core/http/tool.h"
#include "core/proto/http.h"
#include "core/result.h"

namespace http {

// The most body text a call record keeps, in bytes.
inline constexpr std::size_t kCallBodyLimit = 262'144;

// `text` with the vault's stored values masked, then each of the request's
// own `secrets` of 3 or more characters.
std::string mask_for_request(std::string_view text, const Secrets& secrets);

// 12 lower-case hexadecimal digits from a fresh random identifier.
std::string new_call_id();

// The record of a call about to run: `request` as given (placeholders, not
// values), its url, header values and body masked; every answer field at
// its failure value. `at` is the wall clock in milliseconds.
HttpCall start_call(const HttpRequest& request, const Secrets& secrets, std::optional<std::string> saved,
                    std::uint64_t at);
// Completes `call` from the run: a failure text becomes the masked error;
// an answer its status, masked reason, headers and body (a body that is not
// UTF-8 is described by its size and content type).
void complete_call(HttpCall& call, const Result<CurlAnswer>& run, const Secrets& secrets);

}  // namespace http
