/*
 * Makes and loads the machine's ed25519 key, derives its public id, and finds its display name and
 * relays. The id is computed from the secret on each request, going from the key file through the
 * raw public key to hexadecimal text, so it cannot drift from the key. Creating the key is the one
 * step that changes files, and it happens under FilesLock. Names and relays are also looked up
 * anew at each call.
 */
#include "net/identity.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/paths.h"
#include "core/url/url.h"
#include "core/versioned.h"
#include "net/files.h"
#include "net/records.h"

namespace net {
namespace {

std::filesystem::path key_path() { return paths::voro_home() / "secrets" / "machine.key"; }

Result<MachineKey> new_key() {
  MachineKey key;
  if (RAND_bytes(key.secret.data(), static_cast<int>(key.secret.size())) != 1) {
    return Error("could not write the machine key").context("the system's random source failed");
  }
  const std::string_view bytes(reinterpret_cast<const char*>(key.secret.data()), key.secret.size());
  // The key is stored before it is returned, so no caller uses an identity that would be gone at
  // the next start.
  if (Result<void> written = write_private(key_path(), bytes); !written) {
    return std::move(written).error().context("could not write the machine key");
  }
  return key;
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

Result<std::optional<std::string>> read_key_file() {
  Result<std::optional<std::string>> read = versioned::read_bytes(key_path());
  if (!read) return std::move(read).error().context("could not read the machine key");
  return read;
}

}  // namespace

bool is_relay_url(std::string_view text) {
  const std::optional<url::Url> parsed = url::parse(text);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->hostname().empty();
}

Result<MachineKey> machine_key() {
  Result<std::optional<std::string>> read = read_key_file();
  // An error and a missing file are different here: `read` is false for the first and holds an
  // empty optional for the second, and only the second may lead to a new key. The usual case, an
  // existing key, takes no lock.
  if (read && !*read) {
    // Two first uses at once must not each make a key: the one written
    // last would not be the one the other returned.
    FilesLock lock;
    read = read_key_file();
    if (read && !*read) return new_key();
  }
  if (!read) return std::move(read).error();
  const std::string& bytes = **read;
  MachineKey key;
  // This must come before the copy, which reads exactly as many bytes as the key holds.
  if (bytes.size() != key.secret.size()) return Error("machine key is corrupted");
  std::memcpy(key.secret.data(), bytes.data(), key.secret.size());
  return key;
}

Result<std::array<std::uint8_t, 32>> public_key(const MachineKey& key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.secret.data(), key.secret.size()), &EVP_PKEY_free);
  std::array<std::uint8_t, 32> pub{};
  std::size_t size = pub.size();
  // A null key is tested first, so the short circuit keeps it from the OpenSSL call. That call
  // also writes the real length back into `size`, which has to be 32 still.
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), pub.data(), &size) != 1 || size != pub.size()) {
    return Error("could not derive the machine id");
  }
  return pub;
}

Result<std::string> public_id(const MachineKey& key) {
  Result<std::array<std::uint8_t, 32>> pub = public_key(key);
  if (!pub) return std::move(pub).error();
  std::string out;
  append_hex(*pub, out);
  return out;
}

Result<std::string> machine_id() {
  Result<MachineKey> key = machine_key();
  if (!key) return std::move(key).error();
  return public_id(*key);
}

std::optional<std::string> canonical_endpoint(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    // Upper case is folded before the check, so 'C' becomes 'c' and passes, while 'G' is left
    // alone and refused.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return out;
}

std::string machine_name() {
  Result<std::optional<std::string>> file = versioned::read_file("/etc/hostname");
  if (file && *file) {
    if (std::string_view name = trim(**file); !name.empty()) return std::string(name);
  }
  // Where macOS asks scutil for the computer's name, Linux has the host name.
  char host[HOST_NAME_MAX + 1] = {};
  // The last byte is kept out of the call and stays zero, so even a truncated name is terminated.
  if (::gethostname(host, sizeof host - 1) == 0) {
    if (std::string_view name = trim(host); !name.empty()) return std::string(name);
  }
  return "machine";
}

const std::vector<std::string>& default_relays() {
  static const std::vector<std::string> relays;
  return relays;
}

RelayMode relay_mode() {
  const char* relay = std::getenv("VORO_RELAY");
  // An empty or malformed VORO_RELAY counts as unset: the defaults apply and `custom` stays false,
  // with no error for the caller.
  if (relay == nullptr || *relay == '\0' || !is_relay_url(relay)) return {false, default_relays()};
  RelayMode mode{true, {relay}};
  const char* fallback = std::getenv("VORO_RELAY_FALLBACK");
  if (fallback == nullptr || std::string_view(fallback) != "0") {
    // Appending keeps the custom relay in front. While the default list is empty, the result has
    // one relay whatever VORO_RELAY_FALLBACK says.
    mode.relays.insert(mode.relays.end(), default_relays().begin(), default_relays().end());
  }
  return mode;
}

}  // namespace net
