/*
 * Turns cloud answers into the account record the clients see, and signs this machine in and out.
 * A refresh gathers the account, wallet, ledger pages and devices in local variables and writes
 * them with one change_account call, so a fetch that fails partway writes none of them. Ledger
 * entries are summed per feature from the start of the month in UTC-3, which the calendar helpers
 * work out by arithmetic alone. A sign-in shares a cancel flag with its worker, and a sign-out
 * replaces that flag before it touches the stored session.
 */
#include "cli/daemon/cloud/account/account.h"

#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "cli/daemon/image/image.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "core/times.h"

namespace cloud {
namespace {

constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kOffset = 10800000;  // UTC-3
constexpr int kLedgerPages = 20;

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at its end.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here, and (153 * n + 2) / 5 gives the days before month n: 31 for April, 61
  // for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 2024-03-01 has era 5, yoe 24, doy 0 and doe 8766, so the result is 730485 + 8766 - 719468 =
  // 19783.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil for year and month; the day of the month is not returned, as
// month_start needs only the first.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Taking out the leap days first makes the division by 365 exact at year ends: doe 8766 becomes
  // 8760, year 24.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // An overflow needs two operands of the same sign, so the sign of b alone tells which end was
  // passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t saturating_negate(std::int64_t a) {
  // The smallest value has no positive counterpart, and negating it would be signed overflow.
  return a == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -a;
}

// The record's failure: any but a refused session (cloud::call has ended or
// renewed that, and broadcast it).
void show_failure(const CloudError& e) {
  if (e.refused_session()) return;
  change_account([&](CloudAccount& a) { a.error = e.fmt(); });
}

template <class T>
bool fetch(std::string_view path, T& out) {
  // `out` is written only on success; on false the failure is already in the record or was a
  // refused session, so callers just return.
  CloudResult<T> got = call_as<T>("GET", path);
  if (auto* e = std::get_if<CloudError>(&got)) {
    show_failure(*e);
    return false;
  }
  out = std::move(std::get<T>(got));
  return true;
}

}  // namespace

std::int64_t month_start(std::uint64_t now_ms) {
  const std::int64_t shifted = static_cast<std::int64_t>(now_ms) - kOffset;
  // Division truncates toward zero, so negative instants are moved down first: now_ms 0 shifts to
  // -10800000, which gives day -1, not 0.
  const std::int64_t day = shifted >= 0 ? shifted / kDay : (shifted - kDay + 1) / kDay;
  std::int64_t year = 0;
  unsigned month = 0;
  civil_from_days(day, year, month);
  return days_from_civil(year, month, 1) * kDay + kOffset;
}

std::vector<std::pair<catalog::Feature, credits::Micros>> month_totals(const std::vector<LedgerEntry>& entries,
                                                                     std::int64_t start) {
  std::vector<std::pair<catalog::Feature, credits::Micros>> out;
  for (std::size_t f = 0; f < proto::enum_count<catalog::Feature>; ++f) {
    const auto feature = static_cast<catalog::Feature>(f);
    std::int64_t total = 0;
    for (const LedgerEntry& e : entries) {
      // Spending is negative in the ledger: amounts of -500 and +200 for one feature total 300.
      if (e.at >= start && e.feature == feature) total = saturating_add(total, saturating_negate(e.amount.value));
    }
    if (total != 0) out.emplace_back(feature, credits::Micros{total});
  }
  return out;
}

void refresh_account() {
  if (!is_signed_in()) {
    broadcast_account();
    return;
  }
  image::note_availability();
  account::Me me;
  account::Wallet wallet;
  // The second fetch is not tried when the first fails, so the error shown is the first one.
  if (!fetch("/v1/me", me) || !fetch("/v1/wallet", wallet)) return;
  const std::int64_t start = month_start(times::now_ms());
  std::vector<LedgerEntry> entries;
  std::string path = "/v1/ledger";
  // At most kLedgerPages pages are read, which bounds the loop even if the cloud keeps naming a
  // next page; totals then cover those pages only.
  for (int page = 0; page < kLedgerPages; ++page) {
    LedgerPage got;
    if (!fetch(path, got)) return;
    // This relies on pages running from newest to oldest: once the last entry is before `start`,
    // later pages hold nothing of this month. Both flags must be read before the entries are moved
    // out.
    const bool older = !got.entries.empty() && got.entries.back().at < start;
    const bool empty = got.entries.empty();
    entries.insert(entries.end(), std::make_move_iterator(got.entries.begin()),
                   std::make_move_iterator(got.entries.end()));
    if (!got.next || empty || older) break;
    path = "/v1/ledger?before=" + got.next->text();
  }
  DeviceList devices;
  if (!fetch("/v1/devices", devices)) return;
  auto month = month_totals(entries, start);
  change_account([&](CloudAccount& a) {
    a.me = std::move(me);
    a.wallet = std::move(wallet);
    a.month = std::move(month);
    a.devices = std::move(devices.devices);
    a.error.reset();
    a.updated_at = times::now_ms();
  });
}

void mark_signed_in() {
  change_account([](CloudAccount& a) {
    a.state = CloudState::SignedIn;
    a.login_url.reset();
    a.error.reset();
  });
}

void login(const vorod::StateHandle& daemon, const std::optional<std::string>& address) {
  if (is_signed_in()) {
    if (Status started = vorod::start_detached("cloud-account", [] { refresh_account(); }); !started) {
      vorod::log("could not start the Voro Cloud account fetch: " + started.error().text());
    }
    return;
  }
  std::optional<std::string> env;
  if (const char* value = std::getenv("VORO_CLOUD")) env = value;
  Result<std::string> base = resolve_base(address, env, settings::text("cloud_url"));
  if (!base) {
    change_account([&](CloudAccount& a) { a.error = base.error().text(); });
    return;
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The flag is registered before the worker starts, so a later login or sign_out can already
  // cancel it.
  replace_pending(cancel);
  Status started = vorod::start_detached("cloud-sign-in", [daemon, b = *base, cancel] { browser_sign_in(daemon, b, cancel); });
  if (!started) {
    // No worker exists to end this sign-in, so the pending flag is dealt with here before the
    // error is shown.
    finish_pending(cancel);
    change_account([&](CloudAccount& a) { a.error = started.error().text(); });
  }
}

void sign_out() {
  replace_pending(nullptr);
  std::optional<StoredSession> stored = stored_session();
  if (!stored) {
    change_account([](CloudAccount& a) {
      a.state = CloudState::SignedOut;
      a.error.reset();
      a.login_url.reset();
    });
    return;
  }
  // The logout request needs a token the cloud still accepts, so the session is renewed first. A
  // failure here or in the request is only logged, and the session is forgotten on this machine
  // either way.
  CloudResult<CloudSession> session = refresh_session();
  if (auto* e = std::get_if<CloudError>(&session)) {
    vorod::log("Voro Cloud sign-out: " + e->fmt());
  } else {
    const CloudSession& s = std::get<CloudSession>(session);
    const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    CloudResult<std::string> answer = request(s.base, "POST", "/v1/auth/logout", s.token.text, &empty);
    if (auto* failed = std::get_if<CloudError>(&answer)) vorod::log("Voro Cloud sign-out: " + failed->fmt());
  }
  {
    // The lock covers the forgetting alone and is released at the closing brace, before
    // availability is noted.
    std::lock_guard<std::mutex> renewal(renewal_lock());
    forget_session(CloudState::SignedOut, std::nullopt);
  }
  image::note_availability();
  vorod::log("Mac disconnected from Voro Cloud");
}

}  // namespace cloud
