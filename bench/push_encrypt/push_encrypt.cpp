// bench/push_encrypt: what encrypting one web push message costs.
//
// push::encrypt of a 3993-byte payload (the most one message carries) for a
// phone's subscription, beside the floor of the same OpenSSL work inline: a
// P-256 key generated, the shared secret derived with the phone's key, the
// three HKDF steps of RFC 8291 and AES-128-GCM over the payload, without our
// framing (no base64url, no reading or checking the phone's key, no header).
// At most 1.2x at the median of --runs runs (2000 by default), the two taken
// in turn; PASS or MISS.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench/harness.h"
#include "core/webpush/encrypt.h"

namespace {

constexpr const char* kPhonePublic = "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
constexpr const char* kAuth = "BTBZMqHH6r4Tts7J_aSIgg";

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// One full HKDF-SHA-256 (extract and expand) into `out`.
void hkdf(EVP_KDF* kdf, const std::string& salt, const unsigned char* key, std::size_t key_size, const std::string& info,
          unsigned char* out, std::size_t n) {
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(key), key_size),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  check(EVP_KDF_derive(ctx, out, n, params) == 1, "HKDF");
  EVP_KDF_CTX_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 2000;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "push_encrypt [--runs N]")) {
    return 2;
  }
  const std::string payload(push::kMaxPayload, 'n');
  const std::string phone_point = *push::b64url_decode(kPhonePublic);
  const std::string auth = *push::b64url_decode(kAuth);

  // The phone's key, read once: the floor does not read it per message.
  EVP_PKEY* phone = nullptr;
  {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(phone_point.data()), phone_point.size()),
        OSSL_PARAM_construct_end(),
    };
    check(ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &phone, EVP_PKEY_PUBLIC_KEY, params) == 1,
          "the phone's key");
    EVP_PKEY_CTX_free(ctx);
  }
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  check(kdf != nullptr && gcm != nullptr, "fetching HKDF and AES-128-GCM");
  const std::string salt(16, 's');
  const std::string key_info = std::string("WebPush: info", 14) + phone_point + std::string(65, 'k');
  const std::string cek_info("Content-Encoding: aes128gcm", 28);
  const std::string nonce_info("Content-Encoding: nonce", 24);
  std::string out(payload.size() + 1 + 16, '\0');
  std::size_t sink = 0;

  auto floor_leg = [&] {
    char curve[] = "P-256";
    EVP_PKEY* sender = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
    std::array<unsigned char, 65> sender_public{};
    std::size_t n = 0;
    check(sender != nullptr && EVP_PKEY_get_octet_string_param(sender, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, sender_public.data(),
                                                               sender_public.size(), &n) == 1,
          "key generation");
    std::array<unsigned char, 32> shared{}, ikm{};
    std::array<unsigned char, 16> cek{};
    std::array<unsigned char, 12> nonce{};
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new_from_pkey(nullptr, sender, nullptr);
    n = shared.size();
    check(EVP_PKEY_derive_init(derive) == 1 && EVP_PKEY_derive_set_peer_ex(derive, phone, 0) == 1 &&
              EVP_PKEY_derive(derive, shared.data(), &n) == 1,
          "derive");
    EVP_PKEY_CTX_free(derive);
    hkdf(kdf, auth, shared.data(), shared.size(), key_info, ikm.data(), ikm.size());
    hkdf(kdf, salt, ikm.data(), ikm.size(), cek_info, cek.data(), cek.size());
    hkdf(kdf, salt, ikm.data(), ikm.size(), nonce_info, nonce.data(), nonce.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0, last = 0;
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    check(EVP_EncryptInit_ex2(ctx, gcm, cek.data(), nonce.data(), nullptr) == 1 &&
              EVP_EncryptUpdate(ctx, to, &written, reinterpret_cast<const unsigned char*>(payload.data()),
                                static_cast<int>(payload.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, to + written, &last) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, to + payload.size() + 1) == 1,
          "AES-128-GCM");
    EVP_CIPHER_CTX_free(ctx);
    EVP_PKEY_free(sender);
    sink += out[0];
  };
  auto ours_leg = [&] {
    std::optional<std::string> message = push::encrypt(payload, kPhonePublic, kAuth);
    check(message && message->size() == 4096, "push::encrypt");
    sink += (*message)[100];
  };
  // Taken in turn: a run takes a tenth of a millisecond, and the machine's
  // speed moved between two blocks of 2,000 by more than the target.
  const harness::Medians medians = harness::alternating_medians(runs, ours_leg, floor_leg);
  const double ours = medians.ours, floor = medians.floor;
  std::printf("push_encrypt: %d runs (checksum %zu)\n", runs, sink % 10);
  harness::time_row("push::encrypt of 3993 bytes beside the same OpenSSL calls inline", ours, floor, 1.2);
  EVP_PKEY_free(phone);
  EVP_KDF_free(kdf);
  EVP_CIPHER_free(gcm);
  return 0;
}
