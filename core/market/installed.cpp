/*
 * Keeps the Store's installed records in one JSON file. The public functions take a single
 * process-wide mutex and then call the unlocked helpers, which rely on the caller holding it. The
 * mutex is not recursive, so an `edit` passed to update_installed must not call load_installed,
 * save_installed or update_installed itself: it would wait for its own lock.
 */
#include "core/market/installed.h"

#include <mutex>

#include "core/i18n.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace market {
namespace {

namespace fs = std::filesystem;

std::mutex& installed_mu() {
  static std::mutex* mu = new std::mutex();  // never destroyed: Store threads may outlive main
  return *mu;
}

std::vector<SkillRecord> read_unlocked() {
  auto text = versioned::read_file(installed_path());
  if (!text || !*text) return {};
  Result<std::vector<SkillRecord>> records = read_skill_records(**text);
  return records ? std::move(*records) : std::vector<SkillRecord>();
}

Status write_unlocked(const std::vector<SkillRecord>& records) {
  auto failed = [](const std::string& e) { return Error(i18n::translate("Could not save the Store list: %{e}", {{"e", e}})); };
  Result<std::string> text = write_skill_records(records);
  if (!text) return failed(text.error().text());
  std::error_code ec;
  // A folder that already exists is no error here, so `ec` is set only when the folder really
  // could not be made.
  fs::create_directories(installed_path().parent_path(), ec);
  if (ec) return failed(installed_path().parent_path().string() + ": " + ec.message());
  if (Status written = versioned::write_atomic(installed_path(), *text); !written) {
    return failed(written.error().text());
  }
  return Status();
}

}  // namespace

fs::path installed_path() { return paths::voro_home() / "market" / "installed.json"; }

std::vector<SkillRecord> load_installed() {
  std::lock_guard<std::mutex> lock(installed_mu());
  return read_unlocked();
}

Status save_installed(const std::vector<SkillRecord>& records) {
  std::lock_guard<std::mutex> lock(installed_mu());
  return write_unlocked(records);
}

Status update_installed(const std::function<Result<bool>(std::vector<SkillRecord>&)>& edit) {
  std::lock_guard<std::mutex> lock(installed_mu());
  std::vector<SkillRecord> records = read_unlocked();
  Result<bool> changed = edit(records);
  // An error or a false answer returns before the write, so whatever `edit` did to its copy of the
  // list is dropped.
  if (!changed) return std::move(changed).error();
  if (!*changed) return Status();
  return write_unlocked(records);
}

}  // namespace market
