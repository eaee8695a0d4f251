#include "core/logins/seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/audit/record.h"
#include "core/base64.h"
#include "core/crash.h"
#include "core/i18n.h"
#include "core/runner.h"
#include "core/times.h"
#include "core/vault/store.h"

namespace logins {
namespace {

constexpr std::string_view kMarker = "VOROLOG1";
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kOverhead = kMarker.size() + kNonce + kTag;

// The key as this process read it, with the secret store folder it came
// from: a process whose home folder changes (a test) reads the new one's.
struct Slot {
  std::mutex mu;
  std::filesystem::path folder;
  std::optional<std::string> key;
};

Slot& slot() {
  static Slot* s = new Slot;  // used by threads that outlive static destruction
  return *s;
}

Error text(const char* message) { return Error(i18n::translate(message)); }

std::optional<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return std::nullopt;
  return out;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Runs the cipher over `in` into `out` (same length).
bool update(EVP_CIPHER_CTX* ctx, std::string_view in, std::string& out) {
  out.assign(in.size(), '\0');
  int written = 0;
  if (in.empty()) return true;
  return EVP_CipherUpdate(ctx, bytes(out), &written, bytes(in), static_cast<int>(in.size())) == 1 &&
         static_cast<std::size_t>(written) == in.size();
}

bool add_associated(EVP_CIPHER_CTX* ctx, std::string_view associated) {
  if (associated.empty()) return true;
  int written = 0;
  return EVP_CipherUpdate(ctx, nullptr, &written, bytes(associated), static_cast<int>(associated.size())) == 1;
}

// Keeps the key out of the machine's backups where the system has a tool
// for it; its outcome is neither awaited nor told.
void exclude_from_backup(std::filesystem::path file) {
  std::error_code missing;
  if (!std::filesystem::exists("/usr/bin/tmutil", missing)) return;
  std::thread([file = std::move(file)] {
    crash::set_thread_name("tmutil");
    (void)runner::run({"/usr/bin/tmutil", {"addexclusion", file.string()}, std::nullopt, std::nullopt,
                       std::chrono::seconds(60)});
  }).detach();
}

// An empty entry holds no key that anything was sealed with: it is set
// aside so that a new key can be made in its place.
void set_aside_empty_entry(const std::filesystem::path& folder) {
  const std::filesystem::path entry = folder / std::string(kKeyEntry);
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(entry, error)) ||
      std::filesystem::file_size(entry, error) != 0 || error) {
    return;
  }
  const std::filesystem::path aside = entry.string() + ".bad-" + std::to_string(times::now_ms());
  std::filesystem::rename(entry, aside, error);
  if (!error) audit::log_line("the saved logins key entry was empty; set aside as " + aside.filename().string());
}

}  // namespace

Result<std::string> key() {
  Slot& s = slot();
  const std::filesystem::path folder = vault::secrets_dir();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.key && s.folder == folder) return *s.key;
  if (!vault::secret_file_exists(folder, kKeyEntry)) {
    set_aside_empty_entry(folder);
    std::optional<std::string> fresh = random_bytes(kKeyBytes);
    if (!fresh) return text("the system gave no random bytes for the key");
    // Only creates the entry: of two daemons making it at once, both keep
    // the first one's key.
    Result<bool> made = vault::write_named_file(folder, kKeyEntry, base64::encode(*fresh));
    if (!made) return std::move(made).error();
    if (*made) exclude_from_backup(folder / std::string(kKeyEntry));
  }
  Result<std::optional<std::string>> stored = vault::read_named_file(folder, kKeyEntry);
  if (!stored) return std::move(stored).error();
  if (!*stored) return text("the saved logins key is gone");
  Result<std::string> decoded = base64::decode(**stored);
  if (!decoded || decoded->size() != kKeyBytes) return text("the saved logins key is not 32 bytes");
  s.folder = folder;
  s.key = std::move(*decoded);
  return *s.key;
}

Result<std::string> seal(std::string_view associated, std::string_view plain) {
  Result<std::string> k = key();
  if (!k) return std::move(k).error();
  std::optional<std::string> nonce = random_bytes(kNonce);
  if (!nonce) return text("the system gave no random bytes");
  CipherContext ctx = new_context();
  // The cipher writes straight into its place in the sealed text, between
  // the marker and nonce before it and the tag after it.
  std::string out(kOverhead + plain.size(), '\0');
  out.replace(0, kMarker.size(), kMarker);
  out.replace(kMarker.size(), kNonce, *nonce);
  unsigned char* body = bytes(out) + kMarker.size() + kNonce;
  int written = 0;
  int last = 0;
  const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*k), bytes(*nonce)) == 1 &&
                  add_associated(ctx.get(), associated) &&
                  (plain.empty() || (EVP_EncryptUpdate(ctx.get(), body, &written, bytes(plain),
                                                       static_cast<int>(plain.size())) == 1 &&
                                     static_cast<std::size_t>(written) == plain.size())) &&
                  EVP_EncryptFinal_ex(ctx.get(), nullptr, &last) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, body + plain.size()) == 1;
  if (!ok) return text("could not encrypt");
  return out;
}

Result<std::string> open(std::string_view associated, std::string_view sealed) {
  Result<std::string> k = key();
  if (!k) return std::move(k).error();
  if (sealed.size() < kOverhead || sealed.substr(0, kMarker.size()) != kMarker) {
    return text("not a file sealed by Voro");
  }
  const std::string_view nonce = sealed.substr(kMarker.size(), kNonce);
  const std::string_view body = sealed.substr(kMarker.size() + kNonce, sealed.size() - kOverhead);
  std::string tag(sealed.substr(sealed.size() - kTag));
  CipherContext ctx = new_context();
  std::string plain;
  int last = 0;
  const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*k), bytes(nonce)) == 1 &&
                  add_associated(ctx.get(), associated) && update(ctx.get(), body, plain) &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), nullptr, &last) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return text("could not open: wrong key or a file from elsewhere");
  }
  return plain;
}

}  // namespace logins
