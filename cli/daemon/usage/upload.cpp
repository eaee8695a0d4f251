/*
 * Sends the daily usage rows of this machine and of the online fleet machines to the signed-in
 * account, in rounds separated by a caller-supplied wait. A round checks the account first, then
 * for one machine after another picks a first day, gets the rows from the local scan or over the
 * fleet socket, and posts them in batches. The state kept between rounds is a small file of
 * account and machine pairs whose long first upload went through. A pair is recorded only after
 * its rows were posted, so a failed machine starts from the same long window next time.
 */
#include "cli/daemon/usage/upload.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <tuple>

#include <nlohmann/json.hpp>

#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/machines/machines.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/usage/scan.h"
#include "core/central/json_strict.h"
#include "core/client.h"
#include "core/json_kept.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/codec.h"
#include "core/proto/server_msg.h"
#include "core/versioned.h"
#include "net/identity.h"

VORO_CODEC(usage::Sent);

namespace usage {
namespace {

using Json = nlohmann::ordered_json;

std::filesystem::path sent_file() { return paths::voro_home() / "usage-sent.json"; }

Json day_json(const stats::UsageDay& d) {
  Json row = Json::object();
  row["day"] = d.day;
  row["cli"] = d.cli;
  row["model"] = d.model;
  row["project"] = d.project;
  row["sessions"] = d.sessions;
  row["turns"] = d.turns;
  row["active_minutes"] = d.active_minutes;
  row["input_tokens"] = d.input_tokens;
  row["output_tokens"] = d.output_tokens;
  row["cache_read_tokens"] = d.cache_read_tokens;
  row["cache_write_tokens"] = d.cache_write_tokens;
  return row;
}

}  // namespace

// Malformed JSON and JSON that does not fit Sent both come back as an error, which read_sent turns
// into an empty record.
Result<Sent> parse_sent(std::string_view text) {
  json_strict::Parsed parsed = json_strict::read(text);
  if (parsed.error) return Error(parsed.error->text());
  json::Reader reader = json_kept::reader(parsed.value, text);
  return proto::detail::read_whole<Sent>(reader);
}

// A missing, unreadable or unparsable file counts as nothing sent yet: the cost is a repeated long
// upload, not a failed round.
Sent read_sent() {
  Result<std::optional<std::string>> text = versioned::read_file(sent_file());
  if (!text || !*text) return {};
  Result<Sent> sent = parse_sent(**text);
  return sent ? std::move(*sent) : Sent{};
}

std::string sent_text(const Sent& sent) {
  Json out = Json::object();
  out["backfilled"] = sent.backfilled;
  return out.dump(2);
}

void save_sent(const Sent& sent) {
  if (Status saved = versioned::write_atomic(sent_file(), sent_text(sent)); !saved) {
    vorod::log("usage: could not save what was sent: " + saved.error().text());
  }
}

void mark_sent(Sent& sent, std::string_view prefix, std::string_view identity) {
  const std::string entry = std::string(prefix) + std::string(identity);
  // A known pair returns before the save, so ordinary rounds do not rewrite the file.
  if (std::find(sent.backfilled.begin(), sent.backfilled.end(), entry) != sent.backfilled.end()) return;
  sent.backfilled.push_back(entry);
  save_sent(sent);
}

// Both windows include today: 90 days for a new pair, yesterday and today for a recorded one. With
// today at 20000 (2024-10-04) that gives 2024-07-07 or 2024-10-03. Yesterday is included to pick
// up activity that came after its last round.
std::string since_day(std::string_view prefix, std::string_view identity, const Sent& sent, std::int64_t today) {
  const std::string entry = std::string(prefix) + std::string(identity);
  const bool backfilled = std::find(sent.backfilled.begin(), sent.backfilled.end(), entry) != sent.backfilled.end();
  return format_day(backfilled ? today - 1 : today - 89);
}

// Splits rows into batches without dividing a day between two of them. Were kBatchRows 100, days
// of 60, 30 and 20 rows would give batches of 90 and 20. A single day above the limit still
// becomes one batch of its own.
std::vector<std::vector<stats::UsageDay>> batches(std::vector<stats::UsageDay> rows) {
  // The run search below needs equal days side by side; "YYYY-MM-DD" texts sort in date order.
  std::stable_sort(rows.begin(), rows.end(), [](const stats::UsageDay& a, const stats::UsageDay& b) {
    return std::tie(a.day, a.cli, a.model, a.project) < std::tie(b.day, b.cli, b.model, b.project);
  });
  std::vector<std::vector<stats::UsageDay>> out;
  for (std::size_t start = 0; start < rows.size();) {
    std::size_t end = start;
    while (end < rows.size() && rows[end].day == rows[start].day) ++end;
    const std::size_t run = end - start;
    if (out.empty() || out.back().size() + run > kBatchRows) out.emplace_back();
    out.back().insert(out.back().end(), std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(start)),
                      std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
    start = end;
  }
  return out;
}

// Stops at the first batch that fails and returns its error; batches before it have already gone
// out. No rows means no request and counts as success.
std::optional<std::string> post_days(std::string_view identity, std::vector<stats::UsageDay> rows) {
  for (const std::vector<stats::UsageDay>& batch : batches(std::move(rows))) {
    Json body = Json::object();
    body["machine"] = std::string(identity);
    Json days = Json::array();
    for (const stats::UsageDay& d : batch) days.push_back(day_json(d));
    body["days"] = std::move(days);
    cloud::CloudResult<std::string> sent = cloud::call("POST", "/v1/stats", &body);
    if (auto* e = std::get_if<cloud::CloudError>(&sent)) return e->fmt();
  }
  return std::nullopt;
}

// Returns an error only when the account or this machine's identity cannot be read. A failure to
// post or fetch one machine's rows is logged, and the round goes on to the next. Being signed out
// is not an error.
std::optional<std::string> upload_all() {
  if (!cloud::is_signed_in()) return std::nullopt;
  cloud::CloudResult<account::Me> me = cloud::call_as<account::Me>("GET", "/v1/me");
  if (auto* e = std::get_if<cloud::CloudError>(&me)) return e->fmt();
  const account::Me& account = std::get<account::Me>(me);
  Sent sent = read_sent();
  // The colon ends the id, so the prefix match below for account 12 leaves entries of account 123
  // alone.
  const std::string prefix = account.id.text() + ":";
  if (!account.usage_stats) {
    // With statistics turned off, this account's pairs are forgotten, so turning them on again
    // starts with the full 90 days.
    const std::size_t before = sent.backfilled.size();
    std::erase_if(sent.backfilled, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (sent.backfilled.size() != before) save_sent(sent);
    return std::nullopt;
  }
  Result<std::string> identity = net::machine_id();
  if (!identity) return "this machine's key: " + identity.error().text();
  const std::string start = since_day(prefix, *identity, sent, today());
  if (std::optional<std::string> failed = post_days(*identity, days_since(start))) {
    vorod::log("usage statistics of this machine: " + *failed);
  } else {
    mark_sent(sent, prefix, *identity);
  }
  // Each online fleet machine counts its own transcripts; its rows go up
  // under its network identity.
  for (const machines::MachineView& view : machines::current()) {
    if (!view.machine.endpoint || !view.link.is<machines::Link::Online>()) continue;
    const std::string& endpoint = *view.machine.endpoint;
    // The window is chosen per endpoint: a newly added machine sends 90 days while the others send
    // two.
    Result<std::vector<stats::UsageDay>> rows =
        fleet_days(paths::remote_machine(view.machine.id), since_day(prefix, endpoint, sent, today()));
    std::optional<std::string> failed;
    if (!rows) {
      failed = rows.error().text();
    } else {
      failed = post_days(endpoint, std::move(*rows));
    }
    if (failed) {
      vorod::log("usage statistics of " + view.machine.name + ": " + *failed);
    } else {
      mark_sent(sent, prefix, endpoint);
    }
  }
  return std::nullopt;
}

Result<std::vector<stats::UsageDay>> fleet_days(const std::filesystem::path& socket, const std::string& since) {
  Result<client::Connection> there =
      client::Connection::open_at(socket, proto::ClientKind::Cli, std::chrono::milliseconds(kFleetHandshakeMs));
  if (!there) return std::move(there).error();
  // The handshake limit covers only opening the connection. This one bounds each receive on the
  // socket, so a machine that connects but then stays silent cannot hold up the round forever.
  timeval limit{};
  limit.tv_sec = kFleetAnswerSeconds;
  if (::setsockopt(there->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    return Error(std::strerror(errno));
  }
  return there->request<std::vector<stats::UsageDay>>(
      proto::ClientMsg::GetUsageDays{since}, [](proto::ServerMsg& reply) -> std::optional<std::vector<stats::UsageDay>> {
        if (auto* days = reply.get_if<proto::ServerMsg::UsageDays>()) return std::move(days->days);
        return std::nullopt;
      });
}

// Returns 0 for "use the normal periods": when the variable is unset, the home is the default one,
// or the value is not a number from 1 to kFirstRunDelaySeconds.
std::uint64_t test_period_seconds() {
  const char* shorter = std::getenv("VORO_TEST_USAGE_PERIOD_S");
  if (shorter == nullptr || paths::is_default_home()) return 0;
  std::optional<std::int64_t> seconds = parse_i64(shorter);
  if (!seconds || *seconds <= 0 || static_cast<std::uint64_t>(*seconds) > kFirstRunDelaySeconds) return 0;
  return static_cast<std::uint64_t>(*seconds);
}

// Runs until `wait` returns false, before the first round or between two. A failed round is logged
// and tried again after the usual period. A test period replaces both the first delay and the
// later ones.
void upload_loop(const std::function<bool(std::uint64_t seconds)>& wait) {
  const std::uint64_t shorter = test_period_seconds();
  if (!wait(shorter ? shorter : kFirstRunDelaySeconds)) return;
  for (;;) {
    if (std::optional<std::string> failed = upload_all()) vorod::log("usage statistics: " + *failed);
    if (!wait(shorter ? shorter : kRunPeriodSeconds)) return;
  }
}

bool sleep_seconds(std::uint64_t seconds) {
  timespec left{static_cast<time_t>(seconds), 0};
  // An interrupted nanosleep writes the time left back into `left`, so a signal neither shortens
  // nor restarts the wait.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  // Since the result is true in every case, an upload_loop given this function as its wait does
  // not end.
  return true;
}

}  // namespace usage
