// core/cloud/approval.h: the comparison code that lets a new
// device into the account. The joining device publishes a commitment to its
// nonce, the approving machine claims the request with a nonce of its own,
// the joining device then reveals its nonce; both sides derive the same six
// digits from the endpoint, the approver's key and both nonces, and the user
// compares them on both screens. Both labels are fixed here, so the joining
// side, the approving side and the test browser all use these bytes.
//
// No state; any thread. The code is never logged. The approving side's
// check of a claimed request is cli/daemon/cloud/clients/approval.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace approval {

// 22 and 19 ASCII bytes, version 1.
inline constexpr std::string_view kCommitLabel = "voro-approval-commit/1";
inline constexpr std::string_view kCodeLabel = "voro-compare-code/1";
static_assert(kCommitLabel.size() == 22 && kCodeLabel.size() == 19);

// 32 bytes of /dev/urandom as 64 lower-case hexadecimal digits, or the
// error of opening or reading it (an early end of file included).
Result<std::string> new_nonce();
// SHA-256 of label LF endpoint LF nonce, in lower-case hexadecimal.
std::string commitment(std::string_view endpoint, std::string_view nonce);
// "ddd ddd": the first four bytes of the SHA-256 of label LF endpoint LF
// approver LF client nonce LF approver nonce, big-endian, modulo 1,000,000.
std::string short_code(std::string_view endpoint, std::string_view approver, std::string_view client_nonce,
                       std::string_view approver_nonce);
// The "ddd ddd" form of the number whose big-endian bytes start `digest`.
std::string code_of_digest(std::string_view digest);
// 64 characters, each 0-9 or a-z lower-case hexadecimal.
bool is_nonce(std::string_view text);

}  // namespace approval
