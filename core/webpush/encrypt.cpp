#include "core/webpush/encrypt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/base64.h"

namespace push {
namespace {

constexpr std::size_t kRecordSize = 4096;
constexpr std::size_t kHeaderSize = 16 + 4 + 1 + 65;
constexpr std::size_t kTagSize = 16;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BuildFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct BnClearFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Fetched once: the algorithms' objects are shared, each call has its own context.
const EVP_KDF* hkdf() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}
const EVP_CIPHER* aes_gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  return cipher;
}

// Overwrites a secret with zeros as it goes out of scope.
template <std::size_t N>
struct Wiped {
  std::array<unsigned char, N> bytes{};
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// One HKDF-SHA-256 step on `ctx` (emptied first): extract (key, salt) or
// expand (key, info) into `n` bytes at `out`.
bool hkdf_step(EVP_KDF_CTX* ctx, bool extract, std::string_view key, std::string_view salt_or_info, unsigned char* out,
               std::size_t n) {
  EVP_KDF_CTX_reset(ctx);
  int mode = extract ? EVP_KDF_HKDF_MODE_EXTRACT_ONLY : EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(key.data()), key.size()),
      OSSL_PARAM_construct_octet_string(extract ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO,
                                        const_cast<char*>(salt_or_info.data()), salt_or_info.size()),
      OSSL_PARAM_construct_end(),
  };
  return EVP_KDF_derive(ctx, out, n, params) == 1;
}

std::string_view view(const unsigned char* bytes, std::size_t n) { return {reinterpret_cast<const char*>(bytes), n}; }

// The P-256 key in `params` (a public point, or a key pair), or none.
Pkey key_from(const OSSL_PARAM* params, int selection) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, const_cast<OSSL_PARAM*>(params)) != 1) {
    return nullptr;
  }
  return Pkey(key);
}

// A P-256 key holding only the curve, made once: a phone's key takes its
// parameters, which spares looking the algorithm up for every message.
const EVP_PKEY* curve_template() {
  static EVP_PKEY* const key = [] {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* params = nullptr;
    char group[] = "prime256v1";
    OSSL_PARAM list[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0), OSSL_PARAM_construct_end()};
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &params, EVP_PKEY_KEY_PARAMETERS, list) != 1) {
      return static_cast<EVP_PKEY*>(nullptr);
    }
    return params;
  }();
  return key;
}

// The phone's key: 65 bytes, uncompressed, and a point of the curve. The
// quick check (in range, on the curve, not the point at infinity) is the
// whole check on P-256: with a cofactor of 1 every other point of the curve
// has the group's order, which the full check would spend a scalar
// multiplication to confirm.
Pkey phone_key(const std::string& point) {
  if (point.size() != 65 || point[0] != 0x04 || curve_template() == nullptr) return nullptr;
  Pkey key(EVP_PKEY_new());
  if (!key || EVP_PKEY_copy_parameters(key.get(), const_cast<EVP_PKEY*>(curve_template())) != 1 ||
      EVP_PKEY_set1_encoded_public_key(key.get(), reinterpret_cast<const unsigned char*>(point.data()), point.size()) != 1) {
    return nullptr;
  }
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) return nullptr;
  return key;
}

// A phone's key as read: its text, the point it decodes to, and the key.
struct ReadPhone {
  std::string text;
  std::string point;
  Pkey key;
};

// The phone for `p256dh`, read once per thread for the last few phones: a
// device's messages all go to the same few subscriptions, and reading and
// checking a point costs a tenth of a message. Nothing when it is not a key.
const ReadPhone* read_phone(std::string_view p256dh) {
  constexpr std::size_t kKept = 4;
  thread_local std::array<ReadPhone, kKept> kept;
  thread_local std::size_t next = 0;
  for (const ReadPhone& p : kept) {
    if (p.key && p.text == p256dh) return &p;
  }
  std::optional<std::string> point = b64url_decode(p256dh);
  if (!point) return nullptr;
  Pkey key = phone_key(*point);
  if (!key) return nullptr;
  ReadPhone& slot = kept[next];
  next = (next + 1) % kKept;
  slot.text.assign(p256dh);
  slot.point = std::move(*point);
  slot.key = std::move(key);
  return &slot;
}

// The message, once the sender's key pair and salt are drawn or given.
std::optional<std::string> seal(std::string_view payload, std::string_view p256dh, std::string_view auth_text,
                                EVP_PKEY* sender, const unsigned char* sender_public, const unsigned char* salt) {
  if (payload.size() > kRecordSize - kTagSize - 1) return std::nullopt;
  if (message_size(payload.size()) > kRecordSize) return std::nullopt;
  const std::optional<std::string> auth = b64url_decode(auth_text);
  if (!auth || auth->size() != 16) return std::nullopt;
  const ReadPhone* phone = read_phone(p256dh);
  if (phone == nullptr) return std::nullopt;

  Wiped<32> shared;
  {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, sender, nullptr));
    std::size_t n = shared.bytes.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), phone->key.get(), 0) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared.bytes.data(), &n) != 1 || n != shared.bytes.size()) {
      return std::nullopt;
    }
  }
  Wiped<32> prk_key, ikm, prk;
  Wiped<16> cek;
  Wiped<12> nonce;
  std::string key_info = std::string("WebPush: info", 13) + '\0';
  key_info += phone->point;
  key_info.append(view(sender_public, 65));
  static constexpr char kCekInfo[] = "Content-Encoding: aes128gcm";  // with its terminating zero byte
  static constexpr char kNonceInfo[] = "Content-Encoding: nonce";
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> kdf(hkdf() ? EVP_KDF_CTX_new(const_cast<EVP_KDF*>(hkdf())) : nullptr);
  const bool derived =
      kdf && hkdf_step(kdf.get(), true, view(shared.bytes.data(), 32), *auth, prk_key.bytes.data(), 32) &&
      hkdf_step(kdf.get(), false, view(prk_key.bytes.data(), 32), key_info, ikm.bytes.data(), 32) &&
      hkdf_step(kdf.get(), true, view(ikm.bytes.data(), 32), view(salt, 16), prk.bytes.data(), 32) &&
      hkdf_step(kdf.get(), false, view(prk.bytes.data(), 32), std::string_view(kCekInfo, sizeof kCekInfo), cek.bytes.data(), 16) &&
      hkdf_step(kdf.get(), false, view(prk.bytes.data(), 32), std::string_view(kNonceInfo, sizeof kNonceInfo), nonce.bytes.data(), 12);
  OPENSSL_cleanse(shared.bytes.data(), shared.bytes.size());
  if (!derived || aes_gcm() == nullptr) return std::nullopt;

  std::string out(message_size(payload.size()), '\0');
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(at, salt, 16);
  at[16] = 0x00;
  at[17] = 0x00;
  at[18] = static_cast<unsigned char>(kRecordSize >> 8);
  at[19] = static_cast<unsigned char>(kRecordSize & 0xFF);
  at[20] = 65;
  std::memcpy(at + 21, sender_public, 65);
  unsigned char* record = at + kHeaderSize;

  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> gcm(EVP_CIPHER_CTX_new());
  int written = 0;
  int last = 0;
  static constexpr unsigned char kDelimiter = 0x02;
  if (!gcm || EVP_EncryptInit_ex2(gcm.get(), aes_gcm(), cek.bytes.data(), nonce.bytes.data(), nullptr) != 1 ||
      EVP_EncryptUpdate(gcm.get(), record, &written, reinterpret_cast<const unsigned char*>(payload.data()),
                        static_cast<int>(payload.size())) != 1) {
    return std::nullopt;
  }
  int more = 0;
  if (EVP_EncryptUpdate(gcm.get(), record + written, &more, &kDelimiter, 1) != 1 ||
      EVP_EncryptFinal_ex(gcm.get(), record + written + more, &last) != 1 ||
      static_cast<std::size_t>(written + more + last) != payload.size() + 1 ||
      EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, record + payload.size() + 1) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::string b64url_encode(std::string_view bytes) { return base64::encode_url(bytes); }

std::optional<std::string> b64url_decode(std::string_view text) {
  Result<std::string> bytes = base64::decode_url(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool is_phone_key(std::string_view p256dh) {
  const std::optional<std::string> point = b64url_decode(p256dh);
  return point && phone_key(*point) != nullptr;
}

std::optional<std::string> encrypt_with(std::string_view payload, std::string_view p256dh, std::string_view auth,
                                        const SenderKeys& sender) {
  std::unique_ptr<BIGNUM, BnClearFree> scalar(BN_bin2bn(sender.secret.data(), static_cast<int>(sender.secret.size()), nullptr));
  std::unique_ptr<OSSL_PARAM_BLD, BuildFree> build(OSSL_PARAM_BLD_new());
  if (!scalar || !build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, sender.public_key.data(), sender.public_key.size()) != 1) {
    return std::nullopt;
  }
  // The built parameters hold a copy of the scalar: cleared as they go.
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  if (!params) return std::nullopt;
  Pkey key = key_from(params.get(), EVP_PKEY_KEYPAIR);
  OSSL_PARAM* priv = OSSL_PARAM_locate(params.get(), OSSL_PKEY_PARAM_PRIV_KEY);
  if (priv != nullptr && priv->data != nullptr) OPENSSL_cleanse(priv->data, priv->data_size);
  if (!key) return std::nullopt;
  return seal(payload, p256dh, auth, key.get(), sender.public_key.data(), sender.salt.data());
}

std::optional<std::string> encrypt(std::string_view payload, std::string_view p256dh, std::string_view auth) {
  std::array<unsigned char, 16> salt{};
  for (std::size_t got = 0; got < salt.size();) {
    const ssize_t n = ::getrandom(salt.data() + got, salt.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  // OpenSSL draws the scalar uniformly in 1 to n-1; freeing the key clears it.
  char curve[] = "P-256";
  Pkey sender(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
  if (!sender) return std::nullopt;
  std::array<unsigned char, 65> public_key{};
  std::size_t n = 0;
  if (EVP_PKEY_get_octet_string_param(sender.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, public_key.data(), public_key.size(),
                                      &n) != 1 ||
      n != public_key.size() || public_key[0] != 0x04) {
    return std::nullopt;
  }
  return seal(payload, p256dh, auth, sender.get(), public_key.data(), salt.data());
}

}  // namespace push
