/*
 * Ties a machine's ed25519 key to the X.509 certificates shown in a TLS handshake, in both
 * directions. make_certificate derives the public half, imports the pair into GnuTLS and signs a
 * DER certificate with that same key; certificate_id parses such DER, checks the self-signature
 * and returns the public key as hex. Nothing is kept between calls: each asks detail::libs() for
 * GnuTLS first, and a GnuTLS failure comes back as an Error.
 */
#include "net/quic/identity.h"

#include <array>
#include <ctime>
#include <memory>

#include "net/identity.h"
#include "net/quic/libs.h"
#include "net/records.h"

namespace net::quic {
namespace {

using detail::Libs;

Error tls_error(const Libs& lib, const char* what, int rc) { return Error(lib.strerror(rc)).context(what); }

// A view, not a copy: the bytes must outlive the GnuTLS call that reads them. The const_cast is
// there because gnutls_datum_t has only a mutable pointer.
gnutls_datum_t datum(const void* data, std::size_t size) {
  return {static_cast<unsigned char*>(const_cast<void*>(data)), static_cast<unsigned int>(size)};
}

}  // namespace

namespace detail {

// On success the caller owns the handle and must deinit it. The y coordinate is passed as null
// because an ed25519 public key is a single 32-byte string.
Result<gnutls_privkey_t> import_machine_key(const Libs& lib, const std::array<std::uint8_t, 32>& secret,
                                            const std::array<std::uint8_t, 32>& pub) {
  gnutls_privkey_t priv = nullptr;
  const gnutls_datum_t x = datum(pub.data(), pub.size());
  const gnutls_datum_t k = datum(secret.data(), secret.size());
  if (int rc = lib.privkey_init(&priv); rc < 0) return Error(lib.strerror(rc));
  if (int rc = lib.privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k); rc < 0) {
    // The handle exists once init succeeded, and the caller gets only the error, so it is released
    // here.
    lib.privkey_deinit(priv);
    return Error(lib.strerror(rc));
  }
  return priv;
}

}  // namespace detail

Result<std::string> make_certificate(const MachineKey& key) {
  Result<const Libs*> loaded = detail::libs();
  if (!loaded) return std::move(loaded).error();
  const Libs& lib = **loaded;
  Result<std::array<std::uint8_t, 32>> pub = public_key(key);
  if (!pub) return std::move(pub).error();

  gnutls_privkey_t priv = nullptr;
  gnutls_pubkey_t pubkey = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  // Holds references, so it sees handles filled in after this point; those still null on an early
  // return are skipped.
  struct Cleanup {
    const Libs& lib;
    gnutls_privkey_t& priv;
    gnutls_pubkey_t& pubkey;
    gnutls_x509_crt_t& crt;
    ~Cleanup() {
      if (crt) lib.crt_deinit(crt);
      if (pubkey) lib.pubkey_deinit(pubkey);
      if (priv) lib.privkey_deinit(priv);
    }
  } cleanup{lib, priv, pubkey, crt};

  Result<gnutls_privkey_t> imported = detail::import_machine_key(lib, key.secret, *pub);
  if (!imported) return std::move(imported).error().context("could not make the certificate");
  // From here the cleanup owns the key.
  priv = *imported;
  if (int rc = lib.pubkey_init(&pubkey); rc < 0) return tls_error(lib, "could not make the certificate", rc);
  if (int rc = lib.pubkey_import_privkey(pubkey, priv, 0, 0); rc < 0) {
    return tls_error(lib, "could not make the certificate", rc);
  }
  if (int rc = lib.crt_init(&crt); rc < 0) return tls_error(lib, "could not make the certificate", rc);
  const unsigned char serial[] = {1};
  const std::time_t now = std::time(nullptr);
  const char* error_at = nullptr;
  // Each step runs only while rc is not negative, so the first failure's code reaches the single
  // check after the signing.
  int rc = lib.crt_set_version(crt, 3);
  if (rc >= 0) rc = lib.crt_set_serial(crt, serial, sizeof serial);
  // A day back for clocks that differ a little; peers check the key only.
  if (rc >= 0) rc = lib.crt_set_activation_time(crt, now - 24 * 3600);
  // 10 * 365 * 24 * 3600 is 315,360,000 seconds, which still fits a 32-bit int.
  if (rc >= 0) rc = lib.crt_set_expiration_time(crt, now + 10 * 365 * 24 * 3600);
  if (rc >= 0) rc = lib.crt_set_dn(crt, "CN=voro", &error_at);
  if (rc >= 0) rc = lib.crt_set_pubkey(crt, pubkey);
  // Subject and issuer are the same certificate, which makes it self-signed. It comes last because
  // the signature covers the fields set above.
  if (rc >= 0) rc = lib.crt_privkey_sign(crt, crt, priv, GNUTLS_DIG_SHA512, 0);
  if (rc < 0) return tls_error(lib, "could not make the certificate", rc);
  gnutls_datum_t out{};
  if (rc = lib.crt_export2(crt, GNUTLS_X509_FMT_DER, &out); rc < 0) {
    return tls_error(lib, "could not make the certificate", rc);
  }
  // DER may contain zero bytes, so the length is passed explicitly.
  std::string der(reinterpret_cast<const char*>(out.data), out.size);
  (lib.free)(out.data);
  return der;
}

Result<std::string> certificate_id(std::string_view der) {
  Result<const Libs*> loaded = detail::libs();
  if (!loaded) return std::move(loaded).error();
  const Libs& lib = **loaded;
  gnutls_x509_crt_t crt = nullptr;
  gnutls_pubkey_t pubkey = nullptr;
  struct Cleanup {
    const Libs& lib;
    gnutls_x509_crt_t& crt;
    gnutls_pubkey_t& pubkey;
    ~Cleanup() {
      if (pubkey) lib.pubkey_deinit(pubkey);
      if (crt) lib.crt_deinit(crt);
    }
  } cleanup{lib, crt, pubkey};
  const gnutls_datum_t in = datum(der.data(), der.size());
  if (int rc = lib.crt_init(&crt); rc < 0) return tls_error(lib, "unreadable certificate", rc);
  if (int rc = lib.crt_import(crt, &in, GNUTLS_X509_FMT_DER); rc < 0) {
    return tls_error(lib, "unreadable certificate", rc);
  }
  // Self-signed by its own key: the handshake then proves the holder.
  // Without DO_NOT_ALLOW_SAME a certificate in its own trust list is taken
  // as it is, signature unchecked.
  unsigned int status = 0;
  // DISABLE_CA_SIGN lets a certificate not marked as a CA act as the signer, and make_certificate
  // sets no such mark.
  const unsigned int flags = GNUTLS_VERIFY_DO_NOT_ALLOW_SAME | GNUTLS_VERIFY_DISABLE_CA_SIGN;
  // The trust list is the certificate alone. The call can succeed and still report a bad signature
  // through status, so both are tested.
  if (int rc = lib.crt_verify(crt, &crt, 1, flags, &status); rc < 0 || status != 0) {
    return Error("the certificate is not signed by its own key");
  }
  if (int rc = lib.pubkey_init(&pubkey); rc < 0) return tls_error(lib, "unreadable certificate", rc);
  if (int rc = lib.pubkey_import_x509(pubkey, crt, 0); rc < 0) return tls_error(lib, "unreadable certificate", rc);
  gnutls_ecc_curve_t curve{};
  gnutls_datum_t x{}, y{};
  // A key that is not on an elliptic curve, such as RSA, already fails here.
  if (int rc = lib.pubkey_export_ecc_raw(pubkey, &curve, &x, &y); rc < 0) {
    return Error("the certificate's key is not an ed25519 key");
  }
  std::string id;
  // The size alone would not do: a P-256 key also has a 32-byte x.
  const bool ed25519 = curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32;
  // The hex is taken before x is freed, and the error for a wrong key waits until both buffers are
  // released.
  if (ed25519) append_hex(std::span<const std::uint8_t>(x.data, x.size), id);
  if (x.data) (lib.free)(x.data);
  if (y.data) (lib.free)(y.data);
  if (!ed25519) return Error("the certificate's key is not an ed25519 key");
  return id;
}

}  // namespace net::quic
