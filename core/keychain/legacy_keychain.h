// core/keychain/legacy_keychain.h: the keychain items that older versions
// kept secrets in, read, probed and deleted one list at a time so that the
// migration can move them into the home folder's files.
//
// Two implementations behind one interface: on the Mac the desktop helper
// `voro-ai` reaches the Keychain; on Linux a file store of our own in the
// home folder's `keychain/` (0700), one 0600 file per item named by the hex
// SHA-256 of service, NUL, account, holding the value's bytes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"

namespace legacy_keychain {

struct KeychainItem {
  std::string service;
  std::string account;
};

namespace read_outcome {
struct Found {
  std::string value;
  bool operator==(const Found&) const = default;
};
struct Present {
  bool operator==(const Present&) const = default;
};
struct Missing {
  bool operator==(const Missing&) const = default;
};
struct NeedsUi {
  bool operator==(const NeedsUi&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
}  // namespace read_outcome
using ReadOutcome = std::variant<read_outcome::Found, read_outcome::Present, read_outcome::Missing,
                                 read_outcome::NeedsUi, read_outcome::Failed>;

namespace delete_outcome {
struct Deleted {
  bool operator==(const Deleted&) const = default;
};
using read_outcome::Failed;
using read_outcome::Missing;
using read_outcome::NeedsUi;
}  // namespace delete_outcome
using DeleteOutcome = std::variant<delete_outcome::Deleted, delete_outcome::Missing, delete_outcome::NeedsUi,
                                   delete_outcome::Failed>;

// One outcome per item, in the request's order, or one error for the call.
class LegacyKeychain {
 public:
  virtual ~LegacyKeychain() = default;
  // The values with `with_values`, else only whether each item exists.
  virtual Result<std::vector<ReadOutcome>> read(const std::vector<KeychainItem>& items, bool with_values) = 0;
  virtual Result<std::vector<DeleteOutcome>> remove(const std::vector<KeychainItem>& items) = 0;
};

// Through `voro-ai legacy-keychain read|probe|delete`; every call fails where
// the helper is missing.
class HelperKeychain : public LegacyKeychain {
 public:
  Result<std::vector<ReadOutcome>> read(const std::vector<KeychainItem>& items, bool with_values) override;
  Result<std::vector<DeleteOutcome>> remove(const std::vector<KeychainItem>& items) override;
};

// The helper's request for `items`: one JSON line.
std::string helper_request(const std::vector<KeychainItem>& items);
// The helper's answer read back: the outcomes, or the call's error.
Result<std::vector<ReadOutcome>> read_answer(const std::string& output, std::size_t requested, bool with_values);
Result<std::vector<DeleteOutcome>> delete_answer(const std::string& output, std::size_t requested);

// The Linux store in `folder` (callers pass keychain_dir()).
class FileKeychain : public LegacyKeychain {
 public:
  explicit FileKeychain(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Result<std::vector<ReadOutcome>> read(const std::vector<KeychainItem>& items, bool with_values) override;
  Result<std::vector<DeleteOutcome>> remove(const std::vector<KeychainItem>& items) override;

 private:
  std::filesystem::path folder_;
};

// The helper-backed keychain on the Mac, the file store elsewhere.
std::unique_ptr<LegacyKeychain> for_this_machine();

// The home folder joined with "keychain".
std::filesystem::path keychain_dir();
// The file name of an item: hex SHA-256 of service, NUL, account.
std::string item_file_name(const KeychainItem& item);

}  // namespace legacy_keychain
