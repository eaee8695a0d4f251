/*
 * Builds the record of one HTTP call in two steps: start_call fills in the request side before the
 * run, and complete_call later adds either the error or the answer to that same record. Both pass
 * values through mask_for_request on the way in, while the method and the header names are copied
 * as given. No state is held here between calls.
 */
#include "cli/daemon/http/call_record.h"

#include <algorithm>

#include "core/http/requests.h"
#include "core/proto/ids.h"
#include "core/utf8.h"
#include "core/vault/index.h"

namespace http {

std::string mask_for_request(std::string_view text, const Secrets& secrets) {
  std::string out = vault::mask_known_secrets(text);
  for (const auto& [name, value] : secrets) {
    // Counts characters, not bytes. An empty value must not reach the loop below: it would match
    // at every position and the search would not end.
    if (utf8::count(value) < 3) continue;
    std::size_t at = 0;
    while ((at = out.find(value, at)) != std::string::npos) {
      out.replace(at, value.size(), vault::kMaskText);
      // Continues after the inserted mask, so the mask itself is not searched again.
      at += vault::kMaskText.size();
    }
  }
  return out;
}

std::string new_call_id() {
  return proto::Uuid::random().hex().substr(0, 12);
}

HttpCall start_call(const HttpRequest& request, const Secrets& secrets, std::optional<std::string> saved,
                    std::uint64_t at) {
  HttpCall call;
  call.id = new_call_id();
  call.at = at;
  call.request.method = request.method;
  call.request.url = mask_for_request(request.url, secrets);
  for (const auto& [name, value] : request.headers) call.request.headers.emplace_back(name, mask_for_request(value, secrets));
  if (request.body) call.request.body = mask_for_request(*request.body, secrets);
  call.saved = std::move(saved);
  return call;
}

void complete_call(HttpCall& call, const Result<CurlAnswer>& run, const Secrets& secrets) {
  if (!run) {
    call.error = mask_for_request(run.error().text(), secrets);
    return;
  }
  call.status = run->status;
  call.reason = mask_for_request(run->reason, secrets);
  call.ms = run->ms;
  for (const auto& [name, value] : run->headers) call.headers.emplace_back(name, mask_for_request(value, secrets));
  const std::string& body = run->body;
  if (utf8::valid(body)) {
    call.truncated = run->truncated || body.size() > kCallBodyLimit;
    // If a two-byte character occupies bytes 262143 and 262144, keep steps back from 262144 to
    // 262143 and the character is left out whole.
    std::size_t keep = std::min(body.size(), kCallBodyLimit);
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (keep < body.size() && keep > 0 && (static_cast<unsigned char>(body[keep]) & 0xC0) == 0x80) --keep;
    call.body = mask_for_request(std::string_view(body).substr(0, keep), secrets);
  } else {
    call.body = "[" + std::to_string(body.size()) + " bytes";
    // Reads call.headers, so the headers must already have been copied above.
    if (std::optional<std::string> type = header(call, "content-type")) call.body += " de " + *type;
    call.body += "]";
  }
}

}  // namespace http
