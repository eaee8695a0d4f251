// cli/daemon/usage/upload.h: the hourly upload of the usage rows to the
// signed-in cloud account, on the daemon thread `usage`: 90 s after start,
// then 3600 s after each run's end. The first upload of an account and
// machine pair sends the last 90 days (the backfill); later ones yesterday
// and today. usage-sent.json (0600) remembers which pairs had their
// backfill: "<account id>:<machine identity>" each. Nothing is sent while
// the account's usage statistics are switched off; switching them off
// forgets the account's pairs.
//
// Only the `usage` thread reads or writes usage-sent.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/cloud.h"
#include "core/proto/record.h"
#include "core/result.h"

namespace usage {

struct Sent {
  std::vector<std::string> backfilled;
  VORO_RECORD(Sent) { v("backfilled", backfilled); }
};

inline constexpr std::uint64_t kFirstRunDelaySeconds = 90;
inline constexpr std::uint64_t kRunPeriodSeconds = 3600;
inline constexpr std::size_t kBatchRows = 5000;

// The record from its text: "backfilled" required, other keys skipped, a
// repeated key refused, the one-element array form accepted.
Result<Sent> parse_sent(std::string_view text);
// usage-sent.json; empty when it is missing, unreadable or invalid.
Sent read_sent();
// Two-space indented, no line feed at the end.
std::string sent_text(const Sent& sent);
// Writes usage-sent.json; a failure is logged and the list kept.
void save_sent(const Sent& sent);
// Appends prefix + identity unless there, then saves; else nothing.
void mark_sent(Sent& sent, std::string_view prefix, std::string_view identity);

// The first day to send: yesterday once the pair's backfill went, else
// today minus 89 days; `today` is a day number (days since 1970-01-01).
std::string since_day(std::string_view prefix, std::string_view identity, const Sent& sent, std::int64_t today);

// The rows sorted by day, cli, model and project, cut into batches of whole
// days of at most 5000 rows (a day alone over 5000 is one batch).
std::vector<std::vector<stats::UsageDay>> batches(std::vector<stats::UsageDay> rows);
// POST /v1/stats of each batch in turn; the first failure's text ends it.
std::optional<std::string> post_days(std::string_view identity, std::vector<stats::UsageDay> rows);

// One run: nothing while signed out; the error text that ends a run. After
// this machine's rows, each fleet machine whose link is online and that has
// a network identity is asked for its own (fleet_days) and they are posted
// under that identity; a machine that fails is logged "usage statistics of
// <name>: …" and the others still go.
std::optional<std::string> upload_all();

inline constexpr long kFleetHandshakeMs = 15000;
inline constexpr long kFleetAnswerSeconds = 600;
// The rows since `since` from the daemon behind `socket` (a fleet machine's
// forwarded socket): a command-line client's handshake within 15 s, then
// GetUsageDays with 600 s for the answer.
Result<std::vector<stats::UsageDay>> fleet_days(const std::filesystem::path& socket, const std::string& since);

// A test home's VORO_TEST_USAGE_PERIOD_S (1 to 90): the first wait and
// every later one, so that a live test of a fleet sees runs once its links
// are up without waiting out the hour; 0 when unset or out of range.
std::uint64_t test_period_seconds();
// The thread body. `wait(seconds)` passes that much time on the loop's
// clock; the loop ends when it says false (the daemon's never does).
void upload_loop(const std::function<bool(std::uint64_t seconds)>& wait);
// The daemon's wait: sleeps the whole time, resuming after interruptions.
bool sleep_seconds(std::uint64_t seconds);

}  // namespace usage

VORO_EXTERN_CODEC(usage::Sent);
