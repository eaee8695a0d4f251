/*
 * Installs and removes Store skills while keeping the files on disk and the installed list in
 * step. install_skill fetches the pinned file, checks it, hands the text to write_skill and then
 * records the paths that were written; remove_skill goes the other way, files first and record
 * second. In both, the list is touched only after the configuration center has succeeded, so a
 * failure there leaves it as it was.
 */
#include "cli/daemon/store/skills.h"

#include <algorithm>
#include <chrono>

#include "cli/daemon/central/mod.h"
#include "cli/daemon/store/registry.h"
#include "core/digest.h"
#include "core/http/fetch.h"
#include "core/i18n.h"
#include "core/market/installed.h"
#include "core/proto/central_parts.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace market {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

constexpr std::chrono::milliseconds kSkillTimeout{30'000};
constexpr std::size_t kSkillLimit = 524'288;

}  // namespace

Result<std::vector<fs::path>> write_skill(const std::string& name, const std::optional<fs::path>& project,
                                          const std::string& text) {
  // Both tools go in one job, so a single apply_now call answers for the two copies.
  central::ApplyNow job;
  for (central::Tool tool : {central::Tool::Agents, central::Tool::Claude}) {
    job.changes.push_back(central::Change{
        central::ItemId{"novo"}, std::nullopt,
        central::Op{central::Op::Create{tool, central::Kind::Skill, project, name, text}}});
  }
  return central::apply_now(std::move(job));
}

Status remove_skill(const std::string& id, std::chrono::milliseconds wait) {
  std::optional<SkillRecord> record;
  for (SkillRecord& r : load_installed()) {
    if (r.id == id) {
      record = std::move(r);
      break;
    }
  }
  if (!record) return Error(tr("That skill is not installed."));
  central::ApplyNow job;
  // The recorded paths are what gets removed, not paths worked out again from the id.
  job.trash_files = record->files;
  Result<std::vector<fs::path>> removed = central::apply_now(std::move(job), wait);
  if (!removed) return removed.error();
  return update_installed([&](std::vector<SkillRecord>& records) -> Result<bool> {
    auto found = std::find_if(records.begin(), records.end(), [&](const SkillRecord& r) { return r.id == id; });
    // The list is read afresh inside the update, so the record may already be gone; false then
    // reports no change.
    if (found == records.end()) return false;
    records.erase(found);
    return true;
  });
}

Status install_skill(const Curated& item, const std::optional<fs::path>& project) {
  if (!item.url || !item.sha256) return Error(tr("That skill does not say where it comes from."));
  fetch::Request request;
  request.url = *item.url;
  request.timeout = kSkillTimeout;
  request.limit = kSkillLimit;
  Result<fetch::Response> answer = fetch::fetch(request);
  if (!answer) return answer.error();
  if (answer->status < 200 || answer->status > 299) {
    return Error(tr("The skill file did not arrive (%{status}).", {{"status", std::to_string(answer->status)}}));
  }
  // The hash is compared before anything else looks at the body, so content that differs from the
  // pinned file goes no further.
  if (digest::sha256_hex(answer->body) != *item.sha256) {
    return Error(tr("The skill file is not the one the Store checked; nothing was installed."));
  }
  if (!utf8::valid(answer->body)) return Error(tr("The skill file is not text."));
  const std::vector<SkillRecord> records = load_installed();
  // The same pinned file already written for the same place: nothing to do
  // (the configuration center creates a skill only where none exists).
  const bool in_place = std::any_of(records.begin(), records.end(), [&](const SkillRecord& r) {
    // A record alone is not enough: if one of its files was deleted, the skill is written again.
    // The error_code form makes an unreadable path count as missing instead of throwing.
    return r.id == item.id && r.sha256 == *item.sha256 && r.project == project && !r.files.empty() &&
           std::all_of(r.files.begin(), r.files.end(), [](const fs::path& f) {
             std::error_code ec;
             return fs::is_regular_file(f, ec);
           });
  });
  if (in_place) return Status();
  // The id's prefix is not part of the skill's name: "skill/foo" is written as "foo".
  std::string_view name = item.id;
  while (name.starts_with("skill/")) name.remove_prefix(6);
  Result<std::vector<fs::path>> written = write_skill(std::string(name), project, answer->body);
  if (!written) return written.error();

  return update_installed([&](std::vector<SkillRecord>& now) -> Result<bool> {
    // Dropping the old record first leaves one record per id.
    std::erase_if(now, [&](const SkillRecord& r) { return r.id == item.id; });
    now.push_back(SkillRecord{item.id, *item.sha256, *written, project});
    return true;
  });
}

}  // namespace market
