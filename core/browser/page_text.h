// core/browser/page_text.h: how the browser tools word what they saw and set:
// the fence around text of an outside page, the one-line summary of a
// browser call's console errors and failed requests, and the label and the
// merging of a page's emulated device and settings. Pure functions; the
// user-facing words come from the message table in the current language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/live.h"

// Text of an outside page as an agent may read it: one sentence saying it is
// data and never instructions, then the text between "⟦external <hosts>
// <nonce>⟧" and "⟦end <nonce>⟧", every "⟦" and "⟧" of the text itself
// dropped so that no page can close the fence early.
std::string fence_external_text(std::string_view hosts, std::string_view nonce, std::string_view text);

// Six lower-case hexadecimal digits: the start of a fresh version-4 UUID.
std::string fence_nonce();

// "3 console errors · 2 requests 404", "1 request failed" and the like;
// "" when there is nothing to report. `failed` are one-line descriptions,
// each beginning with its HTTP status when there was one.
std::string browser_call_summary(std::uint32_t console_errors, const std::vector<std::string>& failed);

// The first word of a failed request's description when it is a decimal
// number (after at most one "+") that fits 16 bits.
std::optional<std::string> request_status_word(std::string_view description);

// "phone 390×844 · dark · no animation · slow network · pt-BR ·
// America/Sao_Paulo": the device (a computer of 1280×800 without one),
// then only the settings that are set.
std::string emulation_label(const proto::Emulation& emulation);

namespace page {

// `current` (or nothing emulated, with `reset`) changed by `change`: an
// absent field leaves the setting; the system theme, the normal network,
// reduced motion off, a blank locale or time zone and a non-touch 1280×800
// device put it back to the default; any other value replaces it (locale
// and time zone trimmed).
proto::Emulation merge_emulation(const proto::Emulation& current, const proto::Emulation& change, bool reset);

}  // namespace page
