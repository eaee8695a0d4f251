// core/browser_guard/fields.h: which form fields hold protected data.
#pragma once

#include <cstdint>
#include <string_view>

namespace guard {

// How a field is protected: 0 a password, 1 a payment card, 2 a one-time
// code, 3 unreadable (a focus the daemon cannot look into), 4 not
// protected. Every value below 4 counts as protected.
inline constexpr std::uint8_t kPassword = 0, kPaymentCard = 1, kOneTimeCode = 2, kUnreadable = 3, kNotProtected = 4;

// The protection of a field from its input type and its autocomplete
// attribute: a password by type ("password", any case) or by the tokens
// "new-password" or "current-password"; a card by a token of more than two
// characters beginning "cc-"; a one-time code by "one-time-code"; else none.
std::uint8_t field_protection(std::string_view type, std::string_view autocomplete);

}  // namespace guard
