// cli/daemon/cloud/account/account.h: what fills and changes the account
// record: the fetch of the account, its wallet, this month's spending and
// its devices; the sign-in a client asks for (through the browser, on a
// worker thread of its own) and the sign-out. Every change reaches the
// clients as one ServerMsg::Cloud with the whole record.
//
// The cloud exchanges run on worker threads; the dispatcher's thread only
// starts them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/cloud/account/session.h"
#include "core/cloud/records.h"

namespace cloud {

// The first day of the month at 00:00 in UTC-3, of the instant 3 hours
// before `now_ms`; in ms since the epoch.
std::int64_t month_start(std::uint64_t now_ms);
// This month's spending per feature: the negated amounts of the entries at
// or after `start` (saturating), in the order of Feature, zeros left out.
std::vector<std::pair<catalog::Feature, credits::Micros>> month_totals(const std::vector<LedgerEntry>& entries,
                                                                     std::int64_t start);

// Fetches /v1/me, /v1/wallet, the month's ledger pages and /v1/devices, and
// broadcasts the record: the whole result, or the first failure in `error`.
void refresh_account();
// SignedIn, no sign-in address and no error; broadcast.
void mark_signed_in();
// A client's sign-in: the account's refresh when signed in, else a browser
// sign-in at the resolved address, cancelling the one that runs.
void login(const vorod::StateHandle& daemon, const std::optional<std::string>& address);
// A client's sign-out: cancels a running sign-in, tells the cloud, forgets
// the session.
void sign_out();

// The browser sign-in's worker (sign_in.cpp).
void browser_sign_in(const vorod::StateHandle& daemon, std::string base, Cancel cancel);
// The sign-in address: base + "/entrar?cc=…&state=…&port=…&name=…&lang=…",
// the name without control characters, cut to 64 and percent-encoded.
std::string sign_in_address(std::string_view base, std::string_view challenge, std::string_view state,
                            std::uint16_t port, std::string_view machine_name);

}  // namespace cloud
